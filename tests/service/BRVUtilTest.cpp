#include "service/BRVUtil.h"

#include "platform/Events.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/ServiceControl.h"
#include "support/PeerProcess.h"
#include "support/ScopedEnv.h"
#include "support/ServiceStandIn.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Evaluated at static initialisation, ahead of every test, like the probe mode below.
const bool StandInRan = brvtest::RunServiceStandInIfAsked();

// Helper mode: BRV_TEST_CONTROL_PROBE=<file> sends a reset from this process
// (run as an ordinary user) and writes the boxes it shows.
const bool ProbeRan = [] {
  // Only a process started with this variable set takes this path. The hook writes the caption,
  // flags and text of each box to the file instead of showing it, and answers IDOK.
  const char *Out = getenv("BRV_TEST_CONTROL_PROBE");
  if (Out == nullptr)
    return false;
  std::ofstream File(Out, std::ios::app);
  SetMessageBoxHook([&](const std::string &Text, const std::string &Caption, UINT Flags) {
    File << Caption << " " << Flags << ": " << Text << "\n";
    return IDOK;
  });
  // Not silent, so any box the command raises goes through the hook.
  SendServiceCommand(CommandReset, "Reset", false);
  File.close();
  // _exit ends the probe here, so it never reaches the tests.
  _exit(0);
}();

// A deleter, so service handles close on every exit path, including the early return of a failed
// assertion.
struct TCloseService {
  void operator()(SC_HANDLE__ *Handle) const { CloseServiceHandle(Handle); }
};
using TService = std::unique_ptr<SC_HANDLE__, TCloseService>;

enum class TSetup { NotInstalled, Stopped, Running };

// One machine: its own registry file and runtime folder, the service
// installed as the stand-in, stopped or running, as asked.
class TMachine {
public:
  // Members are set up before the body runs, so even NotInstalled points the registry and runtime
  // folder into this machine's folder.
  explicit TMachine(TSetup Setup) {
    if (Setup == TSetup::NotInstalled)
      return;
    TService Manager(OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    std::string Image = brvtest::StandInImagePath(Log);
    // The dependency list is double-NUL terminated: one entry, then an empty string that ends the
    // list.
    TService Service(CreateService(Manager.get(), ServiceName, "Brisvane", SERVICE_ALL_ACCESS,
                                   SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                   SERVICE_ERROR_NORMAL, Image.c_str(), nullptr, nullptr,
                                   "Tcpip\0\0", nullptr, nullptr));
    EXPECT_TRUE(Service) << GetLastError();
    if (Setup == TSetup::Running) {
      EXPECT_TRUE(StartService(Service.get(), 0, nullptr)) << GetLastError();
      // Waits for 4, the status GetServiceStatus reports for a running service in the tests below.
      EXPECT_TRUE(WaitUntil([] { return GetServiceStatus() == 4; }));
    }
  }
  ~TMachine() {
    if (int Pid = ServicePid(); Pid > 0)
      kill(Pid, SIGKILL);
  }

  int ServicePid() const { return brvtest::StandInPid(Log); }
  bool Logged(const std::string &Line) const { return brvtest::StandInLogged(Log, Line); }

  TTempDir Folder;
  std::string Log = Folder.File("service.log");

private:
  TScopedEnv Runtime{"BRV_RUNTIME_DIR", Folder.File("run").c_str()};
  TScopedEnv Registry{"BRV_REGISTRY", Folder.File("registry.reg").c_str()};
  TScopedEnv NoSystemd{"BRV_SYSTEMD_UNIT_DIR", ""};
  TScopedEnv NoConnect{"BRV_SERVICE_CONNECT", nullptr};
};

TEST(FormatLastError, SystemTextThenTheCodeInHexadecimal) {
  struct {
    DWORD Code;
    const char *Text;
  } const Cases[] = {
      {0, "The operation completed successfully. (0x0)"},
      {5, "Access is denied. (0x5)"},
      {1053, "The service did not respond to the start or control request in a timely fashion. "
             "(0x41D)"},
      {1062, "The service has not been started. (0x426)"},
      // No text: the lookup's own error is reported.
      {12345, "Unknown error (FormatMessage failed). (0x13D)"},
      // An insert sequence with no argument to fill it.
      {193, "Unknown error (FormatMessage failed). (0x57)"},
  };
  // The code is passed through the last error, and the text ends with it in hex: 1053 becomes
  // (0x41D). Where no text exists, the lookup's own error replaces the code, so 12345 reports
  // 0x13D.
  for (const auto &Case : Cases) {
    SetLastError(Case.Code);
    EXPECT_EQ(FormatLastError(), Case.Text) << Case.Code;
  }
}

TEST(GetServiceStatus, StateOrWhatCouldNotBeOpened) {
  {
    TMachine Machine(TSetup::NotInstalled);
    // -1 when the service is not installed and -2 under 9x; below, 1 means stopped, 4 running, and
    // 7 after the pause code 2.
    EXPECT_EQ(GetServiceStatus(), -1);
    TScopedEnv Platform("BRV_PLATFORM", "9x");
    EXPECT_EQ(GetServiceStatus(), -2);
  }
  {
    TMachine Machine(TSetup::Stopped);
    EXPECT_EQ(GetServiceStatus(), 1);
  }
  TMachine Machine(TSetup::Running);
  EXPECT_EQ(GetServiceStatus(), 4);
  std::string Msg;
  ASSERT_TRUE(ControlTheService(2, Msg)); // pause
  EXPECT_EQ(GetServiceStatus(), 7);
  ASSERT_TRUE(ControlTheService(CommandStop, Msg));
  // Stopping is not immediate, so the status is polled until it reads 1.
  EXPECT_TRUE(WaitUntil([] { return GetServiceStatus() == 1; }));
}

TEST(ControlTheService, EachOutcomeHasItsMessage) {
  struct {
    const char *Platform;
    TSetup Setup;
    DWORD Code;
    bool Accepted;
    const char *Msg;
    const char *Logged; // what the service received, if anything
  } const Cases[] = {
      {"9x", TSetup::NotInstalled, CommandReset, false,
       "Couldn't open the service control manager.", nullptr},
      {nullptr, TSetup::NotInstalled, CommandReset, false,
       "Couldn't open the service. (The specified service does not exist as an installed "
       "service. (0x424))",
       nullptr},
      {nullptr, TSetup::Stopped, CommandRecheck, false,
       "Couldn't control the service. (The service has not been started. (0x426))", nullptr},
      {nullptr, TSetup::Running, CommandReset, true, "Service control appeared to work.",
       "control 129"},
      {nullptr, TSetup::Running, CommandStart, false,
       "Couldn't control the service. (An instance of the service is already running. "
       "(0x420))",
       nullptr},
      {nullptr, TSetup::Stopped, CommandStart, true, "Service control appeared to work.", "pid"},
  };
  for (const auto &Case : Cases) {
    TMachine Machine(Case.Setup);
    TScopedEnv Platform("BRV_PLATFORM", Case.Platform);
    // Msg starts as "unchanged", so each case proves it was written.
    std::string Msg = "unchanged";
    EXPECT_EQ(ControlTheService(Case.Code, Msg), Case.Accepted) << Case.Msg;
    EXPECT_EQ(Msg, Case.Msg);
    if (Case.Logged != nullptr && std::string(Case.Logged) == "pid") {
      EXPECT_GT(Machine.ServicePid(), 0);
    } else if (Case.Logged != nullptr) {
      EXPECT_TRUE(Machine.Logged(Case.Logged)) << Case.Msg;
    }
  }
}

// Ordinary users lack the rights to control the service.
TEST(SendServiceCommand, AnOrdinaryUserIsDeniedAccess) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to run a probe as the user nobody";
  if (access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "setpriv is missing";
  TMachine Machine(TSetup::Running);
  // 0755 lets the user nobody reach the runtime folder inside.
  ASSERT_EQ(chmod(Machine.Folder.Path().c_str(), 0755), 0);
  // The registry file is written with mode 0600: an ordinary user cannot read
  // the service's record, but the running service answers its status.
  ASSERT_EQ(chmod(Machine.Folder.File("registry.reg").c_str(), 0600), 0);
  std::string Out = Machine.Folder.File("probe.txt");
  std::ofstream{Out};
  ASSERT_EQ(chmod(Out.c_str(), 0666), 0);
  TScopedEnv Probe("BRV_TEST_CONTROL_PROBE", Out.c_str());
  // setpriv runs this executable as uid and gid 65534 with no extra groups, where ProbeRan takes
  // over.
  std::string Command =
      "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups \"" + ExeFileName() + "\"";
  STARTUPINFO Startup;
  PROCESS_INFORMATION Info;
  ASSERT_TRUE(CreateProcess(nullptr, Command.c_str(), nullptr, nullptr, false, 0, nullptr, nullptr,
                            &Startup, &Info));
  THandle Child(Info.hProcess);
  ASSERT_EQ(WaitForSingleObject(Child.Get(), 20000), WAIT_OBJECT_0);
  // A single box with caption BRVServ, flags 0 and the access-denied text.
  EXPECT_EQ(ReadWholeFile(Out),
            "BRVServ 0: Couldn't open the service. (Access is denied. (0x5))\n");
  // The reset never reached the running service.
  EXPECT_FALSE(Machine.Logged("control 129"));
}

// Windows whose text is "BRVRunIt" exactly each get the command; others not.
struct TWindows {
  // Two windows with the exact text, and three near misses that differ by case, by a trailing
  // space and by an extra character.
  std::unique_ptr<TBusWindow> Targets[2] = {TBusWindow::Create("BRVRunIt"),
                                            TBusWindow::Create("BRVRunIt")};
  std::unique_ptr<TBusWindow> Others[3] = {TBusWindow::Create("brvrunit"),
                                           TBusWindow::Create("BRVRunIt "),
                                           TBusWindow::Create("BRVRunIt2")};

  // Drains the window's queue, checking that each message is WM_RUNCOMMAND with wParam 0, and
  // returns the lParam codes in arrival order.
  static std::vector<LPARAM> Received(TBusWindow &Window) {
    std::vector<LPARAM> Codes;
    MSG Msg;
    while (Window.PeekMessage(Msg)) {
      EXPECT_EQ(Msg.message, WM_RUNCOMMAND);
      EXPECT_EQ(Msg.wParam, 0u);
      Codes.push_back(Msg.lParam);
    }
    return Codes;
  }
};

// On the NT family a box that reports the service path is followed by a
// line when a running /runit took the command.
TEST(SendServiceCommand, ReachesTheWindowsAndTheServiceAndTellsTheOutcome) {
  struct {
    const char *Platform;
    TSetup Setup;
    DWORD Code;
    const char *Name;
    bool Silent;
    const char *Out;
    const char *Err;
    std::vector<LPARAM> Windows;
    int StatusAfter; // of the service
    const char *Logged;
  } const Cases[] = {
      {nullptr,
       TSetup::NotInstalled,
       CommandReset,
       "Reset",
       false,
       "The service does not appear to be installed correctly.\nThe running \"/runit\" received "
       "the command.\n",
       "",
       {129},
       -1,
       nullptr},
      {nullptr, TSetup::NotInstalled, CommandReset, "Reset", true, "", "", {129}, -1, nullptr},
      {nullptr,
       TSetup::Stopped,
       CommandRecheck,
       "Recheck",
       false,
       "Couldn't control the service. (The service has not been started. (0x426))\nThe running "
       "\"/runit\" received the command.\n",
       "",
       {130},
       1,
       nullptr},
      {nullptr,
       TSetup::Running,
       CommandReset,
       "Reset",
       false,
       "\"Reset\" command sent.\nThe running \"/runit\" received the command.\n",
       "",
       {129},
       4,
       "control 129"},
      {nullptr, TSetup::Running, CommandRecheck, "Recheck", true, "", "", {130}, 4, "control 130"},
      {nullptr,
       TSetup::Running,
       CommandStop,
       "Stop",
       false,
       "\"Stop\" command sent.\nThe running \"/runit\" received the command.\n",
       "",
       {1},
       1,
       "control 1"},
      {nullptr,
       TSetup::Stopped,
       CommandStart,
       "Start",
       false,
       "\"Start\" command sent.\n",
       "",
       {},
       4,
       nullptr},
      {"9x",
       TSetup::NotInstalled,
       CommandStart,
       "Start",
       false,
       "\"Start\" command sent.\n",
       "",
       {},
       -2,
       nullptr},
      {"9x",
       TSetup::NotInstalled,
       CommandStop,
       "Stop",
       false,
       "\"Stop\" command sent.\n",
       "",
       {1},
       -2,
       nullptr},
      {"9x", TSetup::NotInstalled, CommandRecheck, "Recheck", true, "", "", {130}, -2, nullptr},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(std::string(Case.Platform ? Case.Platform : "NT") + " " + Case.Name +
                 (Case.Silent ? " silent" : ""));
    // Order matters: the machine sets BRV_RUNTIME_DIR before the windows are created in it, and
    // reverse destruction closes the windows before the folder goes.
    TMachine Machine(Case.Setup);
    TScopedEnv Platform("BRV_PLATFORM", Case.Platform);
    TWindows Windows;

    // Both streams are captured around the single call, so Out and Err hold only what that call
    // printed.
    CaptureStdout();
    CaptureStderr();
    const TCommandDelivery Delivery = SendServiceCommand(Case.Code, Case.Name, Case.Silent);
    std::string Out = GetCapturedStdout();
    std::string Err = GetCapturedStderr();
    EXPECT_EQ(Out, Case.Out);
    EXPECT_EQ(Err, Case.Err);
    // The service path did its part where it took the command, and always
    // on Windows 9x; the window path where a tray window took it.
    EXPECT_EQ(Delivery.Service, Case.Platform != nullptr || Case.Setup == TSetup::Running ||
                                    Case.Code == CommandStart);
    EXPECT_EQ(Delivery.RunIt, !Case.Windows.empty());

    // Each exact-text window gets the case's codes: Stop on a running service delivers {1} to
    // both, while Start delivers nothing.
    for (auto &Window : Windows.Targets)
      EXPECT_EQ(TWindows::Received(*Window), Case.Windows);
    for (auto &Window : Windows.Others)
      EXPECT_TRUE(TWindows::Received(*Window).empty());
    // The service may still be changing state, so the case's final status is polled.
    EXPECT_TRUE(WaitUntil([&] { return GetServiceStatus() == Case.StatusAfter; }))
        << GetServiceStatus();
    if (Case.Logged != nullptr) {
      EXPECT_TRUE(Machine.Logged(Case.Logged));
    }
  }
}

TEST(PostToRunItWindow, AlwaysAsksToGoOn) {
  TMachine Machine(TSetup::NotInstalled);
  auto Target = TBusWindow::Create("BRVRunIt");
  auto Other = TBusWindow::Create("Other");
  EXPECT_TRUE(PostToRunItWindow(Target->Handle(), CommandReset));
  EXPECT_TRUE(PostToRunItWindow(Other->Handle(), CommandReset));
  // The temporary window is destroyed at the end of this statement, leaving a stale handle.
  HWND Gone = TBusWindow::Create("BRVRunIt")->Handle();
  // Posting reports true even for a destroyed window or one with other text; only the target
  // receives the code.
  EXPECT_TRUE(PostToRunItWindow(Gone, CommandReset));
  EXPECT_EQ(TWindows::Received(*Target), std::vector<LPARAM>{CommandReset});
  EXPECT_TRUE(TWindows::Received(*Other).empty());
}

} // namespace

/*
 * Drives the service control calls against a service record kept in a registry file under a
 * temporary folder, starting the service process named by brvtest::StandInImagePath and reading
 * its log to see which controls reached it. Each fixture points BRV_RUNTIME_DIR, BRV_REGISTRY and
 * BRV_SYSTEMD_UNIT_DIR into its own folder, so tests share no state; the systemd fixture also puts
 * a systemctl script first on PATH and checks the verbs it logged. The two static initializers run
 * before any test, and the probe one ends its process before gtest starts, which lets this
 * executable be run again as a probe under another user.
 */
#include "platform/ServiceControl.h"
#include "PlatformTestUtil.h"
#include "platform/Events.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/RegStore.h"
#include "platform/ServiceDispatcher.h"
#include "platform/SystemdUnit.h"
#include "support/PeerProcess.h"
#include "support/ServiceStandIn.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using brvtest::StandInService;

// Evaluated during static initialization, before main and so before any test, so
// brvtest::RunServiceStandInIfAsked sees the process first.
const bool StandInRan = brvtest::RunServiceStandInIfAsked();

struct TCloseService {
  // Deleter for TService; std::unique_ptr calls it only for a non-null handle, so a failed open
  // never reaches CloseServiceHandle.
  void operator()(SC_HANDLE__ *Handle) const { CloseServiceHandle(Handle); }
};
using TService = std::unique_ptr<SC_HANDLE__, TCloseService>;

// Helper mode: BRV_TEST_SCM_PROBE=<file> opens the stand-in's service the way
// an ordinary user would and writes "<step> <error>" lines.
const bool ProbeRan = [] {
  // Unset in ordinary runs, where the initializer returns false at once and the tests go ahead.
  const char *Out = getenv("BRV_TEST_SCM_PROBE");
  if (Out == nullptr)
    return false;
  // Appended to, not replaced; RunProbeAsNobody creates it empty and mode 0666 beforehand so the
  // user nobody can write it.
  std::ofstream File(Out, std::ios::app);
  TService Manager(OpenSCManager(nullptr, nullptr, GENERIC_READ));
  File << "manager " << (Manager ? 0 : GetLastError()) << "\n";
  // If the manager did not open, Manager.get() is null and this step fails too, with
  // ERROR_INVALID_HANDLE as AServiceThatIsNotInstalledCannotBeOpened shows.
  TService Query(OpenService(Manager.get(), StandInService, SERVICE_QUERY_STATUS));
  File << "query " << (Query ? 0 : GetLastError()) << "\n";
  TService All(OpenService(Manager.get(), StandInService, SERVICE_ALL_ACCESS));
  File << "all " << (All ? 0 : GetLastError()) << "\n";
  // Tried only after an all-access open succeeded; 129 lies in the range 128 to 255 that
  // ARunningServiceTakesEachControlInItsHandler shows accepted.
  if (All) {
    SERVICE_STATUS Status;
    File << "control " << (ControlService(All.get(), 129, &Status) ? 0 : GetLastError()) << "\n";
  }
  // Closed by hand because _exit runs no destructors and would leave buffered lines unwritten;
  // _exit also keeps gtest from running in the probe.
  File.close();
  _exit(0);
}();

// Members are built in declaration order: Folder, then the paths made from it, then the TScopedEnv
// guards given those strings' c_str(), so each string exists before its guard reads it.
class ServiceControl : public ::testing::Test {
protected:
  TTempDir Folder;
  std::string Runtime = Folder.Path() + "/run";
  std::string Registry = Folder.Path() + "/registry.reg";
  std::string Log = Folder.Path() + "/service.log";
  TScopedEnv RuntimeEnv{"BRV_RUNTIME_DIR", Runtime.c_str()};
  TScopedEnv RegistryEnv{"BRV_REGISTRY", Registry.c_str()};
  // Set empty here; ServiceControlSystemd sets it to a real folder to take the systemd path.
  TScopedEnv NoSystemd{"BRV_SYSTEMD_UNIT_DIR", ""};
  TScopedEnv NoConnect{"BRV_SERVICE_CONNECT", nullptr};
  TScopedEnv NoPlatform{"BRV_PLATFORM", nullptr};

  void TearDown() override {
    // A stand-in that a failed test left running goes with it.
    if (int Pid = StandInPid(); Pid > 0)
      kill(Pid, SIGKILL);
  }

  TService Manager(DWORD Access = SC_MANAGER_ALL_ACCESS) {
    return TService(OpenSCManager(nullptr, nullptr, Access));
  }

  // Records the stand-in as the service.
  void Install(const std::string &ImagePath, DWORD Start = SERVICE_AUTO_START) {
    auto M = Manager();
    // An ASSERT in a void helper leaves only the helper; the calling test carries on and its later
    // calls fail instead.
    ASSERT_TRUE(M);
    TService S(CreateService(M.get(), StandInService, "Brisvane", SERVICE_ALL_ACCESS,
                             SERVICE_WIN32_OWN_PROCESS, Start, SERVICE_ERROR_NORMAL,
                             ImagePath.c_str(), nullptr, nullptr, "Tcpip\0\0", nullptr, nullptr));
    ASSERT_TRUE(S) << GetLastError();
  }

  TService Open(DWORD Access = SERVICE_ALL_ACCESS) {
    // M closes the manager handle on return, so the service handle returned must stay usable
    // without it.
    auto M = Manager();
    return TService(OpenService(M.get(), StandInService, Access));
  }

  DWORD State(SC_HANDLE Service) {
    SERVICE_STATUS Status;
    // Gives 0 on failure, which no service state uses, SERVICE_STOPPED being 1.
    return QueryServiceStatus(Service, &Status) ? Status.dwCurrentState : 0;
  }

  bool WaitForState(SC_HANDLE Service, DWORD Wanted) {
    return WaitUntil([&] { return State(Service) == Wanted; });
  }

  int StandInPid() { return brvtest::StandInPid(Log); }
  bool Logged(const std::string &Line) { return brvtest::StandInLogged(Log, Line); }

  // Runs this executable's probe mode as the user nobody; what it wrote.
  std::string RunProbeAsNobody() {
    std::string Out = Folder.Path() + "/probe.txt";
    std::ofstream{Out, std::ios::trunc};
    // Writable by everyone, since the probe runs as uid 65534 and only appends.
    chmod(Out.c_str(), 0666);
    TScopedEnv Probe("BRV_TEST_SCM_PROBE", Out.c_str());
    // setpriv switches to uid and gid 65534 with no supplementary groups, then runs this
    // executable, whose ProbeRan initializer finds BRV_TEST_SCM_PROBE in the inherited
    // environment.
    std::string Command =
        "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups \"" + ExeFileName() + "\"";
    STARTUPINFO Startup;
    PROCESS_INFORMATION Info;
    if (!CreateProcess(nullptr, Command.c_str(), nullptr, nullptr, false, 0, nullptr, nullptr,
                       &Startup, &Info))
      return "probe not started";
    THandle Child(Info.hProcess);
    // Waits up to 20 seconds; a probe still running by then is reported instead of read.
    if (WaitForSingleObject(Child.Get(), 20000) != WAIT_OBJECT_0)
      return "probe did not end";
    return ReadWholeFile(Out);
  }

  // Installs and starts the stand-in and waits until it runs.
  TService StartRunning() {
    Install(brvtest::StandInImagePath(Log));
    TService Service = Open();
    // EXPECT rather than ASSERT, since a function returning a value cannot use ASSERT; the caller
    // gets the handle either way.
    EXPECT_TRUE(StartService(Service.get(), 0, nullptr)) << GetLastError();
    EXPECT_TRUE(WaitForState(Service.get(), SERVICE_RUNNING));
    return Service;
  }
};

TEST_F(ServiceControl, AServiceThatIsNotInstalledCannotBeOpened) {
  auto M = Manager(GENERIC_READ);
  ASSERT_TRUE(M);
  // Cleared first so the error checked below can only come from OpenService.
  SetLastError(0);
  EXPECT_EQ(OpenService(M.get(), StandInService, SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(OpenService(M.get(), "a/b", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), 123u);
  EXPECT_EQ(OpenService(nullptr, StandInService, SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  SC_HANDLE Raw = OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT);
  EXPECT_TRUE(CloseServiceHandle(Raw));
  EXPECT_FALSE(CloseServiceHandle(Raw));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(ServiceControl, Windows9xHasNoManager) {
  // With BRV_PLATFORM set to 9x there is no manager to open.
  TScopedEnv Platform("BRV_PLATFORM", "9x");
  EXPECT_EQ(OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
}

TEST_F(ServiceControl, CreateWritesTheRecordAndDeleteRemovesIt) {
  Install("\"/usr/sbin/BRVServ\"");
  auto M = Manager();
  TService Again(CreateService(M.get(), "brvservice", "Other", SERVICE_ALL_ACCESS,
                               SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                               SERVICE_ERROR_NORMAL, "/bin/true", nullptr, nullptr, nullptr,
                               nullptr, nullptr));
  EXPECT_FALSE(Again);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);

  TService Service = Open();
  ASSERT_TRUE(Service);
  // A description set after creation is stored as one more value, last in the record.
  SERVICE_DESCRIPTION Description{"Posts IP address changes"};
  EXPECT_TRUE(ChangeServiceConfig2(Service.get(), SERVICE_CONFIG_DESCRIPTION, &Description));

  std::shared_ptr<const TRegKey> Machine;
  std::string Error;
  // Reads the registry back as keys and values to check what CreateService stored; a non-zero
  // result fails with Error's text.
  ASSERT_EQ(ReadRegistry(Machine, Error), 0u) << Error;
  const TRegKey *Key = Machine->FindSubKey("SYSTEM")
                           ->FindSubKey("CurrentControlSet")
                           ->FindSubKey("Services")
                           ->FindSubKey("BRVService");
  ASSERT_NE(Key, nullptr);
  EXPECT_EQ(Key->Name, "BRVService");
  // In the order the record holds them: the numbers passed to CreateService as little-endian
  // DWORDs, the image path as REG_EXPAND_SZ exactly as given, quotes included, then ObjectName and
  // the later Description.
  struct {
    const char *Name;
    DWORD Type;
    std::string Data;
  } const Values[] = {
      {"Type", REG_DWORD, std::string("\x10\0\0\0", 4)},
      {"Start", REG_DWORD, std::string("\x02\0\0\0", 4)},
      {"ErrorControl", REG_DWORD, std::string("\x01\0\0\0", 4)},
      {"ImagePath", REG_EXPAND_SZ, "\"/usr/sbin/BRVServ\""},
      {"DisplayName", REG_SZ, "Brisvane"},
      {"DependOnService", REG_MULTI_SZ, std::string("Tcpip\0\0", 7)},
      {"ObjectName", REG_SZ, "LocalSystem"},
      {"Description", REG_SZ, "Posts IP address changes"},
  };
  // The count is checked first so the loop below cannot index past Key->Values.
  ASSERT_EQ(Key->Values.size(), std::size(Values));
  for (std::size_t I = 0; I < std::size(Values); ++I) {
    EXPECT_EQ(Key->Values[I].Name, Values[I].Name);
    EXPECT_EQ(Key->Values[I].Type, Values[I].Type) << Values[I].Name;
    EXPECT_EQ(Key->Values[I].Data, Values[I].Data) << Values[I].Name;
  }

  EXPECT_TRUE(DeleteService(Service.get()));
  // A second delete reports the service as already marked; as it was not running, it is then gone
  // at once and a new open fails.
  EXPECT_FALSE(DeleteService(Service.get()));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  EXPECT_FALSE(Open());
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(ServiceControl, AnInstalledServiceThatDoesNotRunIsStoppedAndTakesNoControls) {
  Install(brvtest::StandInImagePath(Log));
  TService Service = Open();
  SERVICE_STATUS Status;
  ASSERT_TRUE(QueryServiceStatus(Service.get(), &Status));
  EXPECT_EQ(Status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(Status.dwServiceType, SERVICE_WIN32_OWN_PROCESS);
  // Stop, pause, continue, interrogate and the codes 129 and 130 are refused alike while no
  // process runs.
  for (DWORD Control : {1u, 2u, 3u, 4u, 129u, 130u}) {
    EXPECT_FALSE(ControlService(Service.get(), Control, &Status));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE) << Control;
  }
}

TEST_F(ServiceControl, ARunningServiceTakesEachControlInItsHandler) {
  TService Service = StartRunning();
  ASSERT_EQ(State(Service.get()), SERVICE_RUNNING);
  EXPECT_FALSE(StartService(Service.get(), 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);

  // Delivered tells whether the service logged the control. 129 is taken but leaves the service
  // paused; 200 reaches the service, which refuses it, so ERROR_CALL_NOT_IMPLEMENTED comes back;
  // shutdown and codes outside 128 to 255 are refused before delivery with
  // ERROR_INVALID_PARAMETER.
  struct {
    DWORD Control;
    DWORD Error; // 0: accepted
    DWORD StateAfter;
    bool Delivered;
  } const Cases[] = {
      {SERVICE_CONTROL_PAUSE, 0, SERVICE_PAUSED, true},
      {129, 0, SERVICE_PAUSED, true},
      {SERVICE_CONTROL_CONTINUE, 0, SERVICE_RUNNING, true},
      {SERVICE_CONTROL_INTERROGATE, 0, SERVICE_RUNNING, true},
      {130, 0, SERVICE_RUNNING, true},
      {255, 0, SERVICE_RUNNING, true},
      {200, ERROR_CALL_NOT_IMPLEMENTED, SERVICE_RUNNING, true},
      {SERVICE_CONTROL_SHUTDOWN, ERROR_INVALID_PARAMETER, SERVICE_RUNNING, false},
      {127, ERROR_INVALID_PARAMETER, SERVICE_RUNNING, false},
      {256, ERROR_INVALID_PARAMETER, SERVICE_RUNNING, false},
  };
  for (const auto &Case : Cases) {
    SERVICE_STATUS Status;
    // Reset so a stale code cannot pass for the expected one, 0 for accepted controls.
    SetLastError(0);
    EXPECT_EQ(ControlService(Service.get(), Case.Control, &Status), Case.Error == 0)
        << Case.Control;
    EXPECT_EQ(GetLastError(), Case.Error) << Case.Control;
    EXPECT_EQ(State(Service.get()), Case.StateAfter) << Case.Control;
    EXPECT_EQ(Logged("control " + std::to_string(Case.Control)), Case.Delivered) << Case.Control;
  }

  SERVICE_STATUS Status;
  ASSERT_TRUE(ControlService(Service.get(), SERVICE_CONTROL_STOP, &Status));
  // The stand-in may finish stopping before the reply is read.
  EXPECT_TRUE(Status.dwCurrentState == SERVICE_STOP_PENDING ||
              Status.dwCurrentState == SERVICE_STOPPED)
      << Status.dwCurrentState;
  EXPECT_TRUE(WaitForState(Service.get(), SERVICE_STOPPED));
  // The state can read stopped before the process writes its last log line, so that line is waited
  // for on its own.
  EXPECT_TRUE(WaitUntil([&] { return Logged("dispatcher 1 0"); }));
  // Once stopped, even a user-defined control finds no active service.
  EXPECT_FALSE(ControlService(Service.get(), 129, &Status));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
}

TEST_F(ServiceControl, SigtermIsTheStopControlAndWaitsUntilTheServiceTakesStops) {
  // The service stays start-pending until the test creates the file Log + ".go" below.
  Install(brvtest::StandInImagePath(Log, "hold"));
  TService Service = Open();
  ASSERT_TRUE(StartService(Service.get(), 0, nullptr)) << GetLastError();
  EXPECT_EQ(State(Service.get()), SERVICE_START_PENDING);
  SERVICE_STATUS Status;
  // A start-pending service takes no controls, so a user-defined one is refused.
  EXPECT_FALSE(ControlService(Service.get(), 129, &Status));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);

  int Pid = StandInPid();
  ASSERT_GT(Pid, 0);
  // SIGTERM during the start does not change the state at once; after the start ends the service
  // gets it as control 1, the stop control, and never sees 129.
  ASSERT_EQ(kill(Pid, SIGTERM), 0);
  EXPECT_EQ(State(Service.get()), SERVICE_START_PENDING);
  // The temporary ofstream creates an empty file and closes it at once.
  std::ofstream{Log + ".go"};
  EXPECT_TRUE(WaitForState(Service.get(), SERVICE_STOPPED));
  EXPECT_TRUE(WaitUntil([&] { return Logged("dispatcher 1 0"); }));
  EXPECT_TRUE(Logged("control 1"));
  EXPECT_FALSE(Logged("control 129"));
}

// SIGTERM stays the stop control until the process ends: a storm of them
// while the service ends (it lingers after reporting itself stopped) lets
// its process end as it chose, never by the signal.
TEST_F(ServiceControl, SigtermsWhileTheServiceEndsLetItEndAsItChose) {
  Install(brvtest::StandInImagePath(Log, "linger"));
  TService Service = Open();
  ASSERT_TRUE(StartService(Service.get(), 0, nullptr)) << GetLastError();
  ASSERT_TRUE(WaitForState(Service.get(), SERVICE_RUNNING));
  const int Pid = StandInPid();
  ASSERT_GT(Pid, 0);
  const auto Start = std::chrono::steady_clock::now();
  // Sends SIGTERM every millisecond until kill fails, the final log line appears or 5 seconds
  // pass; the checks after it show the signals reached the service as the stop control.
  while (kill(Pid, SIGTERM) == 0 && !Logged("dispatcher 1 0") &&
         std::chrono::steady_clock::now() - Start < std::chrono::seconds(5))
    usleep(1000);
  EXPECT_TRUE(WaitUntil([&] { return Logged("dispatcher 1 0"); }));
  EXPECT_TRUE(Logged("control 1"));
}

// A service deleted while it runs stays open to queries and controls, and
// cannot be started again, until it has stopped; then it is gone.
TEST_F(ServiceControl, ADeletedServiceThatRunsCanStillBeStopped) {
  TService Service = StartRunning();
  // Deleting only marks the running service; the handle is then released so only Again keeps it
  // open.
  ASSERT_TRUE(DeleteService(Service.get()));
  Service.reset();

  TService Again = Open();
  ASSERT_TRUE(Again) << GetLastError();
  EXPECT_EQ(State(Again.get()), SERVICE_RUNNING);
  EXPECT_FALSE(StartService(Again.get(), 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  SERVICE_STATUS Status;
  ASSERT_TRUE(ControlService(Again.get(), SERVICE_CONTROL_STOP, &Status)) << GetLastError();
  EXPECT_TRUE(WaitUntil([&] { return Logged("dispatcher 1 0"); }));
  // With the service stopped and its last handle released, the record goes, possibly after a short
  // delay, hence the wait.
  Again.reset();

  EXPECT_TRUE(WaitUntil([&] { return !Open() && GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST; }));
}

// A service that died leaves its socket behind; it must not pass for running.
TEST_F(ServiceControl, TheSocketOfADeadServiceIsStopped) {
  TService Service = StartRunning();
  int Pid = StandInPid();
  ASSERT_GT(Pid, 0);
  // SIGKILL gives the process no chance to remove its control socket.
  ASSERT_EQ(kill(Pid, SIGKILL), 0);
  struct stat St {};
  EXPECT_TRUE(WaitForState(Service.get(), SERVICE_STOPPED));
  // The socket file still exists, yet the state reads stopped, so its presence alone does not
  // count as running.
  EXPECT_EQ(stat((Runtime + "/brvservice.ctl").c_str(), &St), 0) << "the socket stays behind";
  SERVICE_STATUS Status;
  EXPECT_FALSE(ControlService(Service.get(), 130, &Status));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);

  // Without the old log, StandInPid and Logged see only the new run.
  std::remove(Log.c_str());
  // A new start works despite the leftover socket.
  ASSERT_TRUE(StartService(Service.get(), 0, nullptr)) << GetLastError();
  EXPECT_TRUE(WaitForState(Service.get(), SERVICE_RUNNING));
  ASSERT_TRUE(ControlService(Service.get(), SERVICE_CONTROL_STOP, &Status));
  EXPECT_TRUE(WaitForState(Service.get(), SERVICE_STOPPED));
}

TEST_F(ServiceControl, StartFailuresCarryTheirCodes) {
  // A missing program gives ERROR_FILE_NOT_FOUND, /bin/true exits without ever connecting and
  // gives ERROR_PROCESS_ABORTED, and a disabled service gives ERROR_SERVICE_DISABLED.
  struct {
    const char *ImagePath;
    DWORD Start;
    DWORD Error;
  } const Cases[] = {
      {"\"/nonexistent/BRVServ\"", SERVICE_AUTO_START, ERROR_FILE_NOT_FOUND},
      {"/bin/true", SERVICE_AUTO_START, ERROR_PROCESS_ABORTED},
      {"/bin/true", SERVICE_DISABLED, ERROR_SERVICE_DISABLED},
  };
  for (const auto &Case : Cases) {
    Install(Case.ImagePath, Case.Start);
    TService Service = Open();
    SetLastError(0);
    EXPECT_FALSE(StartService(Service.get(), 0, nullptr)) << Case.ImagePath;
    EXPECT_EQ(GetLastError(), Case.Error) << Case.ImagePath;
    // Deleted again so the next case's Install does not fail with ERROR_SERVICE_EXISTS.
    EXPECT_TRUE(DeleteService(Service.get()));
  }
}

TEST_F(ServiceControl, OnlyAProcessStartedByTheManagerConnects) {
  int Pair[2];
  // A real socket of this process, close-on-exec, to build a well-formed descriptor:pid value that
  // the manager still did not hand out.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, Pair), 0);
  std::string OwnSocket = std::to_string(Pair[0]) + ":" + std::to_string(getpid());
  // Unset, empty, malformed, a number pair, systemd without NOTIFY_SOCKET, and this process's own
  // socket: every one is refused with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT.
  const char *Values[] = {nullptr, "", "garbage", "3:1", "systemd", OwnSocket.c_str()};
  auto Main = [](DWORD, char **) {};
  SERVICE_TABLE_ENTRY Table[] = {{StandInService, Main}, {nullptr, nullptr}};
  for (const char *Value : Values) {
    TScopedEnv Connect("BRV_SERVICE_CONNECT", Value);
    TScopedEnv Notify("NOTIFY_SOCKET", nullptr);
    SetLastError(0);
    EXPECT_FALSE(StartServiceCtrlDispatcher(Table)) << (Value ? Value : "(unset)");
    EXPECT_EQ(GetLastError(), ERROR_FAILED_SERVICE_CONTROLLER_CONNECT)
        << (Value ? Value : "(unset)");
  }
  close(Pair[0]);
  close(Pair[1]);
  // With BRV_SERVICE_CONNECT unset again by the fixture, registering a handler fails the same way.
  EXPECT_EQ(RegisterServiceCtrlHandler(StandInService, [](DWORD) {}), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
}

// An ordinary user may read the status but not control the service: refused
// when opening with all rights, and by the service itself when the user could
// open it because the registry file lets everybody write.
TEST_F(ServiceControl, OrdinaryUsersMayQueryButNotControl) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to run a probe as the user nobody";
  if (access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "setpriv is missing";
  TService Service = StartRunning();
  // Opened to others so the user nobody can reach the registry file and the service's socket in
  // the runtime folder.
  ASSERT_EQ(chmod(Folder.Path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(Runtime.c_str(), 0755), 0);

  // 0600 is how the registry file is written: then only the running service
  // itself tells that it is installed.
  struct {
    mode_t RegistryMode;
    const char *Expected;
  } const Cases[] = {
      {0600, "manager 0\nquery 0\nall 5\n"},
      {0644, "manager 0\nquery 0\nall 5\n"},
      {0666, "manager 0\nquery 0\nall 0\ncontrol 5\n"},
  };
  for (const auto &Case : Cases) {
    ASSERT_EQ(chmod(Registry.c_str(), Case.RegistryMode), 0);
    EXPECT_EQ(RunProbeAsNobody(), Case.Expected) << std::oct << Case.RegistryMode;
  }
  // No control a probe sent reached the service.
  EXPECT_FALSE(Logged("control 129"));
  SERVICE_STATUS Status;
  EXPECT_TRUE(ControlService(Service.get(), SERVICE_CONTROL_STOP, &Status));
  EXPECT_TRUE(WaitForState(Service.get(), SERVICE_STOPPED));
  ASSERT_EQ(chmod(Registry.c_str(), 0600), 0);
  // With the service stopped and the file back at 0600, nothing tells nobody the service exists,
  // so even the query open is refused.
  EXPECT_EQ(RunProbeAsNobody(), "manager 0\nquery 5\nall 5\n");
}

// Where systemd runs, install writes a unit and start goes through
// systemctl. The machines that run the tests have no systemd of their own, so
// a stand-in systemctl plays its part.
class ServiceControlSystemd : public ServiceControl {
protected:
  std::string Units = Folder.Path() + "/units";
  std::string Bin = Folder.Path() + "/bin";
  std::string CallLog = Folder.Path() + "/systemctl.log";
  std::string Path = Bin + ":" + getenv("PATH");
  TScopedEnv UnitDir{"BRV_SYSTEMD_UNIT_DIR", Units.c_str()};
  TScopedEnv CallLogEnv{"BRV_TEST_SYSTEMCTL_LOG", CallLog.c_str()};
  TScopedEnv PathEnv{"PATH", Path.c_str()};

  void SetUp() override {
    ASSERT_EQ(mkdir(Units.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(Bin.c_str(), 0755), 0);
    std::string Tool = Bin + "/systemctl";
    // The script hands every argument to a Python script that logs each call to
    // BRV_TEST_SYSTEMCTL_LOG and, as the expected calls show, fails the verbs listed in
    // BRV_TEST_SYSTEMCTL_FAIL.
    WriteScript(Tool, "exec /usr/bin/python3 " BRV_TEST_PEERS_DIR "/fake_systemctl.py \"$@\"");
  }

  std::string Calls() { return ReadWholeFile(CallLog); }
};

TEST_F(ServiceControlSystemd, InstallWritesTheUnitAndStartGoesThroughSystemctl) {
  Install(brvtest::StandInImagePath(Log));
  std::string Unit = Units + "/brvservice.service";
  std::string Text = ReadWholeFile(Unit);
  EXPECT_NE(Text.find("Description=Brisvane\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("After=network.target\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("Type=notify\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("\"BRV_SERVICE_CONNECT=systemd\""), std::string::npos) << Text;
  EXPECT_NE(Text.find("\"BRV_REGISTRY=" + Registry + "\""), std::string::npos) << Text;
  EXPECT_NE(Text.find("WantedBy=multi-user.target\n"), std::string::npos) << Text;
  // Install reloads systemd's units and enables the unit, but does not start it.
  EXPECT_EQ(Calls(), "daemon-reload\nenable brvservice.service\n");

  TService Service = Open();
  ASSERT_TRUE(StartService(Service.get(), 0, nullptr)) << GetLastError();
  EXPECT_EQ(Calls(), "daemon-reload\nenable brvservice.service\nstart brvservice.service\n");
  EXPECT_TRUE(WaitForState(Service.get(), SERVICE_RUNNING));
  SERVICE_STATUS Status;
  // Other controls still reach the service while systemd runs it.
  EXPECT_TRUE(ControlService(Service.get(), 130, &Status));
  EXPECT_TRUE(Logged("control 130"));
  ASSERT_TRUE(ControlService(Service.get(), SERVICE_CONTROL_STOP, &Status));
  EXPECT_TRUE(WaitForState(Service.get(), SERVICE_STOPPED));

  ASSERT_TRUE(DeleteService(Service.get()));
  // Delete removes the unit file and calls disable, then daemon-reload.
  EXPECT_NE(access(Unit.c_str(), F_OK), 0);
  EXPECT_EQ(Calls(), "daemon-reload\nenable brvservice.service\nstart brvservice.service\n"
                     "disable brvservice.service\ndaemon-reload\n");
}

// Install succeeds only when systemd will start the service at boot: the unit
// written, systemd's units reloaded, the unit enabled. Otherwise the record
// and the unit go again, and the reason names the unit file or the systemctl
// call that failed.
TEST_F(ServiceControlSystemd, InstallFailsAndTakesItselfBackUnlessTheUnitIsEnabled) {
  const std::string NoTools = Folder.Path() + "/no-tools";
  ASSERT_EQ(mkdir(NoTools.c_str(), 0755), 0);
  const std::string Missing = Folder.Path() + "/missing";
  // Calls shows the take-back: after a failed enable or reload a second daemon-reload runs, while
  // a missing systemctl or unit folder logs no call at all.
  struct {
    const char *What;
    const char *Failing; // the stand-in's verbs that fail
    std::string Path, UnitDir;
    DWORD Error;
    std::string Reason, Calls;
  } const Cases[] = {
      {"enable fails", "enable", Path, Units, ERROR_PROCESS_ABORTED,
       "\"systemctl enable brvservice.service\" ended with exit code 1.",
       "daemon-reload\nenable brvservice.service\ndaemon-reload\n"},
      {"reload fails", "daemon-reload", Path, Units, ERROR_PROCESS_ABORTED,
       "\"systemctl daemon-reload\" ended with exit code 1.", "daemon-reload\ndaemon-reload\n"},
      {"no systemctl", "", NoTools, Units, ERROR_FILE_NOT_FOUND, "\"systemctl\" could not be run.",
       ""},
      {"no unit folder", "", Path, Missing, ERROR_FILE_NOT_FOUND,
       "The unit file \"" + Missing + "/brvservice.service\" could not be written.", ""},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    unlink(CallLog.c_str());
    TScopedEnv Failing("BRV_TEST_SYSTEMCTL_FAIL", Case.Failing);
    // An empty folder as PATH leaves no systemctl to find.
    TScopedEnv Tools("PATH", Case.Path);
    TScopedEnv Dir("BRV_SYSTEMD_UNIT_DIR", Case.UnitDir);
    auto M = Manager();
    ASSERT_TRUE(M);
    SetLastError(0);
    TService S(CreateService(M.get(), StandInService, "Brisvane", SERVICE_ALL_ACCESS,
                             SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                             "/usr/sbin/BRVServ", nullptr, nullptr, "Tcpip\0\0", nullptr, nullptr));
    EXPECT_FALSE(S);
    EXPECT_EQ(GetLastError(), Case.Error);
    // LastErrorReason carries the text naming the failed step, beside the code.
    EXPECT_EQ(LastErrorReason(), Case.Reason);
    EXPECT_FALSE(Open());
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_NE(access((Units + "/brvservice.service").c_str(), F_OK), 0);
    EXPECT_EQ(Calls(), Case.Calls);
  }
}

// Uninstall stands once the record and the unit are gone, whatever systemctl
// says: both steps are still tried, and the reason names each that failed
// (the same failure once), so that the caller can warn of an enable link
// that may be left behind.
TEST_F(ServiceControlSystemd, DeleteRemovesRecordAndUnitAndNamesTheSystemctlStepsThatFailed) {
  const std::string NoTools = Folder.Path() + "/no-tools";
  ASSERT_EQ(mkdir(NoTools.c_str(), 0755), 0);
  const std::string Unit = Units + "/brvservice.service";
  // Reason joins the failed steps with a space, each once; DeleteService still returns true with
  // ERROR_SUCCESS.
  struct {
    const char *What;
    const char *Failing; // the stand-in's verbs that fail
    std::string Path;
    std::string Reason, Calls;
  } const Cases[] = {
      {"all succeed", "", Path, "", "disable brvservice.service\ndaemon-reload\n"},
      {"disable fails", "disable", Path,
       "\"systemctl disable brvservice.service\" ended with exit code 1.",
       "disable brvservice.service\ndaemon-reload\n"},
      {"reload fails", "daemon-reload", Path, "\"systemctl daemon-reload\" ended with exit code 1.",
       "disable brvservice.service\ndaemon-reload\n"},
      {"both fail", "disable daemon-reload", Path,
       "\"systemctl disable brvservice.service\" ended with exit code 1. \"systemctl "
       "daemon-reload\" ended with exit code 1.",
       "disable brvservice.service\ndaemon-reload\n"},
      {"no systemctl", "", NoTools, "\"systemctl\" could not be run.", ""},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    // Installed afresh in every case, since the one before deleted it.
    Install("/usr/sbin/BRVServ");
    TService Service = Open();
    ASSERT_TRUE(Service);
    unlink(CallLog.c_str());
    TScopedEnv Failing("BRV_TEST_SYSTEMCTL_FAIL", Case.Failing);
    TScopedEnv Tools("PATH", Case.Path);
    // A stale code and reason are set first, so the checks below show DeleteService replaces them.
    SetLastError(ERROR_INVALID_DATA, "left over");
    EXPECT_TRUE(DeleteService(Service.get()));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(LastErrorReason(), Case.Reason);
    EXPECT_EQ(Calls(), Case.Calls);
    EXPECT_NE(access(Unit.c_str(), F_OK), 0);
    EXPECT_FALSE(Open());
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  }
}

// A start through systemd that cannot run systemctl, or that systemctl
// refuses, says so.
TEST_F(ServiceControlSystemd, AStartThatSystemctlDoesNotMakeSaysWhy) {
  // Installed once: neither case starts the service, so it stays installed and stopped for the
  // next.
  Install(brvtest::StandInImagePath(Log));
  const std::string NoTools = Folder.Path() + "/no-tools";
  ASSERT_EQ(mkdir(NoTools.c_str(), 0755), 0);
  struct {
    const char *What;
    const char *Failing;
    std::string Path;
    DWORD Error;
    std::string Reason;
  } const Cases[] = {
      {"no systemctl", "", NoTools, ERROR_FILE_NOT_FOUND, "\"systemctl\" could not be run."},
      {"start fails", "start", Path, ERROR_PROCESS_ABORTED,
       "\"systemctl start brvservice.service\" ended with exit code 1."},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    TScopedEnv Failing("BRV_TEST_SYSTEMCTL_FAIL", Case.Failing);
    TScopedEnv Tools("PATH", Case.Path);
    TService Service = Open();
    SetLastError(0);
    EXPECT_FALSE(StartService(Service.get(), 0, nullptr));
    EXPECT_EQ(GetLastError(), Case.Error);
    EXPECT_EQ(LastErrorReason(), Case.Reason);
    EXPECT_EQ(State(Service.get()), SERVICE_STOPPED);
  }
}

// The image path is split by the Windows rules; systemd gets each argument
// quoted, with its specifiers and variables escaped.
TEST_F(ServiceControlSystemd, TheUnitsCommandLineKeepsEveryArgumentAsItIs) {
  struct {
    const char *ImagePath;
    // In the unit a percent sign and a dollar sign are each doubled, every argument is quoted, and
    // backslash-escaped quotes inside an argument stay as written.
    const char *ExecStart;
  } const Cases[] = {
      {"\"/usr/sbin/BRVServ\"", "ExecStart=\"/usr/sbin/BRVServ\"\n"},
      {"\"/opt/my tools/BRVServ\" 50% $HOME",
       "ExecStart=\"/opt/my tools/BRVServ\" \"50%%\" \"$$HOME\"\n"},
      {"/x \"a \\\"b\\\" c\"", "ExecStart=\"/x\" \"a \\\"b\\\" c\"\n"},
  };
  for (const auto &Case : Cases) {
    std::string Text = SystemdUnit::UnitText({"BRVService", "Brisvane", Case.ImagePath, false});
    EXPECT_NE(Text.find(Case.ExecStart), std::string::npos) << Text;
    EXPECT_EQ(Text.find("After="), std::string::npos);
  }
}

} // namespace

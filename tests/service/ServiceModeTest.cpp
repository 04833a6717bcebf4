// The service mode through the real executable: installed, started, paused,
// continued, controlled and removed through the service control layer (and
// through systemd where a unit folder stands for it), the request port of the
// running service, and a start by hand that cannot reach the manager.
#include "service/BrvServFixture.h"

#include "platform/ServiceChannel.h"
#include "platform/ServiceControl.h"
#include "platform/UniqueFd.h"
#include "service/BRVUtil.h"
#include "support/SyslogReceiver.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

using namespace brvserv;

namespace {

const std::string Started = "\"Brisvane\" started.";
const std::string Stopped = "\"Brisvane\" stopped.";
const std::string FirstCheck = "should be checking IP's - Recheck";

class ServiceModeTest : public TBrvServTest {
protected:
  ~ServiceModeTest() override {
    // A service that a failed test left running goes with it.
    if (pid_t Pid = ServicePid(); Pid > 0)
      kill(Pid, SIGKILL);
  }

  // The process that serves the service's control socket; -1 when none.
  static pid_t ServicePid() {
    UniqueFd Fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    const std::string Path = ServiceChannel::SocketPath(ServiceName);
    std::strncpy(Address.sun_path, Path.c_str(), sizeof Address.sun_path - 1);
    if (!Fd || connect(Fd.Get(), reinterpret_cast<sockaddr *>(&Address), sizeof Address) != 0)
      return -1;
    ucred Cred{};
    socklen_t Len = sizeof Cred;
    return getsockopt(Fd.Get(), SOL_SOCKET, SO_PEERCRED, &Cred, &Len) == 0 ? Cred.pid : -1;
  }

  static bool WaitForState(int32_t State) {
    return WaitUntil([&] { return GetServiceStatus() == State; });
  }

  // Sends a control straight through the control layer.
  static bool Control(DWORD Code) {
    SC_HANDLE Manager = OpenSCManager(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE Service = OpenService(Manager, ServiceName, SERVICE_ALL_ACCESS);
    SERVICE_STATUS Status;
    const bool Done = Service != nullptr && ControlService(Service, Code, &Status);
    CloseServiceHandle(Service);
    CloseServiceHandle(Manager);
    return Done;
  }

  // Installs and starts the service and waits for its first check.
  void InstallAndStart() {
    const TRunResult Install = Run({"/install"});
    ASSERT_EQ(Install.ExitCode, 0) << Install.Err;
    EXPECT_EQ(Install.Out, "Service installed successfully\n");
    const TRunResult Start = Run({"/start"});
    EXPECT_EQ(Start.Out, "\"Start\" command sent.\n") << Start.Err;
    ASSERT_TRUE(WaitForState(SERVICE_RUNNING));
    ASSERT_TRUE(WaitForLog(FirstCheck));
  }

  // The log's lines that are one of Wanted, in order.
  std::vector<std::string> Lines(const std::vector<std::string> &Wanted) const {
    std::vector<std::string> Out;
    for (const auto &Message : Messages())
      if (std::find(Wanted.begin(), Wanted.end(), Message) != Wanted.end())
        Out.push_back(Message);
    return Out;
  }

  static std::string ServiceKey() {
    return std::string("\\SYSTEM\\CurrentControlSet\\Services\\") + ServiceName;
  }
  static std::string SourceKey() {
    return std::string("\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\") +
           ServiceName;
  }
  static bool KeyExists(const std::string &Key) {
    TRegistry Reg;
    return Reg.KeyExists(Key);
  }
};

TEST_F(ServiceModeTest, InstallsRunsObeysItsControlsAndUninstalls) {
  TSyslogReceiver EventLog;
  TScopedEnv EventLogSocket("BRV_EVENTLOG_SOCKET", EventLog.Path());
  SetInt("LogToEvent", 1);
  InstallAndStart();

  // The service record and the event-log source as install wrote them.
  {
    TRegistry Reg;
    ASSERT_TRUE(Reg.OpenKey(ServiceKey(), false));
    EXPECT_EQ(Reg.ReadString("ImagePath"), ExePath());
    EXPECT_EQ(Reg.ReadString("DisplayName"), "Brisvane");
    EXPECT_EQ(Reg.ReadString("Description"), "Posts IP address changes");
    EXPECT_EQ(Reg.ReadInteger("Type"), 0x10);
    EXPECT_EQ(Reg.ReadInteger("Start"), 2);
    EXPECT_EQ(Reg.ReadInteger("ErrorControl"), 1);
    DWORD Type = 0;
    char Depends[32] = {};
    DWORD Size = sizeof Depends;
    EXPECT_EQ(RegQueryValueEx(Reg.CurrentKey(), "DependOnService", nullptr, &Type,
                              reinterpret_cast<BYTE *>(Depends), &Size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::string(Depends, Size), std::string("Tcpip\0\0", 7));
    ASSERT_TRUE(Reg.OpenKey(SourceKey(), false));
    EXPECT_EQ(Reg.ReadString("EventMessageFile"), ExePath());
    EXPECT_EQ(Reg.ReadInteger("TypesSupported"), 7);
  }

  // The foreground run stays out while the service runs.
  const TRunResult RunIt = Run({"/runit"});
  EXPECT_EQ(RunIt.ExitCode, 1);
  EXPECT_EQ(RunIt.Err, "Cannot use \"/runit\" if the service is running.\n");

  EXPECT_EQ(Run({"/recheck"}).Out, "\"Recheck\" command sent.\n");
  EXPECT_TRUE(WaitForLog("DoCustomControl 130"));
  EXPECT_TRUE(WaitForLog(FirstCheck, 2));

  // Paused, the monitor holds a reset until the service continues.
  ASSERT_TRUE(Control(SERVICE_CONTROL_PAUSE));
  ASSERT_TRUE(WaitForState(SERVICE_PAUSED));
  EXPECT_EQ(Run({"/reset"}).Out, "\"Reset\" command sent.\n");
  EXPECT_TRUE(WaitForLog("DoCustomControl 129"));
  ASSERT_TRUE(Control(SERVICE_CONTROL_CONTINUE));
  ASSERT_TRUE(WaitForState(SERVICE_RUNNING));
  EXPECT_TRUE(WaitForLog("should be checking IP's - Reset"));

  // Any other code of the service's own is logged and taken as handled.
  EXPECT_TRUE(Control(200));
  EXPECT_TRUE(WaitForLog("DoCustomControl 200"));

  // A stop while paused still ends the service.
  ASSERT_TRUE(Control(SERVICE_CONTROL_PAUSE));
  ASSERT_TRUE(WaitForState(SERVICE_PAUSED));
  const pid_t Pid = ServicePid();
  EXPECT_EQ(Run({"/stop"}).Out, "\"Stop\" command sent.\n");
  EXPECT_TRUE(WaitForState(SERVICE_STOPPED));
  EXPECT_TRUE(WaitUntil([&] { return kill(Pid, 0) != 0; }));

  const TRunResult Uninstall = Run({"/uninstall"});
  EXPECT_EQ(Uninstall.ExitCode, 0);
  EXPECT_EQ(Uninstall.Out, "Service uninstalled successfully\n");
  EXPECT_FALSE(KeyExists(ServiceKey()));
  EXPECT_FALSE(KeyExists(SourceKey()));
  EXPECT_EQ(GetServiceStatus(), -1);

  EXPECT_EQ(Lines({"\"Brisvane\" installed.", "ServiceStart", Started, "ServicePause",
                   "\"Brisvane\" paused.", "ServiceContinue", "\"Brisvane\" resumed.",
                   "ServiceStop", Stopped, "\"Brisvane\" uninstalled."}),
            (std::vector<std::string>{
                "\"Brisvane\" installed.", "ServiceStart", Started, "ServicePause",
                "\"Brisvane\" paused.", "ServiceContinue", "\"Brisvane\" resumed.", "ServicePause",
                "\"Brisvane\" paused.", "ServiceStop", Stopped, "\"Brisvane\" uninstalled."}));
  // The reset sent while paused was checked only after the continue.
  const auto Continued = Lines({"ServiceContinue", "should be checking IP's - Reset"});
  EXPECT_EQ(Continued,
            (std::vector<std::string>{"ServiceContinue", "should be checking IP's - Reset"}));

  // The information lines reached the event log under the service's name.
  bool StartedLogged = false;
  while (auto Entry = EventLog.Poll())
    StartedLogged |=
        Entry->find("BRVService") != std::string::npos && Entry->find(Started) != std::string::npos;
  EXPECT_TRUE(StartedLogged);
}

// The control socket lets every user in, for the status; the service itself
// takes controls only from root and its own user, by the peer's credentials.
// Run as the user nobody, /stop fails and the service runs on: refused when
// opening the service (the registry file is root's), and by the service
// when the registry file lets everybody write.
TEST_F(ServiceModeTest, OrdinaryUsersCannotControlTheService) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to run BRVServ as the user nobody";
  if (access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "setpriv is missing";
  InstallAndStart();
  ASSERT_EQ(chmod(Dir.Path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(Dir.File("run").c_str(), 0755), 0);
  const std::string Store = Dir.File("registry.reg");
  const std::string Denied = " (Access is denied. (0x5))\n";
  struct {
    mode_t Mode;
    std::string Err;
  } const Cases[] = {
      {0600, "Couldn't open the service." + Denied},
      {0666, "Couldn't control the service." + Denied},
  };
  Exe = "/usr/bin/setpriv";
  for (const auto &Case : Cases) {
    ASSERT_EQ(chmod(Store.c_str(), Case.Mode), 0);
    const TRunResult Stop =
        Run({"--reuid=65534", "--regid=65534", "--clear-groups", ExePath(), "/stop"});
    EXPECT_EQ(Stop.ExitCode, 1) << std::oct << Case.Mode;
    EXPECT_EQ(Stop.Err, Case.Err) << std::oct << Case.Mode;
  }
  ASSERT_EQ(chmod(Store.c_str(), 0600), 0);
  Exe = ExePath();
  EXPECT_EQ(GetServiceStatus(), SERVICE_RUNNING);
  EXPECT_EQ(Count(Stopped), 0);
  EXPECT_EQ(Run({"/stop", "/silent"}).ExitCode, 0);
  EXPECT_TRUE(WaitForState(SERVICE_STOPPED));
  EXPECT_EQ(Run({"/uninstall", "/silent"}).ExitCode, 0);
}

TEST_F(ServiceModeTest, AnswersOnItsRequestPortAndStopsOnSigterm) {
  const int Port = FreeLoopbackPort();
  SetInt("ControllerPortNum", Port);
  InstallAndStart();

  UniqueFd Client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_port = htons(static_cast<uint16_t>(Port));
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_TRUE(WaitUntil([&] {
    return connect(Client.Get(), reinterpret_cast<sockaddr *>(&Address), sizeof Address) == 0;
  }));
  const std::string Request = "getips\r\n";
  ASSERT_EQ(send(Client.Get(), Request.data(), Request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(Request.size()));
  std::string Reply;
  char Buffer[4096];
  while (Reply.find("\r\n") == std::string::npos) {
    const ssize_t Got = recv(Client.Get(), Buffer, sizeof Buffer, 0);
    ASSERT_GT(Got, 0) << Reply;
    Reply.append(Buffer, static_cast<size_t>(Got));
  }
  EXPECT_EQ(Reply.rfind("<IPs Status=\"Success\">", 0), 0U) << Reply;
  EXPECT_TRUE(Reply.ends_with("</IPs>\r\n")) << Reply;
  Client.Reset();

  // A one-check run beside the service ends by itself and leaves it running.
  EXPECT_EQ(Run({"/runonce"}).ExitCode, 0);
  EXPECT_EQ(GetServiceStatus(), static_cast<int>(SERVICE_RUNNING));

  const pid_t Pid = ServicePid();
  ASSERT_GT(Pid, 0);
  ASSERT_EQ(kill(Pid, SIGTERM), 0);
  EXPECT_TRUE(WaitForState(SERVICE_STOPPED));
  EXPECT_TRUE(WaitForLog(Stopped));
  EXPECT_TRUE(WaitUntil([&] { return kill(Pid, 0) != 0; }));
  EXPECT_EQ(Run({"/uninstall", "/silent"}).ExitCode, 0);
}

// Where systemd runs, install writes the service's unit and the start goes
// through systemctl. The test machines have no systemd of their own: a
// stand-in systemctl plays its part, and the unit folder is the test's.
TEST_F(ServiceModeTest, UnderSystemdInstallWritesAUnitThatRestartsTheService) {
  TFakeSystemd Systemd(Dir);
  InstallAndStart();
  const std::string Unit = Systemd.Unit();
  EXPECT_NE(Unit.find("\nExecStart=\"" + ExePath() + "\"\n"), std::string::npos) << Unit;
  EXPECT_NE(Unit.find("\nRestart=on-failure\n"), std::string::npos) << Unit;
  EXPECT_NE(Systemd.Calls().find("start brvservice.service"), std::string::npos);

  EXPECT_EQ(Run({"/stop", "/silent"}).ExitCode, 0);
  EXPECT_TRUE(WaitForState(SERVICE_STOPPED));
  EXPECT_TRUE(WaitForLog(Stopped));
  EXPECT_EQ(Run({"/uninstall", "/silent"}).ExitCode, 0);
  EXPECT_FALSE(Systemd.HasUnit());
}

// Under systemd /install succeeds only when the unit is enabled, so that the
// service starts at boot: otherwise it fails with the step that failed and
// leaves neither record nor unit. A start that cannot run systemctl says so.
// An uninstall that systemctl fails stands, with a warning naming the step.
TEST_F(ServiceModeTest, UnderSystemdInstallStartAndUninstallNameWhatFailed) {
  TFakeSystemd Systemd(Dir);
  const std::string NoTools = Dir.File("no-tools");
  std::filesystem::create_directories(NoTools);
  const std::string Missing = Dir.File("missing");
  struct {
    const char *What;
    const char *Failing; // the stand-in's verbs that fail
    std::optional<std::string> Path, UnitDir;
    std::string Err;
  } const Cases[] = {
      {"enable fails", "enable", std::nullopt, std::nullopt,
       "Service \"Brisvane\" failed to install with error: \"The process terminated "
       "unexpectedly. (\"systemctl enable brvservice.service\" ended with exit code 1.)\"\n"},
      {"no systemctl", "", NoTools, std::nullopt,
       "Service \"Brisvane\" failed to install with error: \"The system cannot find the file "
       "specified. (\"systemctl\" could not be run.)\"\n"},
      {"no unit folder", "", std::nullopt, Missing,
       "Service \"Brisvane\" failed to install with error: \"The system cannot find the file "
       "specified. (The unit file \"" +
           Missing + "/brvservice.service\" could not be written.)\"\n"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    TScopedEnv Failing("BRV_TEST_SYSTEMCTL_FAIL", Case.Failing);
    TScopedEnv Tools("PATH", Case.Path ? *Case.Path : std::string(std::getenv("PATH")));
    TScopedEnv Units("BRV_SYSTEMD_UNIT_DIR",
                     Case.UnitDir ? *Case.UnitDir
                                  : std::string(std::getenv("BRV_SYSTEMD_UNIT_DIR")));
    const TRunResult Install = Run({"/install"});
    EXPECT_EQ(Install.ExitCode, 1);
    EXPECT_EQ(Install.Out, "");
    // systemctl's own complaint, if any, comes first.
    EXPECT_TRUE(Install.Err.ends_with(Case.Err)) << Install.Err;
    EXPECT_FALSE(KeyExists(ServiceKey()));
    EXPECT_FALSE(Systemd.HasUnit());
  }

  ASSERT_EQ(Run({"/install", "/silent"}).ExitCode, 0);
  {
    TScopedEnv Tools("PATH", NoTools);
    const TRunResult Start = Run({"/start"});
    EXPECT_EQ(Start.ExitCode, 1);
    EXPECT_EQ(Start.Err, "Couldn't control the service. (The system cannot find the file "
                         "specified. (0x2)) \"systemctl\" could not be run.\n");
  }
  TScopedEnv Failing("BRV_TEST_SYSTEMCTL_FAIL", "disable");
  const TRunResult Uninstall = Run({"/uninstall"});
  EXPECT_EQ(Uninstall.ExitCode, 0);
  EXPECT_EQ(Uninstall.Out, "Service uninstalled successfully\n");
  EXPECT_TRUE(Uninstall.Err.ends_with(
      "Service \"Brisvane\" uninstalled, but systemd may still know its unit: \"systemctl "
      "disable brvservice.service\" ended with exit code 1.\n"))
      << Uninstall.Err;
  EXPECT_FALSE(KeyExists(ServiceKey()));
  EXPECT_FALSE(Systemd.HasUnit());
}

// Started by a person without parameters, the process cannot connect to the
// service control manager: it says so in the event log only, and ends.
TEST_F(ServiceModeTest, AStartByHandWritesTheErrorToTheEventLog) {
  TSyslogReceiver EventLog;
  TScopedEnv EventLogSocket("BRV_EVENTLOG_SOCKET", EventLog.Path());
  const TRunResult Result = Run({});
  EXPECT_EQ(Result.ExitCode, 1);
  EXPECT_EQ(Result.Out, "");
  EXPECT_EQ(Result.Err, "");
  const auto Entry = EventLog.Receive();
  ASSERT_TRUE(Entry);
  EXPECT_NE(Entry->find("BRVService"), std::string::npos) << *Entry;
  EXPECT_NE(Entry->find("The service process could not connect to the service controller."),
            std::string::npos)
      << *Entry;

  // A person at a terminal also learns on stderr what this mode is and what
  // to run instead.
  const int Master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(Master, 0);
  ASSERT_EQ(grantpt(Master), 0);
  ASSERT_EQ(unlockpt(Master), 0);
  Input = ptsname(Master);
  const TRunResult AtTerminal = Run({});
  close(Master);
  EXPECT_EQ(AtTerminal.ExitCode, 1);
  EXPECT_EQ(AtTerminal.Out, "");
  EXPECT_NE(AtTerminal.Err.find("service mode"), std::string::npos) << AtTerminal.Err;
  EXPECT_NE(AtTerminal.Err.find("\"BRVServ /install\""), std::string::npos) << AtTerminal.Err;
  EXPECT_NE(AtTerminal.Err.find("\"BRVServ /runit\""), std::string::npos) << AtTerminal.Err;
}

// The service mode keeps the mistakes in the registry file off stderr: its
// event log gets them as warnings once the service module exists, and its log
// file once. The running service's own entry is told by its process id.
TEST_F(ServiceModeTest, SettingsMistakesReachTheEventLogOfTheService) {
  TSyslogReceiver EventLog;
  TScopedEnv EventLogSocket("BRV_EVENTLOG_SOCKET", EventLog.Path());
  SetInt("LogToEvent", 2);
  SetString("Mail_Sever", "mail.example.net");
  const std::string Warning = "The value \"Mail_Sever\" under "
                              "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tamsorin\\Brisvane is not a setting "
                              "and is ignored; did you mean Mail_Server?";
  // Whether an entry of Message from the process Pid arrives; each entry of
  // Message on the way (other processes' too) is a warning.
  auto Arrives = [&](const std::string &Message, pid_t Pid) {
    const std::string Tail = "BRVService[" + std::to_string(Pid) + "]: " + Message;
    while (auto Entry = EventLog.Receive()) {
      if (Entry->find(Message) == std::string::npos)
        continue;
      EXPECT_EQ(Entry->rfind("<28>", 0), 0u) << *Entry;
      if (Entry->ends_with(Tail))
        return true;
    }
    return false;
  };

  InstallAndStart();
  EXPECT_TRUE(Arrives(Warning, ServicePid()));
  EXPECT_EQ(Run({"/stop", "/silent"}).ExitCode, 0);
  EXPECT_TRUE(WaitForState(SERVICE_STOPPED));
  EXPECT_EQ(Run({"/uninstall", "/silent"}).ExitCode, 0);
  while (EventLog.Poll()) {
  }

  // Started by hand: one warning in the file and one entry, nothing on stderr.
  const int Before = Count(Warning);
  auto ByHand = Start({});
  const pid_t Pid = ByHand->Pid();
  EXPECT_EQ(ByHand->Wait(), 1);
  EXPECT_EQ(ByHand->Err(), "");
  EXPECT_EQ(Count(Warning), Before + 1);
  const auto First = EventLog.Receive();
  ASSERT_TRUE(First);
  EXPECT_TRUE(First->ends_with("BRVService[" + std::to_string(Pid) + "]: " + Warning)) << *First;
  const auto Second = EventLog.Receive();
  ASSERT_TRUE(Second);
  EXPECT_NE(Second->find("could not connect to the service controller"), std::string::npos)
      << *Second;
  EXPECT_FALSE(EventLog.Poll());
}

// Every mode starts the help layer, which loads the help control, yet no mode
// without windows maps the window toolkit: the running service (its maps),
// a one-check run and a command (the libraries the loader reports).
TEST_F(ServiceModeTest, TheHelpControlIsLoadedWithoutTheWindowToolkit) {
  InstallAndStart();
  const pid_t Pid = ServicePid();
  ASSERT_GT(Pid, 0);
  const std::string Maps = ReadWholeFile("/proc/" + std::to_string(Pid) + "/maps");
  EXPECT_NE(Maps.find("/libbrvhhctrl.so"), std::string::npos) << Maps;
  EXPECT_EQ(Maps.find("libQt"), std::string::npos) << Maps;
  EXPECT_EQ(Maps.find("libbrvhelpview"), std::string::npos) << Maps;

  for (const char *Mode : {"/runonce", "/recheck"}) {
    const std::string Trace = Dir.File(std::string("libs") + (Mode + 1));
    TScopedEnv Debug("LD_DEBUG", "libs");
    TScopedEnv Output("LD_DEBUG_OUTPUT", Trace);
    EXPECT_EQ(Run({Mode}).ExitCode, 0) << Mode;
    std::string Loaded;
    for (const auto &Entry : std::filesystem::directory_iterator(Dir.Path()))
      if (Entry.path().filename().string().rfind(std::filesystem::path(Trace).filename(), 0) == 0)
        Loaded += ReadWholeFile(Entry.path());
    EXPECT_NE(Loaded.find("libbrvhhctrl.so"), std::string::npos) << Mode << Loaded;
    EXPECT_EQ(Loaded.find("libQt"), std::string::npos) << Mode;
  }
  EXPECT_EQ(Run({"/stop", "/silent"}).ExitCode, 0);
  EXPECT_TRUE(WaitForState(SERVICE_STOPPED));
  EXPECT_EQ(Run({"/uninstall", "/silent"}).ExitCode, 0);
}

} // namespace

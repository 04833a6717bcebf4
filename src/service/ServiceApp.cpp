#include "service/ServiceApp.h"

#include "platform/MessageBox.h"
#include "platform/MessageLoop.h"
#include "platform/Paths.h"
#include "platform/ServiceControl.h"
#include "platform/ServiceDispatcher.h"
#include "platform/SysError.h"
#include "service/BRVUtil.h"
#include "service/ServiceForm.h"
#include "service/ThreadUnit.h"
#include "settings/RegUnit.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char *ServiceModeHint =
    "BRVServ: without parameters this is the service mode, which only the service manager\n"
    "starts; nothing was done. Install the service with \"BRVServ /install\" and start it\n"
    "with \"BRVServ /start\", or run in the foreground with \"BRVServ /runit\".\n";

std::mutex StatusLock; // guards StatusHandle and Current
SERVICE_STATUS_HANDLE StatusHandle = nullptr;
SERVICE_STATUS Current;

// Controls waiting for the service's own thread.
std::mutex QueueLock;
std::condition_variable QueueSignal;
std::deque<DWORD> Queue;

// Set when the service thread ended on the system's shutdown notice.
bool EndedByShutdown = false;

struct TScClose {
  void operator()(SC_HANDLE__ *Handle) const { CloseServiceHandle(Handle); }
};
using TScHandle = std::unique_ptr<SC_HANDLE__, TScClose>;

void ShowOutcome(const std::string &Text, bool Failure) {
  MessageBox(Text, ServiceDisplayName, MB_OK | (Failure ? MB_ICONERROR : MB_ICONINFORMATION));
}

// The image path of the executable, quoted when it holds a blank.
std::string ImagePath() {
  std::string Path = ExeFileName();
  if (Path.find_first_of(" \t") != std::string::npos)
    Path = "\"" + Path + "\"";
  return Path;
}

// The text of a failure of the service control manager: a registry file that
// does not parse is named with its line rather than as a corrupt database; a
// registry file that cannot be written adds the file at fault and the
// system's reason, a unit that could not be written or enabled the unit file
// or the systemctl call.
std::string ManagerError(DWORD Error) {
  if (Error == ERROR_BADDB)
    if (std::string Parse = RegistryFileError(); !Parse.empty())
      return Parse;
  if (std::string Reason = LastErrorReason(); !Reason.empty())
    return SysErrorMessage(Error) + " (" + Reason + ")";
  return SysErrorMessage(Error);
}

int InstallFailed(const std::string &Error) {
  ShowOutcome(
      fmt::format("Service \"{}\" failed to install with error: \"{}\"", ServiceDisplayName, Error),
      true);
  return 1;
}

int UninstallFailed(const std::string &Error) {
  ShowOutcome(fmt::format("Service \"{}\" failed to uninstall with error: \"{}\"",
                          ServiceDisplayName, Error),
              true);
  return 1;
}

int DoInstall(bool Silent) {
  TScHandle Manager(OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!Manager)
    return InstallFailed(ManagerError(GetLastError()));
  const std::string Image = ImagePath();
  // Depends on the service "Tcpip"; runs under the system account.
  TScHandle Service(CreateService(Manager.get(), ServiceName, ServiceDisplayName,
                                  SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                  SERVICE_ERROR_NORMAL, Image.c_str(), nullptr, nullptr, "Tcpip\0",
                                  nullptr, nullptr));
  if (!Service)
    return InstallFailed(ManagerError(GetLastError()));
  try {
    BRVService->ServiceAfterInstall();
  } catch (const std::exception &Error) {
    // The service goes again: an installation without its event source failed.
    DeleteService(Service.get());
    return InstallFailed(Error.what());
  }
  if (!Silent)
    ShowOutcome("Service installed successfully", false);
  return 0;
}

int DoUninstall(bool Silent) {
  TScHandle Manager(OpenSCManager(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!Manager)
    return UninstallFailed(ManagerError(GetLastError()));
  TScHandle Service(OpenService(Manager.get(), ServiceName, SERVICE_ALL_ACCESS));
  if (!Service || !DeleteService(Service.get()))
    return UninstallFailed(ManagerError(GetLastError()));
  // A systemctl step that failed does not undo the uninstall, but systemd may
  // still know the unit: the warning shows after the outcome, even in silence.
  const std::string SystemdFailure = LastErrorReason();
  auto WarnOfSystemd = [&] {
    if (!SystemdFailure.empty())
      MessageBox(fmt::format("Service \"{}\" uninstalled, but systemd may still know its unit: {}",
                             ServiceDisplayName, SystemdFailure),
                 ServiceDisplayName, MB_OK | MB_ICONWARNING);
  };
  Service.reset();
  try {
    BRVService->ServiceAfterUninstall();
  } catch (const std::exception &Error) {
    const int Result = UninstallFailed(Error.what());
    WarnOfSystemd();
    return Result;
  }
  if (!Silent)
    ShowOutcome("Service uninstalled successfully", false);
  WarnOfSystemd();
  return 0;
}

DWORD NextControl() {
  std::unique_lock Guard(QueueLock);
  QueueSignal.wait(Guard, [] { return !Queue.empty(); });
  DWORD Code = Queue.front();
  Queue.pop_front();
  return Code;
}

// The service's own thread: the start event, then the queued controls
// until the service stops.
void ServiceMain(DWORD, char **) {
  {
    std::lock_guard Guard(StatusLock);
    StatusHandle = RegisterServiceCtrlHandler(ServiceName, BRVService->GetServiceController());
    if (StatusHandle == nullptr)
      return;
  }
  ReportServiceStatus(SERVICE_START_PENDING);
  try {
    BRVService->ServiceStart();
  } catch (const std::exception &Error) {
    LogIt(Error.what(), EVENTLOG_ERROR_TYPE);
    ReportServiceStatus(SERVICE_STOPPED);
    return;
  }
  for (;;) {
    const DWORD Code = NextControl();
    switch (Code) {
    case SERVICE_CONTROL_STOP:
      BRVService->ServiceStop();
      return;
    case SERVICE_CONTROL_SHUTDOWN:
      // The framework alone: no stop event, the monitor is left as it is.
      EndedByShutdown = true;
      ReportServiceStatus(SERVICE_STOPPED);
      return;
    case SERVICE_CONTROL_PAUSE:
      BRVService->ServicePause();
      break;
    case SERVICE_CONTROL_CONTINUE:
      BRVService->ServiceContinue();
      break;
    default:
      BRVService->DoCustomControl(Code);
      break;
    }
  }
}

// Hands the process to the service control manager: the dispatcher on a
// thread of its own, the main thread in its message loop until it returns.
int Serve() {
  SERVICE_TABLE_ENTRY Table[] = {{ServiceName, ServiceMain}, {nullptr, nullptr}};
  TMessageLoop &Loop = TMessageLoop::Main();
  BOOL Connected = false;
  DWORD Error = 0;
  std::thread Dispatcher([&] {
    Connected = StartServiceCtrlDispatcher(Table);
    Error = GetLastError();
    Loop.Quit();
  });
  Loop.Run();
  Dispatcher.join();
  if (!Connected) {
    BRVService->LogMessage(SysErrorMessage(Error), EVENTLOG_ERROR_TYPE);
    // A person who started the program by hand at a terminal learns why
    // nothing happens.
    if (Error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT && isatty(STDIN_FILENO) == 1)
      std::fputs(ServiceModeHint, stderr);
    return 1;
  }
  if (EndedByShutdown) {
    // The monitor thread still runs: the process ends under it.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}

} // namespace

void ReportServiceStatus(DWORD State) {
  std::lock_guard Guard(StatusLock);
  const bool Pending = State == SERVICE_START_PENDING || State == SERVICE_STOP_PENDING ||
                       State == SERVICE_PAUSE_PENDING || State == SERVICE_CONTINUE_PENDING;
  Current.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  Current.dwCurrentState = State;
  Current.dwControlsAccepted =
      State == SERVICE_START_PENDING
          ? 0
          : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN;
  Current.dwCheckPoint = Pending ? Current.dwCheckPoint + 1 : 0;
  Current.dwWaitHint = Pending ? ServiceWaitHint : 0;
  if (TBRVService *Module = BRVService)
    Module->Status = State;
  if (StatusHandle != nullptr)
    SetServiceStatus(StatusHandle, &Current);
}

void ServiceControlEntry(DWORD CtrlCode) {
  switch (CtrlCode) {
  case SERVICE_CONTROL_INTERROGATE: {
    DWORD State;
    {
      std::lock_guard Guard(StatusLock);
      State = Current.dwCurrentState;
    }
    ReportServiceStatus(State);
    return;
  }
  case SERVICE_CONTROL_STOP:
  case SERVICE_CONTROL_SHUTDOWN:
    ReportServiceStatus(SERVICE_STOP_PENDING);
    break;
  case SERVICE_CONTROL_PAUSE:
    ReportServiceStatus(SERVICE_PAUSE_PENDING);
    break;
  case SERVICE_CONTROL_CONTINUE:
    ReportServiceStatus(SERVICE_CONTINUE_PENDING);
    break;
  default:
    break;
  }
  {
    std::lock_guard Guard(QueueLock);
    Queue.push_back(CtrlCode);
  }
  QueueSignal.notify_one();
}

int RunServiceApplication(bool Install, bool Uninstall, bool Silent) {
  TBRVService Module;
  TServiceModuleScope ModuleScope(Module);
  if (Install)
    return DoInstall(Silent);
  if (Uninstall)
    return DoUninstall(Silent);
  return Serve();
}

#include "service/Program.h"

#include "help/HelpHook.h"
#include "notify/CompareIPs.h"
#include "platform/Files.h"
#include "platform/Handles.h"
#include "platform/MessageBox.h"
#include "platform/Mutex.h"
#include "platform/Paths.h"
#include "platform/Platform.h"
#include "service/BRVUtil.h"
#include "service/RunIt.h"
#include "service/ServiceApp.h"
#include "service/ServiceForm.h"
#include "service/ThreadUnit.h"
#include "service/TrayLoader.h"
#include "service/Win9xService.h"
#include "settings/RegUnit.h"
#include "settings/Routers.h"
#include "settings/Util.h"

#include <cstdio>
#include <exception>
#include <fmt/format.h>
#include <stdexcept>
#include <strings.h>
#include <vector>

bool SilentMode = false;
bool StartServiceOnExit = false;

namespace {

std::vector<std::string> Params; // the parameters, without the program's name
THandle InstanceMutex;           // the mode's mutex, held until the process ends

constexpr const char *AlreadyRunning = "BRVServ is already running.";
constexpr const char *ParametersText =
    "Parameters are:  \"/install\", \"/uninstall\", \"/config\", \"/runit\", \"/reset\", "
    "\"/recheck\", \"/runonce\", \"/silent\", \"/start\", and \"/stop\".";

// The window framework's message dialog: an icon and a caption after its kind.
void ErrorDialog(const std::string &Text) {
  MessageBox(Text, "Error", MB_OK | MB_ICONERROR);
}
void InformationDialog(const std::string &Text) {
  MessageBox(Text, "Information", MB_OK | MB_ICONINFORMATION);
}

// A plain message box captioned "BRVServ" that reports a refusal.
void RefusalBox(const std::string &Text) {
  MessageBox(Text, "BRVServ", MB_OK, TMessageKind::Error);
}

// Takes the mode's mutex for the life of the process. False, once the user is
// told why, when another copy holds it or it cannot be created.
bool TakeInstance(const std::string &MutexName) {
  try {
    if (OneInstance(MutexName, false))
      return true;
    RefusalBox(AlreadyRunning);
  } catch (const std::exception &Error) {
    RefusalBox(Error.what());
  }
  return false;
}

// The foreground, one-check and hidden runs: one at a time, the tray window
// and its monitor thread until the window ends the application.
int RunMode() {
  if (!TakeInstance("BRVServ - Run"))
    return 1;
  int Result = 0;
  // The stop signals are caught before the module is in place: the settings
  // warnings that it hands to the event log may wait for room there, and a
  // stop meanwhile ends the run as any stop does.
  auto Signals = std::make_unique<TStopSignals>();
  {
    TBRVService Module;
    TServiceModuleScope ModuleScope(Module);
    try {
      TBRVRunIt RunIt(std::move(Signals));
      RunIt.Run();
    } catch (const std::exception &Error) {
      std::fprintf(stderr, "%s\n", Error.what());
      Result = 1;
    }
  }
  // A script can tell a one-check run whose check failed or never ran (a
  // stop came first), or whose reset could not forget the notified
  // addresses.
  if (RunOnceMode && (!AnyCheckEnded() || LastCheckFailed() || LastResetFailed()))
    Result = 1;
  return Result;
}

// The configuration window, one at a time: it lives in the GUI module, on the
// start-up that this process has run.
int ConfigMode() {
  if (!TakeInstance("BRVServ - Config"))
    return 1;
  std::string Reason;
  const BrvTrayModule *Module = LoadGuiModule(Reason);
  if (Module == nullptr) {
    std::fprintf(stderr, "BRVServ: the configuration window cannot be shown: %s.\n",
                 Reason.c_str());
    return 1;
  }
  return Module->Config(HasSwitch("ALLOWTESTFROMFILE") ? 1 : 0);
}

// The Windows 9x branch of the service switches: the start-up entry, then
// the hidden run, or the entry's removal.
int Win9xServiceMode(bool Install, bool Uninstall) {
  if (Uninstall && !Install) {
    if (RemoveRunServicesEntry()) {
      if (!SilentMode)
        InformationDialog("Service uninstalled successfully.");
      return 0;
    }
    if (SilentMode && HasSwitch("TESTIFINSTALLED"))
      return 0;
    ErrorDialog("Service uninstall failed.");
    return 1;
  }
  if (Install) {
    if (!AddRunServicesEntry()) {
      ErrorDialog("Service installation failed.");
      return 1;
    }
    if (!SilentMode)
      InformationDialog("Service installed successfully.");
  }
  if (RegisterWin9xService())
    NoTrayIcon = true;
  else
    ErrorDialog("Service registration failed.");
  return RunMode();
}

// The mode that the command line picks: the service switches first, then
// the configuration window, the foreground run, the one-check run, and
// otherwise a command.
enum class TMode { Service, Config, RunIt, RunOnce, Command };

TMode ModeOfCommandLine() {
  if (Params.empty() || HasSwitch("INSTALL") || HasSwitch("UNINSTALL"))
    return TMode::Service;
  if (HasSwitch("CONFIG") || HasSwitch("SHOWDEFAULTS"))
    return TMode::Config;
  if (HasSwitch("RUNIT"))
    return TMode::RunIt;
  if (HasSwitch("RUNONCE"))
    return TMode::RunOnce;
  return TMode::Command;
}

int ChooseMode(TMode Mode) {
  SilentMode = HasSwitch("SILENT");
  StartServiceOnExit = HasSwitch("STARTONEXIT");

  const DWORD Platform = Win32Platform();
  if (Platform != VER_PLATFORM_WIN32_WINDOWS && Platform != VER_PLATFORM_WIN32_NT) {
    ErrorDialog("\"Brisvane\" will run only on Windows 9x, NT, or later.");
    return 1;
  }

  if (Mode == TMode::Service) {
    const bool Install = HasSwitch("INSTALL");
    const bool Uninstall = HasSwitch("UNINSTALL");
    if (Platform == VER_PLATFORM_WIN32_WINDOWS)
      return Win9xServiceMode(Install, Uninstall);
    // A registry file that does not parse cannot tell whether the service is
    // installed: the uninstall then reports the file's error.
    if (Uninstall && HasSwitch("TESTIFINSTALLED") && GetServiceStatus() < 0 &&
        RegistryFileError().empty())
      return 0;
    return RunServiceApplication(Install, Uninstall, SilentMode);
  }

  if (Mode == TMode::Config)
    return ConfigMode();

  if (Mode == TMode::RunIt) {
    const int32_t State = GetServiceStatus();
    if (State >= 0 && State != 1) {
      RefusalBox("Cannot use \"/runit\" if the service is running.");
      return 1;
    }
    return RunMode();
  }

  if (Mode == TMode::RunOnce) {
    NoTrayIcon = true;
    RunOnceMode = true;
    if (HasSwitch("RESET")) {
      RecheckInitial = false;
      ResetInitial = true;
    }
    return RunMode();
  }

  TCommandDelivery Delivery;
  if (HasSwitch("RESET"))
    Delivery = SendServiceCommand(CommandReset, "Reset", SilentMode);
  else if (HasSwitch("RECHECK"))
    Delivery = SendServiceCommand(CommandRecheck, "Recheck", SilentMode);
  else if (HasSwitch("START"))
    Delivery = SendServiceCommand(CommandStart, "Start", SilentMode);
  else if (HasSwitch("STOP"))
    Delivery = SendServiceCommand(CommandStop, "Stop", SilentMode);
  else {
    InformationDialog(ParametersText);
    return 2;
  }
  // Done when the service took it or a running /runit did.
  return Delivery.Service || Delivery.RunIt ? 0 : 1;
}

} // namespace

void SetCommandLine(int Argc, const char *const *Argv) {
  Params.assign(Argv + (Argc > 0 ? 1 : 0), Argv + (Argc > 0 ? Argc : 0));
}

bool HasSwitch(const std::string &Name) {
  for (const std::string &Param : Params)
    if (!Param.empty() && (Param[0] == '-' || Param[0] == '/') &&
        strcasecmp(Param.c_str() + 1, Name.c_str()) == 0)
      return true;
  return false;
}

bool OneInstance(const std::string &MutexName, bool CloseNow) {
  THandle Mutex(CreateMutex(nullptr, true, MutexName.c_str()));
  const DWORD Error = GetLastError();
  if (Error == ERROR_ALREADY_EXISTS)
    return false;
  // Running as if alone would let a second copy run beside the first.
  if (!Mutex)
    throw std::runtime_error(fmt::format("The mutex \"{}\" cannot be created: {}", MutexName,
                                         RuntimeFault(MutexLockFile(MutexName), Error)));
  if (!CloseNow && !InstanceMutex)
    InstanceMutex = std::move(Mutex);
  return true;
}

void StartUp(int Argc, const char *const *Argv) {
  InitRouters();
  InitVersionInfo();
  InitSettings(Argc, Argv);
  StartHelpLayer();
}

int ProgramEntry(int Argc, char **Argv) {
  IgnoreFileSizeSignal();
  SetCommandLine(Argc, Argv);
  // A run started from a terminal or by cron shows its errors there too;
  // the service has only its log.
  const TMode Mode = ModeOfCommandLine();
  SetErrorsToStderr(Mode == TMode::RunIt || Mode == TMode::RunOnce);
  // The mistakes in the registry file that the start-up's load finds, too,
  // and in every command (/install and /uninstall included), for the person
  // who typed it: the service has its event log, the configuration window
  // its own messages.
  SetSettingsWarningsToStderr(!Params.empty() && Mode != TMode::Config);
  try {
    StartUp(Argc, Argv);
  } catch (const std::exception &Error) {
    std::fprintf(stderr, "%s\n", Error.what());
    return 1;
  }
  return ChooseMode(Mode);
}

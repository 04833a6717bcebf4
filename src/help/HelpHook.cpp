/*
 * Routes the application's help requests to topics of a compiled help file. A THookHelpSystem puts
 * its HelpHook into the process-wide handler slot of ApplicationHelpHandler and puts the previous
 * handler back when it goes. HelpHook turns context commands into HelpContext, which builds a path
 * with MakeHelpPath, shows it through ShowContext and reports a nonzero result through
 * HHShowError. ShowContext reads _hhInstalled, which InitHelpEnvironment sets and StartHelpLayer
 * runs after InitHelpControl.
 */
#include "help/HelpHook.h"

#include "help/HelpLog.h"
#include "help/hh.h"
#include "help/hh_funcs.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"

#include <cstdlib>
#include <sched.h>
#include <sys/stat.h>

namespace {

// Ids are signed 32-bit here, and a negative one is refused before it is cast to DWORD for the
// control.
void RefuseNegative(int32_t ContextId) {
  if (ContextId < 0)
    throw ERangeError();
}

// The application's title: the executable's file name without extension.
std::string ApplicationTitle() {
  // "/opt/srv/BRVServ.exe" gives "BRVServ"; with no slash, npos + 1 wraps to 0 and nothing is
  // erased; a name like ".cfg" whose only dot is first stays whole.
  std::string Name = ExeFileName();
  Name.erase(0, Name.rfind('/') + 1);
  std::size_t Dot = Name.rfind('.');
  return Dot == std::string::npos || Dot == 0 ? Name : Name.substr(0, Dot);
}

// Runs at process exit in the reverse order of StartHelpLayer: the environment and its log first,
// the help control last.
void StopHelpLayer() {
  DoneHelpEnvironment();
  DoneHelpControl();
}

} // namespace

THelpEvent &ApplicationHelpHandler() {
  // A function-local static, so the slot exists on first use whatever order other files start in.
  static THelpEvent Handler;
  return Handler;
}

bool ApplicationHelpCommand(WORD Command, int32_t Data) {
  // A copy: the handler may replace itself while it runs.
  THelpEvent Handler = ApplicationHelpHandler();
  if (!Handler)
    return false;
  // Starts true; the handler may change it, but the value is not read afterwards.
  bool CallHelp = true;
  return Handler(Command, Data, CallHelp);
}

THookHelpSystem::THookHelpSystem(std::string HelpFile, std::string WindowType, uint8_t HostKind)
    : FHelpFile(std::move(HelpFile)), FWindowType(std::move(WindowType)), FHostKind(HostKind) {
  // Kept so the destructor can restore it; the installed lambda holds this, and only the
  // destructor takes it out of the slot.
  FSavedHelpHandler = ApplicationHelpHandler();
  ApplicationHelpHandler() = [this](WORD Command, int32_t Data, bool &CallHelp) {
    return HelpHook(Command, Data, CallHelp);
  };
  FChainSaved = false;
  LogHelpDebug("THookHelpSystem.Create(\"%s\",\"%s\", %d)", FHelpFile, FWindowType,
               static_cast<int>(FHostKind));
}

THookHelpSystem::~THookHelpSystem() {
  if (FHostKind == 0)
    CloseAllHelpWindows();
  ApplicationHelpHandler() = FSavedHelpHandler;
  LogHelpDebug("THookHelpSystem.Destroy");
}

bool THookHelpSystem::HelpHook(WORD Command, int32_t Data, bool &CallHelp) {
  bool Result = true;
  LogHelpDebug("THookHelpSystem.HelpHook(%s, %d)", HelpCommandName(Command), Data);
  // With chaining on, the saved handler runs first and its answer becomes the result, but CallHelp
  // is then overwritten by this handler's own choice.
  if (FChainSaved && FSavedHelpHandler)
    Result = FSavedHelpHandler(Command, Data, CallHelp);
  CallHelp = false;
  switch (Command) {
  case HELP_CONTEXT:
    if (FContextHandler)
      FContextHandler(Data);
    else {
      // Without a custom handler the id is checked and shown through HelpContext, whose failures
      // show a message box.
      RefuseNegative(Data);
      HelpContext(Data);
    }
    break;
  case HELP_CONTEXTPOPUP:
    if (FPopupHandler)
      FPopupHandler(Data, FPopupPoint.X, FPopupPoint.Y);
    else {
      RefuseNegative(Data);
      // A popup request without FPopupHandler shows a normal topic; the stored popup point is not
      // used.
      HelpContext(Data);
    }
    break;
  case HELP_SETPOPUP_POS: {
    // X is the low and Y the high signed 16-bit half: 0x0014FFF6 gives X = -10 and Y = 20.
    const auto Packed = static_cast<uint32_t>(Data);
    FPopupPoint.X = static_cast<int16_t>(Packed & 0xFFFF);
    FPopupPoint.Y = static_cast<int16_t>(Packed >> 16);
    break;
  }
  default:
    // Any other command asks the framework for its own help, while Result stays true.
    CallHelp = true;
  }
  return Result;
}

int32_t THookHelpSystem::HelpContext(int32_t ContextId) {
  // The error message names the cleaned file without prefix or window type; a result of 0 shows
  // nothing.
  int32_t Result = HHHelpContext(FHelpFile, ContextId, FWindowType, FHostKind);
  HHShowError(Result, MakeHelpPath(FHelpFile, "", "", 0));
  return Result;
}

int32_t HHHelpContext(const std::string &HelpFile, int32_t ContextId, const std::string &WindowType,
                      uint8_t HostKind) {
  LogHelpDebug("HHHelpContext(\"%s\", %d, \"%s\", %d)", HelpFile, ContextId, WindowType,
               static_cast<int>(HostKind));
  // Host kind 2 gets prefix kind 1 ("mk:@MSITStore:"), kinds 0 and 1 the bare path; the path is
  // built before the id check.
  std::string Path = MakeHelpPath(HelpFile, "", WindowType, HostKind == 2 ? 1 : 0);
  RefuseNegative(ContextId);
  return ShowContext(Path, ContextId, HostKind);
}

int32_t ShowContext(const std::string &Path, int32_t ContextId, uint8_t HostKind) {
  LogHelpDebug("ShowContext(\"%s\", %d)", Path, static_cast<int>(HostKind));
  // Stays HH_RESULT_OK for a host kind other than 0, 1 or 2, which does nothing.
  int32_t Result = HH_RESULT_OK;
  // A control whose version was readable but whose library did not load (or
  // lacks the entry point) counts as not installed: there is nothing to call.
  if (!_hhInstalled || (HostKind == 0 && HtmlHelp == nullptr)) {
    // _hhInstalled gates every host kind, so kinds 1 and 2 also report this when the control's
    // version could not be read, whether or not their viewer exists.
    Result = HH_RESULT_NOT_INSTALLED;
  } else if (HostKind == 0) {
    RefuseNegative(ContextId);
    // A missing help file would show nothing at all: say so instead.
    if (!FileExists(HelpFileOfPath(Path))) {
      Result = HH_RESULT_NO_HELP_FILE;
    } else {
      // The control brings the window it shows to the front itself.
      HWND Window = HtmlHelp(GetDesktopWindow(), Path.c_str(), HH_HELP_CONTEXT,
                             static_cast<DWORD>(ContextId));
      LogHelpDebug("  HtmlHelp - %s",
                   std::string(Window != nullptr ? "window shown" : "no window"));
    }
  } else if (HostKind == 1) {
    // The viewer gets "-win -#mapid <id> <path>"; only the viewer file's existence is reported,
    // not whether ShellOpen started it.
    std::string Viewer = GetWindowsFolder() + "/KeyHH.EXE";
    if (!FileExists(Viewer))
      Result = HH_RESULT_NO_KEYHH;
    else
      ShellOpen(Viewer, "-win -#mapid " + std::to_string(ContextId) + " " + Path);
  } else if (HostKind == 2) {
    // As kind 1, with HH.EXE and "-mapid <id> <path>".
    std::string Viewer = GetWindowsFolder() + "/HH.EXE";
    if (!FileExists(Viewer))
      Result = HH_RESULT_NO_HH;
    else
      ShellOpen(Viewer, "-mapid " + std::to_string(ContextId) + " " + Path);
  }
  LogHelpDebug("  returned - %d", Result);
  return Result;
}

std::string MakeHelpPath(std::string HelpFile, std::string Topic, std::string WindowType,
                         uint8_t PrefixKind) {
  // Each text is cleaned in its own copy, since the parameters are taken by value.
  for (std::string *Text : {&HelpFile, &Topic, &WindowType}) {
    ReplaceAll(*Text, "%20", " ");
    StripBoth(*Text, ' ');
  }
  std::string Result;
  if (Topic.empty()) {
    Result = HelpFile;
  } else {
    ForwardSlashes(Topic);
    // Topic is not empty here, so Topic[0] is in range; a topic of blanks alone was stripped and
    // took the branch above.
    if (Topic[0] != '/')
      Topic.insert(0, "/");
    // "help.chm", "a\b.htm", "main" and prefix 2 give "ms-its:help.chm::/a/b.htm>main"; an empty
    // HelpFile leaves "/a/b.htm>main".
    Result = HelpFile.empty() ? Topic : HelpFile + "::" + Topic;
  }
  if (!WindowType.empty())
    Result += ">" + WindowType;
  // Any PrefixKind other than 1 or 2 adds no prefix.
  if (PrefixKind == 1)
    Result.insert(0, "mk:@MSITStore:");
  else if (PrefixKind == 2)
    Result.insert(0, "ms-its:");
  return Result;
}

void HHShowError(int32_t Code, const std::string &HelpFile) {
  if (Code == 0)
    return;
  std::string Message;
  switch (Code) {
  case HH_RESULT_NOT_INSTALLED:
    Message = "MS Html Help is not installed on this PC.";
    break;
  case HH_RESULT_NO_KEYHH:
    Message = "System file KeyHH.EXE was not found in the Windows folder.";
    break;
  case HH_RESULT_NO_HH:
    Message = "System file HH.EXE was not found in the Windows folder.";
    break;
  case HH_RESULT_NO_HELP_FILE:
    Message = "Help file " + HelpFile + " was not found.";
    break;
  default:
    Message = "Unknown error returned by HHHelpContext";
  }
  // Flags 48 make the same box as HelpErrorBox; the line is logged after HelpMessageBox returns.
  HelpMessageBox(Message, 48);
  LogHelpDebug("HHShowError(%d), \"%s\"", Code, Message);
}

void CloseAllHelpWindows() {
  // Nothing happens unless the control library is loaded; with the library but no entry point only
  // the yield runs.
  if (HelpControlModule == nullptr)
    return;
  if (HtmlHelp != nullptr)
    HtmlHelp(nullptr, nullptr, HH_CLOSE_ALL, 0);
  sched_yield();
}

std::string HelpCommandName(UINT Command) {
  const char *Name;
  switch (Command) {
  case HELP_CONTEXT:
    Name = "HELP_CONTEXT";
    break;
  case HELP_QUIT:
    Name = "HELP_QUIT";
    break;
  case HELP_INDEX:
    Name = "HELP_INDEX or HELP_CONTENTS";
    break;
  case HELP_HELPONHELP:
    Name = "HELP_HELPONHELP";
    break;
  case HELP_SETINDEX:
    Name = "HELP_SETINDEX or HELP_SETCONTENTS";
    break;
  case HELP_CONTEXTPOPUP:
    Name = "HELP_CONTEXTPOPUP";
    break;
  case HELP_FORCEFILE:
    Name = "HELP_FORCEFILE";
    break;
  case HELP_CONTEXTMENU:
    Name = "HELP_CONTEXTMENU";
    break;
  case HELP_FINDER:
    Name = "HELP_FINDER";
    break;
  case HELP_WM_HELP:
    Name = "HELP_WM_HELP";
    break;
  case HELP_SETPOPUP_POS:
    Name = "HELP_SETPOPUP_POS";
    break;
  case HELP_KEY:
    Name = "HELP_KEY";
    break;
  case HELP_COMMAND:
    Name = "HELP_COMMAND";
    break;
  case HELP_PARTIALKEY:
    Name = "HELP_PARTIALKEY";
    break;
  case HELP_MULTIKEY:
    Name = "HELP_MULTIKEY";
    break;
  case HELP_SETWINPOS:
    Name = "HELP_SETWINPOS";
    break;
  default:
    Name = "?\?";
  }
  // 13 gives "13 (HELP_SETPOPUP_POS)"; 3 and 5, shared by two names each, show both.
  return std::to_string(Command) + " (" + Name + ")";
}

int HelpMessageBox(const std::string &Text, UINT Flags) {
  return MessageBox(Text, ApplicationTitle(), Flags);
}

void StartHelpLayer() {
  // The flag makes repeat calls do nothing, so StopHelpLayer is registered with atexit once.
  static bool Started = false;
  if (Started)
    return;
  Started = true;
  InitHelpControl();
  InitHelpEnvironment();
  std::atexit(StopHelpLayer);
}

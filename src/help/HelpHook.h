// Context help: THookHelpSystem takes over the application's help handler
// while it exists and shows topics of a compiled help file by context id
// through the help control (host kind 0) or an external viewer in the
// Windows folder (1: "KeyHH.EXE", 2: "HH.EXE"). Failures show a message box;
// each step writes a diagnostic line in debug mode (help/HelpLog.h).
//
// The configuration window uses it so:
//   HookHelp = new THookHelpSystem(ExePath() + "BRVServ.chm", "", 0);
//   HookHelp->HelpContext(1002);                  // the "Help" button
//   delete HookHelp; CloseAllHelpWindows();        // when the window goes
// and routes the toolkit's help requests (F1, the title bar's help button)
// through ApplicationHelpCommand.
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>
#include <functional>
#include <string>

// Help commands of the application framework.
constexpr WORD HELP_CONTEXT = 1;
constexpr WORD HELP_QUIT = 2;
constexpr WORD HELP_INDEX = 3;
constexpr WORD HELP_CONTENTS = 3;
constexpr WORD HELP_HELPONHELP = 4;
constexpr WORD HELP_SETINDEX = 5;
constexpr WORD HELP_SETCONTENTS = 5;
constexpr WORD HELP_CONTEXTPOPUP = 8;
constexpr WORD HELP_FORCEFILE = 9;
constexpr WORD HELP_CONTEXTMENU = 10;
constexpr WORD HELP_FINDER = 11;
constexpr WORD HELP_WM_HELP = 12;
constexpr WORD HELP_SETPOPUP_POS = 13;
constexpr WORD HELP_KEY = 257;
constexpr WORD HELP_COMMAND = 258;
constexpr WORD HELP_PARTIALKEY = 261;
constexpr WORD HELP_MULTIKEY = 513;
constexpr WORD HELP_SETWINPOS = 515;

// The application's help handler: gets a help command and its data, returns
// whether the request was handled and sets CallHelp when the framework's own
// help should still run.
using THelpEvent = std::function<bool(WORD Command, int32_t Data, bool &CallHelp)>;

// The handler installed now (may be empty). The GUI module sends the
// toolkit's help requests through ApplicationHelpCommand.
THelpEvent &ApplicationHelpHandler();
// Calls the installed handler with Command and Data; True when it handled
// the request. Without a handler nothing happens and the result is False.
bool ApplicationHelpCommand(WORD Command, int32_t Data);

// Result codes of ShowContext, HHHelpContext and HelpContext.
constexpr int32_t HH_RESULT_OK = 0;
constexpr int32_t HH_RESULT_NOT_INSTALLED = 1;
constexpr int32_t HH_RESULT_NO_KEYHH = 2;
constexpr int32_t HH_RESULT_NO_HH = 3;
constexpr int32_t HH_RESULT_NO_HELP_FILE = 4; // host kind 0: the help file is missing

struct TPopupPoint {
  int32_t X = 0;
  int32_t Y = 0;
};

class THookHelpSystem {
public:
  // Saves the application's help handler and installs HelpHook in its place.
  THookHelpSystem(std::string HelpFile, std::string WindowType, uint8_t HostKind);
  // Closes the help windows (host kind 0) and reinstates the saved handler,
  // whatever handler is installed by then.
  ~THookHelpSystem();
  THookHelpSystem(const THookHelpSystem &) = delete;
  THookHelpSystem &operator=(const THookHelpSystem &) = delete;

  // The help handler: HELP_CONTEXT and HELP_CONTEXTPOPUP show the topic of
  // Data (a negative id raises ERangeError), HELP_SETPOPUP_POS keeps the
  // point packed in Data; anything else sets CallHelp. Returns True (or the
  // saved handler's answer when chained).
  bool HelpHook(WORD Command, int32_t Data, bool &CallHelp);
  // Shows the topic of ContextId (not negative) and reports a failure in a
  // message box; the result code.
  int32_t HelpContext(int32_t ContextId);

  const TPopupPoint &PopupPoint() const { return FPopupPoint; }

  // Open to a caller that wants them; unset at creation.
  std::function<void(int32_t ContextId)> FContextHandler;
  std::function<void(int32_t ContextId, int32_t X, int32_t Y)> FPopupHandler;
  bool FChainSaved = false;

private:
  THelpEvent FSavedHelpHandler;
  std::string FHelpFile;
  std::string FWindowType;
  uint8_t FHostKind;
  TPopupPoint FPopupPoint;
};

// MakeHelpPath of HelpFile (host kind 2: with the prefix "mk:@MSITStore:"),
// then ShowContext. A negative id raises ERangeError.
int32_t HHHelpContext(const std::string &HelpFile, int32_t ContextId, const std::string &WindowType,
                      uint8_t HostKind);
// Shows the topic: result 1 when the help control is not installed
// (_hhInstalled), 2 or 3 when the external viewer of host kind 1 or 2 is
// missing, 4 when the help control is to show a help file that does not
// exist, 0 otherwise.
int32_t ShowContext(const std::string &Path, int32_t ContextId, uint8_t HostKind);
// The path handed to a viewer: each text with "%20" as blanks and trimmed of
// blanks; HelpFile, "::" and the topic ("/" in front, backslashes as "/"),
// ">" and the window type; PrefixKind 1 "mk:@MSITStore:", 2 "ms-its:".
std::string MakeHelpPath(std::string HelpFile, std::string Topic, std::string WindowType,
                         uint8_t PrefixKind);
// The message box for a result code other than 0; HelpFile names the file
// in the message of code 4.
void HHShowError(int32_t Code, const std::string &HelpFile = {});
// Closes every help window of the help control when it is loaded.
void CloseAllHelpWindows();
// "1 (HELP_CONTEXT)", "6 (??)".
std::string HelpCommandName(UINT Command);
// A message box without owner, captioned with the application's title.
int HelpMessageBox(const std::string &Text, UINT Flags);

// Starts the whole help layer (help control, then diagnostic log) once and
// stops it at process exit; every run mode calls it after the settings.
void StartHelpLayer();

// The help layer's diagnostic log "HHDebug.txt", apart from the program's
// log. Lines reach it only in debug mode: a file "debug.debug" beside the
// executable, or a parameter "/debug" or "-debug" in any letter case.
// InitHelpEnvironment prepares it at every start, in every run mode.
#pragma once

#include "platform/WinTypes.h"

#include <fmt/printf.h>
#include <functional>
#include <memory>
#include <string>

// Format applied to Args, printf-like ("%s", "%d"); without arguments the
// format itself.
template <typename... TArgs>
std::string FormatHelpText(const std::string &Format, const TArgs &...Args) {
  if constexpr (sizeof...(TArgs) == 0)
    return Format;
  else
    return fmt::sprintf(Format, Args...);
}

// The box of an error line: exclamation icon, OK, the application's title.
void HelpErrorBox(const std::string &Text);

class TDLogFile {
public:
  // FileName empty: HelpLogFolder + HelpLogName. A folder that is missing or
  // not writable sends the file to the temporary folder. An existing file
  // loses its read-only mode; Prepare runs.
  TDLogFile(std::string FileName, bool Enabled, bool Stamped, bool WithHeader, bool AppendToOld);
  ~TDLogFile() = default;
  TDLogFile(const TDLogFile &) = delete;
  TDLogFile &operator=(const TDLogFile &) = delete;

  const std::string &LogPath() const { return FLogPath; }
  bool Enabled() const { return FEnabled; }

  // One line, whatever Enabled says. Format is printf-like ("%s", "%d");
  // without arguments it is the message itself. "-" and "=" become rules of
  // 79 characters; a message beginning with "!", "-" or "=" is written
  // without that character and without time stamp; any other is stamped
  // (the long time and three blanks) when Stamped. Each line opens, writes,
  // flushes and closes the file; a file that cannot be opened drops the line.
  template <typename... TArgs> void WriteLine(const std::string &Format, const TArgs &...Args) {
    WriteMessage([&] { return FormatHelpText(Format, Args...); });
  }
  // WriteLine only when Enabled.
  template <typename... TArgs> void DebugLine(const std::string &Format, const TArgs &...Args) {
    if (FEnabled)
      WriteLine(Format, Args...);
  }
  // A message box with the formatted text, always; the text written
  // unchanged as a line when Enabled.
  template <typename... TArgs> void ErrorLine(const std::string &Format, const TArgs &...Args) {
    ShowError(FormatHelpText(Format, Args...));
  }

private:
  void Prepare();
  void WriteHeader();
  void WriteMessage(const std::function<std::string()> &Message);
  void ShowError(const std::string &Text);

  std::string FLogPath;
  bool FEnabled;
  bool FStamped;
  bool FWithHeader;
  bool FAppendToOld;
};

// Set by InitHelpEnvironment, cleared by DoneHelpEnvironment.
extern std::string _ModulePath; // the running executable
extern std::string _ModuleDir;  // its folder, no trailing "/"
extern std::string _ModuleName; // its file name
extern std::string _RunDir;     // the folder of the command line's program path
extern std::string HelpLogFolder;
extern std::string HelpLogName; // "/HHDebug.txt"
extern bool HelpDebugMode;
extern bool HelpLogStamped;    // True
extern bool HelpLogWithHeader; // True
extern bool HelpLogAppend;     // False
extern std::string _hhVerStr;  // the help control's version, empty when unreadable
extern bool _hhInstalled;      // _hhVerStr is not empty
extern std::string _hhFriendlyVerStr;
extern std::string _ieVerStr; // the browser library's version
extern bool _ieInstalled;
extern std::string _ieFriendlyVerStr;
extern std::unique_ptr<TDLogFile> HelpLog;

// HelpLog->DebugLine and HelpLog->ErrorLine. Before the start-up (and after
// the exit) there is no log: debug lines go nowhere, an error still shows
// its box.
template <typename... TArgs> void LogHelpDebug(const std::string &Format, const TArgs &...Args) {
  if (HelpLog != nullptr)
    HelpLog->DebugLine(Format, Args...);
}
template <typename... TArgs> void LogHelpError(const std::string &Format, const TArgs &...Args) {
  if (HelpLog != nullptr)
    HelpLog->ErrorLine(Format, Args...);
  else
    HelpErrorBox(FormatHelpText(Format, Args...));
}

// Whether a file can be created in Folder (a probe file "$_Temp_$.$$$",
// created new and deleted; when that name is already taken, whether the
// folder grants writing).
bool FolderIsWritable(const std::string &Folder);

// The module start-up (once per process, after InitHelpControl): folders,
// debug mode from "debug.debug" or the command line (/proc/self/cmdline),
// the versions of the help control and the browser, then HelpLog, which
// deletes an old log and in debug mode writes the header.
void InitHelpEnvironment();
// The module exit: frees HelpLog and clears the values.
void DoneHelpEnvironment();

// Settings of the program and the one log routine.
//
// Every setting is a process-wide variable named after its registry value
// under HKEY_LOCAL_MACHINE\SOFTWARE\Tamsorin\Brisvane. The monitor thread
// reloads them at every check while other threads read them, so each variable
// is safe to read on any thread: numbers and flags are atomics, texts are
// TStringSetting, whose reads copy out a whole value under its own lock. A
// reader never sees a text half old and half new; settings read one after the
// other may come from two different loads.
#pragma once

#include "platform/Registry.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Event types of LogIt.
constexpr uint32_t EVENTLOG_ERROR_TYPE = 1;
constexpr uint32_t EVENTLOG_WARNING_TYPE = 2;
constexpr uint32_t EVENTLOG_INFORMATION_TYPE = 4;
constexpr uint32_t DebugEventType = 256;

// Log levels and thresholds: 0 Debug, 1 Information, 2 Warning, 3 Error,
// 4 None.
using TLogLevel = uint8_t;
constexpr TLogLevel LogLevelNone = 4;

// A text setting. Get copies the whole value out; assigning replaces it whole.
class TStringSetting {
public:
  TStringSetting() = default;
  TStringSetting(const TStringSetting &) = delete;
  TStringSetting &operator=(const TStringSetting &) = delete;

  std::string Get() const {
    std::lock_guard Guard(FLock);
    return FValue;
  }
  operator std::string() const { return Get(); }
  TStringSetting &operator=(std::string Value) {
    std::lock_guard Guard(FLock);
    FValue.swap(Value);
    return *this;
  }
  bool empty() const {
    std::lock_guard Guard(FLock);
    return FValue.empty();
  }
  bool operator==(std::string_view Other) const {
    std::lock_guard Guard(FLock);
    return FValue == Other;
  }

private:
  mutable std::mutex FLock;
  std::string FValue;
};

// A sorted list of lines that ignores ASCII letter case and drops a line it
// already holds. Safe on any thread.
class TChangeList {
public:
  // The line's position; a line already held is not added again.
  int32_t Add(const std::string &Line);
  void Clear();
  int32_t Count() const;
  std::vector<std::string> Lines() const;

private:
  mutable std::mutex FLock;
  std::vector<std::string> FLines;
};

// --- The settings (defaults in brackets) ------------------------------------

// General
extern std::atomic<int32_t> ChkIPDelay;   // seconds between timed checks [3600]
extern std::atomic<bool> DoForceUpdate;   // notify at every check [False]
extern std::atomic<TLogLevel> LogToEvent; // lowest level to the event log [2]
extern std::atomic<TLogLevel> LogToFile;  // lowest level to the log file [1]
extern TStringSetting LogFileName;        // [DefaultLogFile]
// Mail
extern std::atomic<bool> DoMail;     // [True]
extern std::atomic<bool> DoHTMLMail; // [True]
extern TStringSetting Mail_Server;
extern std::atomic<int32_t> Mail_PortNum; // [25]
extern TStringSetting Mail_FromName;
extern TStringSetting Mail_FromAddr;
extern TStringSetting Mail_ToAddr; // comma text of the recipient lines
extern TStringSetting Mail_SubjField;
extern TStringSetting MailBodyText;
extern std::atomic<bool> Mail_Authenticate; // [False]
extern TStringSetting Mail_UserID;
extern TStringSetting Mail_Password;
// POP3 login before mail
extern std::atomic<bool> POP3_Authenticate; // [False]
extern TStringSetting POP3_Server;
extern std::atomic<int32_t> POP3_PortNum; // [110]
extern TStringSetting POP3_UserID;
extern TStringSetting POP3_Password;
// FTP
extern std::atomic<bool> DoFTP;        // [False]
extern std::atomic<bool> DoPassiveFTP; // [False]
extern TStringSetting FTP_Server;
extern std::atomic<int32_t> FTP_PortNum; // [21]
extern TStringSetting FTP_UserName;
extern TStringSetting FTP_Pwd;
extern TStringSetting FTP_DestDirName;
extern TStringSetting FTP_DestFileName;
extern TStringSetting FTP_HTMLTemplate;
// Web folder
extern std::atomic<bool> DoFP;        // [False]
extern TStringSetting FP_WebFileName; // host and path, no scheme
extern TStringSetting FP_User;
extern TStringSetting FP_Pwd;
extern TStringSetting FP_HTMLTemplate;
// HTTP
extern std::atomic<bool> DoHTTP; // [False]
extern TStringSetting HttpMethod;
extern TStringSetting HttpURL;
extern TStringSetting HttpParameters;
// Command
extern std::atomic<bool> DoCommand; // [False]
extern TStringSetting CommandString;
extern std::atomic<int32_t> CommandTime; // milliseconds to wait [300]
// Router
extern std::atomic<int32_t> RouterType; // UID of a RouterDefs definition [0, None]
extern TStringSetting RouterURL;
extern TStringSetting RouterAccount;
extern TStringSetting RouterPassword;
extern TStringSetting WANIPConnection;
extern std::atomic<bool> RediscoverUPnP; // [False]
extern std::atomic<bool> UseFormAuth;    // [False]
extern TStringSetting RouterHttpMethod;
extern TStringSetting RouterFormURL;
extern TStringSetting RouterFormParam;
// External page
extern std::atomic<bool> DoExternal; // [False]
extern TStringSetting ExternalURL;
extern TStringSetting ExternalAccount;
extern TStringSetting ExternalPassword;
extern TStringSetting ExternalPreceding;
extern TStringSetting ExternalFollowing;
// Request server
extern std::atomic<int32_t> ControllerPortNum; // 0: none; never saved [0]

// The executable's path with its extension replaced by ".log".
extern TStringSetting DefaultLogFile;
// True: the settings are neither loaded nor saved (switch ShowDefaults).
extern std::atomic<bool> ShowDefaults;
// The lines of the changes that the current check found.
extern TChangeList ChangeList;

// The settings key, from the root.
inline constexpr const char *SettingsKey = "\\SOFTWARE\\Tamsorin\\Brisvane";

// --- Defaults, load and save ------------------------------------------------

// Every setting to its default (DefaultLogFile worked out first), ChangeList
// emptied. Touches no registry value.
void SetDefaults();

// The settings module's start-up: SetDefaults; ShowDefaults from the command
// line ("-ShowDefaults" or "/ShowDefaults", any letter case); LoadSettings.
// A registry file that does not parse leaves the defaults (each check then
// reports it); a missing one is created with the empty settings key, and
// the log says so. Needs the router definitions.
void InitSettings(int Argc, const char *const *Argv);

// Readers. Each opens Key under RootKey with full access on a handle of its
// own. RegGetDataType: rdUnknown when the key or value cannot be read.
// RegReadString: the REG_SZ or REG_EXPAND_SZ text (raw), Default when the
// value is missing or of another type. RegReadInteger, RegReadBool: the
// REG_DWORD, Default when it is missing, of another type or unreadable.
TRegDataType RegGetDataType(HKEY RootKey, const std::string &Key, const std::string &Name);
std::string RegReadString(HKEY RootKey, const std::string &Key, const std::string &Name,
                          const std::string &Default);
int32_t RegReadInteger(HKEY RootKey, const std::string &Key, const std::string &Name,
                       int32_t Default);
bool RegReadBool(HKEY RootKey, const std::string &Key, const std::string &Name, bool Default);

// 0 to 4 unchanged, anything else 4 (None).
TLogLevel ClampLogLevel(int32_t Value);

// The UID of the definition with that description (letter case ignored);
// 0 (None) when no definition has it.
int32_t RouterUIDOf(const std::string &Description);

// DefaultLogFile, LogToEvent, LogToFile and LogFileName from the registry.
void LoadLogSettings();
// Every setting from the registry, each falling back to its default; nothing
// when ShowDefaults. Always assigns every setting a value; then, when the
// registry file cannot be read or does not parse, raises ERegistryException
// with RegistryFileError, so that nothing runs on defaults unnoticed. The
// first load of a process that reads the file logs SettingsKeyMistakes, each
// through LogSettingsWarning.
void LoadSettings();

// What a hand edit of the registry file got wrong, one text per mistake:
// values under the settings key that no setting reads (with the setting
// meant, when the name is a near miss), values of a type that their setting
// cannot take, and a settings key without values when another key holds
// what looks meant for it (a value named like a setting, or a path one or
// two letters off): that key is named. Empty for a sound file, a missing one
// and one whose settings key is empty and nothing else is near it.
std::vector<std::string> SettingsKeyMistakes();

// Empty when the registry file parses (or does not exist); else the reason
// with the file and line: "The registry file has an error: <file>:<line>:
// <reason>", or, for a file that cannot be read, "The registry file cannot
// be read: <file>: <the system's reason>".
std::string RegistryFileError();

// Every setting but ControllerPortNum as changes of Reg, which has the
// settings key open; they reach the file when Reg is flushed or closed.
void WriteSettings(TRegistry &Reg);
// Only the settings named in Names (any letter case; never
// ControllerPortNum), in the order of WriteSettings: a save that changes
// those values and leaves every other one as the file holds it.
void WriteSettings(TRegistry &Reg, const std::vector<std::string> &Names);

// The registry value name of a setting, given its variable (&Mail_Server:
// "Mail_Server"); empty for anything that is not a setting.
std::string SettingNameOf(const void *Variable);

// Every setting but ControllerPortNum to the registry; nothing when
// ShowDefaults. SaveSettingsAndMonitorIPs (notify/Records.h) saves the
// settings it is given together with changes of the watch flags.
// Raises ERegistryException "Failed to set data for '<value>'" at the first
// write that fails, and with the first value (DoMail) when the file cannot be
// written; the file then stays as it was.
void SaveSettings();

// --- Log --------------------------------------------------------------------

// The level of an event type: 1 -> 3, 2 -> 2, 4 -> 1, 256 -> 0, else 4.
TLogLevel LogLevelOf(uint32_t EventType);

// One log-file line: level, ":  ", the locale's short date and, unless the
// time is 00:00:00, a blank and its long time, ":  ", the message, CR LF.
std::string FormatLogLine(TLogLevel Level, const std::tm &Time, const std::string &Msg);

// Where LogIt hands the entries for the event log. The service module
// installs its event-log call when it is put in place and removes it (null)
// when it goes; without a sink those entries are dropped, but for the held
// ones of LogSettingsWarning and of a log file that cannot be written, which
// a sink gets as it is set.
using TEventLogSink = void (*)(const std::string &Msg, uint32_t EventType, int32_t EventID);
void SetEventLogSink(TEventLogSink Sink);

// The one-check and foreground runs also write every error line to stderr
// as "BRVServ: " + the line, where the person or the cron job that started
// them reads it, whatever the thresholds. Off unless set (the service).
void SetErrorsToStderr(bool On);

// LogSettingsWarning also writes its line to stderr, as "BRVServ: " + the
// line, whatever the thresholds: on in every mode that a person or a script
// starts but the configuration window. Off unless set (the service).
void SetSettingsWarningsToStderr(bool On);

// A warning about the registry file's content, logged while the settings are
// loaded: LogIt's line in the file, and the event-log entry, which is held
// while no sink is set (the first load comes before the service module) and
// handed to the sink that SetEventLogSink sets next, when LogToEvent then
// lets warnings through. Also on stderr, see SetSettingsWarningsToStderr.
void LogSettingsWarning(const std::string &Msg);

// Whether LogIt would write a line of EventType anywhere (the event log, the
// file, stderr) at the current thresholds: the same tests that LogIt makes.
bool LogReaches(uint32_t EventType);

// Writes one message to the log file and, by level, to the event log. Safe on
// any thread and from several processes at once: every line reaches the file
// whole. Never waits on the file: a FIFO that nothing reads is a file that
// cannot be written, and a line that a full pipe cannot take at once is lost.
// A file that cannot be written loses its lines; that is reported once, as
// the error "The log file "<name>" cannot be written: <reason>." in the
// event log and, with SetErrorsToStderr or SetSettingsWarningsToStderr on,
// on stderr; again only once a line reached the log or the log is another
// file. LogIt itself reports no failure.
void LogIt(const std::string &Msg, uint32_t EventType, int32_t EventID = 0);

// LogIt but for the event log: the log file and stderr only. For what the
// event log itself could not take.
void LogBesideEventLog(const std::string &Msg, uint32_t EventType);

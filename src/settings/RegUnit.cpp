#include "settings/RegUnit.h"

#include "platform/AsciiText.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Platform.h"
#include "settings/Routers.h"
#include "settings/Util.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fmt/format.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

std::atomic<int32_t> ChkIPDelay{0};
std::atomic<bool> DoForceUpdate{false};
std::atomic<TLogLevel> LogToEvent{0};
std::atomic<TLogLevel> LogToFile{0};
TStringSetting LogFileName;
std::atomic<bool> DoMail{false};
std::atomic<bool> DoHTMLMail{false};
TStringSetting Mail_Server;
std::atomic<int32_t> Mail_PortNum{0};
TStringSetting Mail_FromName;
TStringSetting Mail_FromAddr;
TStringSetting Mail_ToAddr;
TStringSetting Mail_SubjField;
TStringSetting MailBodyText;
std::atomic<bool> Mail_Authenticate{false};
TStringSetting Mail_UserID;
TStringSetting Mail_Password;
std::atomic<bool> POP3_Authenticate{false};
TStringSetting POP3_Server;
std::atomic<int32_t> POP3_PortNum{0};
TStringSetting POP3_UserID;
TStringSetting POP3_Password;
std::atomic<bool> DoFTP{false};
std::atomic<bool> DoPassiveFTP{false};
TStringSetting FTP_Server;
std::atomic<int32_t> FTP_PortNum{0};
TStringSetting FTP_UserName;
TStringSetting FTP_Pwd;
TStringSetting FTP_DestDirName;
TStringSetting FTP_DestFileName;
TStringSetting FTP_HTMLTemplate;
std::atomic<bool> DoFP{false};
TStringSetting FP_WebFileName;
TStringSetting FP_User;
TStringSetting FP_Pwd;
TStringSetting FP_HTMLTemplate;
std::atomic<bool> DoHTTP{false};
TStringSetting HttpMethod;
TStringSetting HttpURL;
TStringSetting HttpParameters;
std::atomic<bool> DoCommand{false};
TStringSetting CommandString;
std::atomic<int32_t> CommandTime{0};
std::atomic<int32_t> RouterType{0};
TStringSetting RouterURL;
TStringSetting RouterAccount;
TStringSetting RouterPassword;
TStringSetting WANIPConnection;
std::atomic<bool> RediscoverUPnP{false};
std::atomic<bool> UseFormAuth{false};
TStringSetting RouterHttpMethod;
TStringSetting RouterFormURL;
TStringSetting RouterFormParam;
std::atomic<bool> DoExternal{false};
TStringSetting ExternalURL;
TStringSetting ExternalAccount;
TStringSetting ExternalPassword;
TStringSetting ExternalPreceding;
TStringSetting ExternalFollowing;
std::atomic<int32_t> ControllerPortNum{0};

TStringSetting DefaultLogFile;
std::atomic<bool> ShowDefaults{false};
TChangeList ChangeList;

namespace {

// The made-up example names of the defaults.
constexpr const char *ExampleMailHost = "mail.example.com";
constexpr const char *ExampleFtpHost = "ftp.example.com";
constexpr const char *ExampleWebHost = "www.example.com";
constexpr const char *ExampleAddress = "me@example.com";
constexpr const char *ExampleAccount = "admin";

const std::string &HtmlTemplate() {
  static const std::string Text =
      "<html>\r\n"
      "<head><title>My Server</title></head>\r\n"
      "<body>\r\n"
      "<p>Here are the addresses as discovered by \"Brisvane\":</p>\r\n"
      "<p>Read from NIC: <a href=\"http://%ipaddress_3%\">http://%ipaddress_3%</a></p>\r\n"
      "<p>Read from router: <a href=\"http://%ipaddress_r%\">http://%ipaddress_r%</a></p>\r\n"
      "<p>Read externally: <a href=\"http://%ipaddress_e%\">http://%ipaddress_e%</a></p>\r\n"
      "<p>Last change: %DateTimeStamp%</p>\r\n"
      "</body>\r\n"
      "</html>";
  return Text;
}

using TVariable = std::variant<std::atomic<bool> *, std::atomic<int32_t> *,
                               std::atomic<TLogLevel> *, TStringSetting *>;

// One setting: its registry value, its variable and its default. The table
// is in the order in which settings are loaded and saved.
struct TSetting {
  const char *Name;
  TVariable Variable;
  int32_t Number = 0;        // default of a flag, number or threshold
  std::string Text = {};     // default of a text
  bool IsRouterType = false; // stored as a description
  bool IsDefaultLog = false; // default is DefaultLogFile
};

const std::vector<TSetting> &Settings() {
  static const std::vector<TSetting> Table = [] {
    const std::string WebHost = ExampleWebHost;
    return std::vector<TSetting>{
        {"DoMail", &DoMail, 1},
        {"DoHTMLMail", &DoHTMLMail, 1},
        {"Mail_Server", &Mail_Server, 0, ExampleMailHost},
        {"Mail_FromName", &Mail_FromName, 0, "BRV Service"},
        {"Mail_FromAddr", &Mail_FromAddr, 0, ExampleAddress},
        {"Mail_ToAddr", &Mail_ToAddr, 0, fmt::format("\"\"\"My Name\"\" <{}>\"", ExampleAddress)},
        {"Mail_SubjField", &Mail_SubjField, 0, "Notification of change of IP address"},
        {"Mail_Authenticate", &Mail_Authenticate, 0},
        {"Mail_UserID", &Mail_UserID},
        {"Mail_Password", &Mail_Password},
        {"Mail_PortNum", &Mail_PortNum, 25},
        {"POP3_Authenticate", &POP3_Authenticate, 0},
        {"POP3_Server", &POP3_Server},
        {"POP3_PortNum", &POP3_PortNum, 110},
        {"POP3_UserID", &POP3_UserID},
        {"POP3_Password", &POP3_Password},
        {"MailBodyText", &MailBodyText, 0, HtmlTemplate()},
        {"DoFTP", &DoFTP, 0},
        {"DoPassiveFTP", &DoPassiveFTP, 0},
        {"FTP_Server", &FTP_Server, 0, ExampleFtpHost},
        {"FTP_DestDirName", &FTP_DestDirName},
        {"FTP_DestFileName", &FTP_DestFileName, 0, "myaddress.htm"},
        {"FTP_UserName", &FTP_UserName, 0, "anonymous"},
        {"FTP_Pwd", &FTP_Pwd, 0, ExampleAddress},
        {"FTP_HTMLTemplate", &FTP_HTMLTemplate, 0, HtmlTemplate()},
        {"FTP_PortNum", &FTP_PortNum, 21},
        {"DoFP", &DoFP, 0},
        {"FP_WebFileName", &FP_WebFileName, 0, WebHost + "/myaddress.htm"},
        {"FP_User", &FP_User, 0, "myaccount"},
        {"FP_Pwd", &FP_Pwd, 0, "WKTserbale"},
        {"FP_HTMLTemplate", &FP_HTMLTemplate, 0, HtmlTemplate()},
        {"DoHTTP", &DoHTTP, 0},
        {"HttpMethod", &HttpMethod, 0, "Get"},
        {"HttpURL", &HttpURL, 0, "http://" + WebHost + "/ipaddr.asp"},
        {"HttpParameters", &HttpParameters, 0,
         "Address1=%ipaddress_3%&Address2=%ipaddress_r%&Address3=%ipaddress_e%"},
        {"DoCommand", &DoCommand, 0},
        {"CommandString", &CommandString, 0,
         "\"C:\\Program Files\\MyProg\\MyProg.exe\" %ipaddress_3% %ipaddress_r% %ipaddress_e%"},
        {"CommandTime", &CommandTime, 300},
        {"ChkIPDelay", &ChkIPDelay, 3600},
        {"DoForceUpdate", &DoForceUpdate, 0},
        {"LogToEvent", &LogToEvent, 2},
        {"LogToFile", &LogToFile, 1},
        {"LogFileName", &LogFileName, 0, "", false, true},
        {"RouterType", &RouterType, 0, "", true},
        {"RouterURL", &RouterURL, 0, "http://192.168.1.1/Status.htm"},
        {"RouterAccount", &RouterAccount, 0, ExampleAccount},
        {"RouterPassword", &RouterPassword, 0, "tovek"},
        {"WANIPConnection", &WANIPConnection},
        {"RediscoverUPnP", &RediscoverUPnP, 0},
        {"UseFormAuth", &UseFormAuth, 0},
        {"RouterHttpMethod", &RouterHttpMethod, 0, "Get"},
        {"RouterFormURL", &RouterFormURL, 0, "http://192.168.1.1/cgi-bin/logi"},
        {"RouterFormParam", &RouterFormParam, 0, "yk=@&VQ={wcxhivlf}&qj=pjqok"},
        {"DoExternal", &DoExternal, 0},
        {"ExternalURL", &ExternalURL, 0, "http://" + WebHost + "/getip.asp"},
        {"ExternalAccount", &ExternalAccount, 0, ExampleAccount},
        {"ExternalPassword", &ExternalPassword, 0, "tovek"},
        {"ExternalPreceding", &ExternalPreceding, 0, "IP address is \""},
        {"ExternalFollowing", &ExternalFollowing, 0, "\""},
        {"ControllerPortNum", &ControllerPortNum, 0},
    };
  }();
  return Table;
}

bool IsLogSetting(const TSetting &S) {
  return std::holds_alternative<std::atomic<TLogLevel> *>(S.Variable) || S.IsDefaultLog;
}

// The executable's path with the extension of its file name replaced by
// ".log" (appended when the name has none).
std::string LogFileOfExe() {
  std::string Path = ExeFileName();
  size_t Slash = Path.rfind('/');
  size_t Dot = Path.rfind('.');
  if (Dot != std::string::npos && (Slash == std::string::npos || Dot > Slash))
    Path.erase(Dot);
  return Path + ".log";
}

std::string NoneDescription() {
  const TRouterDef *None = RouterDefs.FindByUID(0);
  return None != nullptr ? None->Description : "None";
}

void LoadOne(const TSetting &S) {
  const std::string Key = SettingsKey;
  if (S.IsRouterType) {
    // An older form of the value holds the UID itself; one that no definition
    // carries becomes None, like an unknown description.
    int32_t UID = 0;
    if (RegGetDataType(HKEY_LOCAL_MACHINE, Key, S.Name) == TRegDataType::rdInteger) {
      UID = RegReadInteger(HKEY_LOCAL_MACHINE, Key, S.Name, 0);
      if (RouterDefs.FindByUID(UID) == nullptr)
        UID = 0;
    } else {
      UID = RouterUIDOf(RegReadString(HKEY_LOCAL_MACHINE, Key, S.Name, NoneDescription()));
    }
    RouterType = UID;
    return;
  }
  std::visit(
      [&](auto *Variable) {
        using T = std::remove_pointer_t<decltype(Variable)>;
        if constexpr (std::is_same_v<T, std::atomic<bool>>)
          *Variable = RegReadBool(HKEY_LOCAL_MACHINE, Key, S.Name, S.Number != 0);
        else if constexpr (std::is_same_v<T, std::atomic<int32_t>>)
          *Variable = RegReadInteger(HKEY_LOCAL_MACHINE, Key, S.Name, S.Number);
        else if constexpr (std::is_same_v<T, std::atomic<TLogLevel>>)
          *Variable = ClampLogLevel(RegReadInteger(HKEY_LOCAL_MACHINE, Key, S.Name, S.Number));
        else
          *Variable = RegReadString(HKEY_LOCAL_MACHINE, Key, S.Name,
                                    S.IsDefaultLog ? DefaultLogFile.Get() : S.Text);
      },
      S.Variable);
}

void SaveOne(TRegistry &Reg, const TSetting &S) {
  if (S.IsRouterType) {
    const TRouterDef *Def = RouterDefs.FindByUID(RouterType);
    Reg.WriteString(S.Name, Def != nullptr ? Def->Description : NoneDescription());
    return;
  }
  std::visit(
      [&](auto *Variable) {
        using T = std::remove_pointer_t<decltype(Variable)>;
        if constexpr (std::is_same_v<T, TStringSetting>)
          Reg.WriteString(S.Name, Variable->Get());
        else if constexpr (std::is_same_v<T, std::atomic<bool>>)
          Reg.WriteBool(S.Name, Variable->load());
        else
          Reg.WriteInteger(S.Name, static_cast<int32_t>(Variable->load()));
      },
      S.Variable);
}

void SetDefault(const TSetting &S) {
  std::visit(
      [&](auto *Variable) {
        using T = std::remove_pointer_t<decltype(Variable)>;
        if constexpr (std::is_same_v<T, TStringSetting>)
          *Variable = S.IsDefaultLog ? DefaultLogFile.Get() : S.Text;
        else if constexpr (std::is_same_v<T, std::atomic<bool>>)
          *Variable = S.Number != 0;
        else if constexpr (std::is_same_v<T, std::atomic<TLogLevel>>)
          *Variable = static_cast<TLogLevel>(S.Number);
        else
          *Variable = S.Number;
      },
      S.Variable);
}

} // namespace

// --- TChangeList ------------------------------------------------------------

int32_t TChangeList::Add(const std::string &Line) {
  std::lock_guard Guard(FLock);
  auto It = std::lower_bound(
      FLines.begin(), FLines.end(), Line,
      [](const std::string &A, const std::string &B) { return CompareRegNames(A, B) < 0; });
  if (It == FLines.end() || !SameRegName(*It, Line))
    It = FLines.insert(It, Line);
  return static_cast<int32_t>(It - FLines.begin());
}

void TChangeList::Clear() {
  std::lock_guard Guard(FLock);
  FLines.clear();
}

int32_t TChangeList::Count() const {
  std::lock_guard Guard(FLock);
  return static_cast<int32_t>(FLines.size());
}

std::vector<std::string> TChangeList::Lines() const {
  std::lock_guard Guard(FLock);
  return FLines;
}

// --- Defaults, load and save ------------------------------------------------

void SetDefaults() {
  DefaultLogFile = LogFileOfExe();
  for (const TSetting &S : Settings())
    SetDefault(S);
  ChangeList.Clear();
}

void InitSettings(int Argc, const char *const *Argv) {
  SetDefaults();
  bool Show = false;
  for (int I = 1; I < Argc; ++I) {
    const char *Arg = Argv[I];
    if ((Arg[0] == '-' || Arg[0] == '/') && strcasecmp(Arg + 1, "ShowDefaults") == 0)
      Show = true;
  }
  ShowDefaults = Show;
  const std::string Store = RegistryFileName();
  const bool Missing = !Show && access(Store.c_str(), F_OK) != 0 && errno == ENOENT;
  try {
    LoadSettings();
  } catch (const ERegistryException &) {
    // The defaults stay; every check reports the error and does nothing.
  }
  if (Missing) {
    // The first start makes the store with the empty settings key, the place
    // where the settings go, and says so once.
    TRegistry Reg(KEY_ALL_ACCESS);
    const bool Created =
        Reg.OpenKey(SettingsKey, true) && RegFlushKey(Reg.CurrentKey()) == ERROR_SUCCESS;
    LogIt(Created ? "The registry file \"" + Store +
                        "\" did not exist: the settings start from their defaults, and the file "
                        "was created with their empty key."
                  : "The registry file \"" + Store +
                        "\" does not exist: the settings start from their defaults.",
          EVENTLOG_INFORMATION_TYPE);
  }
}

TRegDataType RegGetDataType(HKEY RootKey, const std::string &Key, const std::string &Name) {
  TRegistry Reg(KEY_ALL_ACCESS);
  Reg.SetRootKey(RootKey);
  Reg.OpenKey(Key, false);
  return Reg.GetDataType(Name);
}

namespace {

// The value Name read by Read on a handle of its own, or Default when it is
// missing or cannot be read. A missing value, the usual case for a setting
// never saved, is looked for first: an exception costs far more.
template <typename T, typename TRead>
T ReadOr(HKEY RootKey, const std::string &Key, const std::string &Name, const T &Default,
         TRead Read) {
  TRegistry Reg(KEY_ALL_ACCESS);
  Reg.SetRootKey(RootKey);
  Reg.OpenKey(Key, false);
  if (!Reg.ValueExists(Name))
    return Default;
  try {
    return Read(Reg, Name);
  } catch (const ERegistryException &) {
    return Default; // stored under another type
  }
}

} // namespace

std::string RegReadString(HKEY RootKey, const std::string &Key, const std::string &Name,
                          const std::string &Default) {
  return ReadOr(RootKey, Key, Name, Default,
                [](TRegistry &Reg, const std::string &N) { return Reg.ReadString(N); });
}

int32_t RegReadInteger(HKEY RootKey, const std::string &Key, const std::string &Name,
                       int32_t Default) {
  return ReadOr(RootKey, Key, Name, Default,
                [](TRegistry &Reg, const std::string &N) { return Reg.ReadInteger(N); });
}

bool RegReadBool(HKEY RootKey, const std::string &Key, const std::string &Name, bool Default) {
  return RegReadInteger(RootKey, Key, Name, Default ? 1 : 0) != 0;
}

TLogLevel ClampLogLevel(int32_t Value) {
  return (Value >= 0 && Value <= 4) ? static_cast<TLogLevel>(Value) : LogLevelNone;
}

int32_t RouterUIDOf(const std::string &Description) {
  const TRouterDef *Def = RouterDefs.FindByDescription(Description);
  return Def != nullptr ? Def->UID : 0;
}

void LoadLogSettings() {
  DefaultLogFile = LogFileOfExe();
  for (const TSetting &S : Settings())
    if (IsLogSetting(S))
      LoadOne(S);
}

namespace {

// Whether the setting's value is a dword; else a string. RouterType is
// stored as a description; its older dword form is read too.
bool TakesDword(const TSetting &S) {
  return !S.IsRouterType && !std::holds_alternative<TStringSetting *>(S.Variable);
}

const TSetting *FindSetting(std::string_view Name) {
  for (const TSetting &S : Settings())
    if (SameRegName(S.Name, Name))
      return &S;
  return nullptr;
}

// The key path of the settings key under HKEY_LOCAL_MACHINE, without the
// leading backslash.
std::string_view SettingsPath() {
  return std::string_view(SettingsKey).substr(1);
}

bool IsSettingsSubtree(const std::string &Path) {
  const std::string_view Settings = SettingsPath();
  return SameRegName(std::string_view(Path).substr(0, Settings.size()), Settings) &&
         (Path.size() == Settings.size() || Path[Settings.size()] == '\\');
}

// Whether a key other than the settings key looks meant to be it: a value of
// it is named like a setting, or its path is a slip of a letter or two. The
// keys that the program writes for itself (the service record, its event
// source, the start-up entry) are neither.
bool LooksLikeSettings(const std::string &Path, const TRegKey &Key) {
  for (const TRegValue &Value : Key.Values)
    if (FindSetting(Value.Name) != nullptr)
      return true;
  return !NearestName(Path, {std::string(SettingsPath())}).empty();
}

// Of the keys under Key (at Path) that hold values outside the settings
// key's own subtree and look meant for it, the one whose path is nearest to
// the settings key's; Best and Distance carry the best so far.
void FindNearestSettingsKey(const TRegKey &Key, const std::string &Path, std::string &Best,
                            size_t &Distance) {
  if (!Path.empty() && !Key.Values.empty() && !IsSettingsSubtree(Path) &&
      LooksLikeSettings(Path, Key))
    if (const size_t D = EditDistance(Path, SettingsPath()); D < Distance) {
      Distance = D;
      Best = Path;
    }
  for (const TRegKey &Sub : Key.SubKeys)
    FindNearestSettingsKey(Sub, Path.empty() ? Sub.Name : Path + "\\" + Sub.Name, Best, Distance);
}

} // namespace

std::vector<std::string> SettingsKeyMistakes() {
  const std::string Key = std::string("HKEY_LOCAL_MACHINE") + SettingsKey;
  std::vector<std::string> Mistakes;
  TRegistry Reg(KEY_READ);
  Reg.SetRootKey(HKEY_LOCAL_MACHINE);
  std::vector<std::string> Names;
  if (Reg.OpenKeyReadOnly(SettingsKey))
    Reg.GetValueNames(Names);
  if (Names.empty()) {
    // A key left empty is the first start's, or the defaults chosen: only
    // values that went to another key by mistake are worth a word.
    std::shared_ptr<const TRegKey> Machine;
    std::string Error;
    std::string Nearest;
    size_t Distance = SIZE_MAX;
    if (ReadRegistry(Machine, Error) == ERROR_SUCCESS && Machine)
      FindNearestSettingsKey(*Machine, "", Nearest, Distance);
    if (!Nearest.empty())
      Mistakes.push_back("The registry file \"" + RegistryFileName() +
                         "\" holds no value under the key " + Key +
                         ": every setting has its default. The nearest key that holds values "
                         "is HKEY_LOCAL_MACHINE\\" +
                         Nearest + ".");
    return Mistakes;
  }
  std::vector<std::string> Known;
  for (const TSetting &S : Settings())
    Known.emplace_back(S.Name);
  for (const std::string &Name : Names) {
    const TSetting *S = FindSetting(Name);
    if (S == nullptr) {
      const std::string Near = NearestName(Name, Known);
      Mistakes.push_back("The value \"" + Name + "\" under " + Key +
                         " is not a setting and is ignored" +
                         (Near.empty() ? "." : "; did you mean " + Near + "?"));
      continue;
    }
    const TRegDataType Type = Reg.GetDataType(Name);
    const bool IsText = Type == TRegDataType::rdString || Type == TRegDataType::rdExpandString;
    const bool Fits = TakesDword(*S)
                          ? Type == TRegDataType::rdInteger
                          : IsText || (S->IsRouterType && Type == TRegDataType::rdInteger);
    if (!Fits)
      Mistakes.push_back("The value \"" + Name + "\" under " + Key + " should be " +
                         (TakesDword(*S) ? "a dword (\"" + Name + "\"=dword:<8 hexadecimal digits>)"
                                         : "a string (\"" + Name + "\"=\"text\")") +
                         ": the setting keeps its default.");
  }
  return Mistakes;
}

namespace {

std::atomic<bool> KeyChecked{false};

} // namespace

void LoadSettings() {
  if (ShowDefaults)
    return;
  for (const TSetting &S : Settings()) {
    if (std::string_view(S.Name) == "LogToEvent")
      LoadLogSettings();
    else if (!IsLogSetting(S))
      LoadOne(S);
  }
  if (std::string Error = RegistryFileError(); !Error.empty())
    throw ERegistryException(Error);
  // Once per process, at the first load of a file that reads: not at every
  // check.
  if (!KeyChecked.exchange(true))
    for (const std::string &Mistake : SettingsKeyMistakes())
      LogSettingsWarning(Mistake);
}

std::string RegistryFileError() {
  HKEY Probe = nullptr;
  const LONG Result = RegOpenKeyEx(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_READ, &Probe);
  if (Result == ERROR_SUCCESS)
    RegCloseKey(Probe);
  if (Result == ERROR_BADDB)
    return "The registry file has an error: " + RegLastFailureReason();
  // Only a file that cannot be read sets a reason; a missing one is empty.
  if (Result == ERROR_ACCESS_DENIED && !RegLastFailureReason().empty())
    return "The registry file cannot be read: " + RegLastFailureReason();
  return "";
}

void WriteSettings(TRegistry &Reg) {
  for (const TSetting &S : Settings())
    if (std::string_view(S.Name) != "ControllerPortNum")
      SaveOne(Reg, S);
}

void WriteSettings(TRegistry &Reg, const std::vector<std::string> &Names) {
  for (const TSetting &S : Settings())
    if (std::string_view(S.Name) != "ControllerPortNum" &&
        std::any_of(Names.begin(), Names.end(),
                    [&](const std::string &Name) { return SameRegName(S.Name, Name); }))
      SaveOne(Reg, S);
}

std::string SettingNameOf(const void *Variable) {
  for (const TSetting &S : Settings())
    if (std::visit([](auto *V) -> const void * { return V; }, S.Variable) == Variable)
      return S.Name;
  return "";
}

void SaveSettings() {
  if (ShowDefaults)
    return;
  TRegistry Reg(KEY_ALL_ACCESS);
  Reg.SetRootKey(HKEY_LOCAL_MACHINE);
  Reg.OpenKey(SettingsKey, true);
  WriteSettings(Reg);
  Reg.FlushKey(); // the values reach the file here, or this raises
  Reg.CloseKey();
}

// --- Log --------------------------------------------------------------------

TLogLevel LogLevelOf(uint32_t EventType) {
  switch (EventType) {
  case EVENTLOG_ERROR_TYPE:
    return 3;
  case EVENTLOG_WARNING_TYPE:
    return 2;
  case EVENTLOG_INFORMATION_TYPE:
    return 1;
  case DebugEventType:
    return 0;
  default:
    return LogLevelNone;
  }
}

namespace {

std::atomic<TEventLogSink> EventLogSink{nullptr};
std::atomic<bool> ErrorsToStderr{false};
std::atomic<bool> SettingsWarningsToStderr{false};

// The event-log entries (settings warnings, the report of a log file that
// cannot be written) logged while no event-log sink was set, for the next
// sink. HeldLock also orders an entry's "no sink yet" against a sink being
// set, so that none is held after the sink took the others.
struct THeldEntry {
  std::string Msg;
  uint32_t EventType;
};
std::mutex HeldLock;
std::vector<THeldEntry> HeldEntries;

// The log file whose failure was reported last, while it keeps failing:
// its failure is reported once, and again only after a line reached it (or
// another file) or when the log is another file.
std::mutex LogFailureLock;
std::string FailingLog;
std::atomic<bool> LogFailing{false};

// One line to stderr, whole (the writer keeps lines of several threads
// apart). A reader of stderr that stalled or went (a log collector behind a
// pipe) costs one short wait, and never the process.
void WriteToStderr(const std::string &Msg) {
  static TStreamWriter Stderr(STDERR_FILENO, std::chrono::seconds(1));
  Stderr.Write("BRVServ: " + Msg + "\n");
}

// The thresholds' tests: whether a line of Level goes to the event log, to
// the file.
bool ReachesEventLog(TLogLevel Level) {
  return !IsWin9x() && Level >= LogToEvent;
}
bool ReachesFile(TLogLevel Level) {
  return Level >= LogToFile;
}
bool ReachesStderr(uint32_t EventType) {
  return EventType == EVENTLOG_ERROR_TYPE && ErrorsToStderr;
}

void ToEventLog(const std::string &Msg, uint32_t EventType, int32_t EventID) {
  if (ReachesEventLog(LogLevelOf(EventType)))
    if (const TEventLogSink Sink = EventLogSink.load())
      Sink(Msg, EventType, EventID);
}

// To the sink now, or held for the next one while there is none.
void ToEventLogOrHold(const std::string &Msg, uint32_t EventType) {
  {
    std::lock_guard Guard(HeldLock);
    if (EventLogSink.load() == nullptr) {
      HeldEntries.push_back({Msg, EventType});
      return;
    }
  }
  ToEventLog(Msg, EventType, 0);
}

// Why FileName could not be opened or written, from the errno value Error.
std::string LogFailureReason(const std::string &FileName, int Error) {
  struct stat St {};
  if (Error == ENXIO && ::stat(FileName.c_str(), &St) == 0 && S_ISFIFO(St.st_mode))
    return "no process reads the named pipe";
  return std::strerror(Error);
}

// The lines themselves are lost; the person or service manager that started
// the program learns once which file failed and why: on stderr where a
// person or a script reads it, and in the event log.
void ReportLogFailure(const std::string &FileName, int Error) {
  {
    std::lock_guard Guard(LogFailureLock);
    if (LogFailing && FailingLog == FileName)
      return;
    FailingLog = FileName;
    LogFailing = true;
  }
  const std::string Msg = "The log file \"" + EscapeControls(FileName) +
                          "\" cannot be written: " + LogFailureReason(FileName, Error) + ".";
  if (ErrorsToStderr || SettingsWarningsToStderr)
    WriteToStderr(Msg);
  ToEventLogOrHold(Msg, EVENTLOG_ERROR_TYPE);
}

// A line that reached the log ends a failure: the next one is reported anew.
void NoteLogWritten() {
  if (LogFailing) {
    std::lock_guard Guard(LogFailureLock);
    FailingLog.clear();
    LogFailing = false;
  }
}

void ToLogFile(const std::string &Msg, uint32_t EventType) {
  const TLogLevel Level = LogLevelOf(EventType);
  if (!ReachesFile(Level))
    return;
  // A stored empty file name leaves the line to the default log file.
  std::string FileName = LogFileName.Get();
  if (FileName.empty())
    FileName = DefaultLogFile.Get();
  // One write with O_APPEND puts the line at the end of the file as it is
  // at that moment (a log rotated by rename or by truncation goes on), and
  // the lock keeps writers of other processes from interleaving with it.
  // Lines carry server names and URLs with their credentials: a new file is
  // for its owner only; an existing one keeps its mode.
  switch (AppendWithoutWaiting(FileName, FormatLogLine(Level, LocalNow(), Msg))) {
  case TAppendResult::Written:
    NoteLogWritten();
    break;
  case TAppendResult::Failed:
    ReportLogFailure(FileName, errno);
    break;
  case TAppendResult::Lost: // a full pipe: that line only
    break;
  }
}

} // namespace

void SetEventLogSink(TEventLogSink Sink) {
  std::vector<THeldEntry> Held;
  {
    std::lock_guard Guard(HeldLock);
    EventLogSink = Sink;
    if (Sink != nullptr)
      Held.swap(HeldEntries);
  }
  for (const THeldEntry &Entry : Held)
    ToEventLog(Entry.Msg, Entry.EventType, 0);
}

void SetErrorsToStderr(bool On) {
  ErrorsToStderr = On;
}

void SetSettingsWarningsToStderr(bool On) {
  SettingsWarningsToStderr = On;
}

std::string FormatLogLine(TLogLevel Level, const std::tm &Time, const std::string &Msg) {
  return fmt::format("{}:  {}:  {}\r\n", Level, DateTimeToStr(Time), Msg);
}

bool LogReaches(uint32_t EventType) {
  if (LogFileName.empty())
    LoadLogSettings();
  const TLogLevel Level = LogLevelOf(EventType);
  return ReachesEventLog(Level) || ReachesFile(Level) || ReachesStderr(EventType);
}

void LogIt(const std::string &Msg, uint32_t EventType, int32_t EventID) {
  if (LogFileName.empty())
    LoadLogSettings();
  ToEventLog(Msg, EventType, EventID);
  LogBesideEventLog(Msg, EventType);
}

void LogBesideEventLog(const std::string &Msg, uint32_t EventType) {
  if (LogFileName.empty())
    LoadLogSettings();
  ToLogFile(Msg, EventType);
  if (ReachesStderr(EventType))
    WriteToStderr(Msg);
}

void LogSettingsWarning(const std::string &Msg) {
  if (LogFileName.empty())
    LoadLogSettings();
  ToEventLogOrHold(Msg, EVENTLOG_WARNING_TYPE);
  ToLogFile(Msg, EVENTLOG_WARNING_TYPE);
  if (SettingsWarningsToStderr)
    WriteToStderr(Msg);
}

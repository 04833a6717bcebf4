// The settings: defaults, loading with its fallbacks, saving, the router type
// in both forms, and reads on other threads during a reload.
#include "SettingsFixture.h"

#include "support/FileSizeLimit.h"

#include <atomic>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <variant>

namespace {

using TVariable = std::variant<std::atomic<bool> *, std::atomic<int32_t> *,
                               std::atomic<TLogLevel> *, TStringSetting *>;

std::string ValueOf(const TVariable &Variable) {
  return std::visit(
      [](auto *V) -> std::string {
        using T = std::remove_pointer_t<decltype(V)>;
        if constexpr (std::is_same_v<T, TStringSetting>)
          return V->Get();
        else if constexpr (std::is_same_v<T, std::atomic<bool>>)
          return V->load() ? "True" : "False";
        else
          return std::to_string(static_cast<int32_t>(V->load()));
      },
      Variable);
}

// Gives a setting a value unlike its default; Seed tells settings apart.
void Scramble(const TVariable &Variable, int Seed) {
  std::visit(
      [Seed](auto *V) {
        using T = std::remove_pointer_t<decltype(V)>;
        if constexpr (std::is_same_v<T, TStringSetting>)
          *V = "changed \"" + std::to_string(Seed) + "\" \\ \r\n end";
        else if constexpr (std::is_same_v<T, std::atomic<bool>>)
          *V = !V->load();
        else if constexpr (std::is_same_v<T, std::atomic<TLogLevel>>)
          *V = static_cast<TLogLevel>(V->load() == 0 ? 3 : 0);
        else
          *V = 1000 + Seed;
      },
      Variable);
}

const std::string Template = "<html>\r\n"
                             "<head><title>My Server</title></head>\r\n"
                             "<body>\r\n"
                             "<p>Here are the addresses as discovered by \"Brisvane\":</p>\r\n"
                             "<p>Read from NIC: <a href=\"http://%ipaddress_3%\">"
                             "http://%ipaddress_3%</a></p>\r\n"
                             "<p>Read from router: <a href=\"http://%ipaddress_r%\">"
                             "http://%ipaddress_r%</a></p>\r\n"
                             "<p>Read externally: <a href=\"http://%ipaddress_e%\">"
                             "http://%ipaddress_e%</a></p>\r\n"
                             "<p>Last change: %DateTimeStamp%</p>\r\n"
                             "</body>\r\n"
                             "</html>";

struct TCatalogue {
  const char *Name;
  TVariable Variable;
  std::string Default;
};

// Every setting with its default, in the order of loading and saving.
std::vector<TCatalogue> Catalogue() {
  return {
      {"DoMail", &DoMail, "True"},
      {"DoHTMLMail", &DoHTMLMail, "True"},
      {"Mail_Server", &Mail_Server, "mail.example.com"},
      {"Mail_FromName", &Mail_FromName, "BRV Service"},
      {"Mail_FromAddr", &Mail_FromAddr, "me@example.com"},
      {"Mail_ToAddr", &Mail_ToAddr, "\"\"\"My Name\"\" <me@example.com>\""},
      {"Mail_SubjField", &Mail_SubjField, "Notification of change of IP address"},
      {"Mail_Authenticate", &Mail_Authenticate, "False"},
      {"Mail_UserID", &Mail_UserID, ""},
      {"Mail_Password", &Mail_Password, ""},
      {"Mail_PortNum", &Mail_PortNum, "25"},
      {"POP3_Authenticate", &POP3_Authenticate, "False"},
      {"POP3_Server", &POP3_Server, ""},
      {"POP3_PortNum", &POP3_PortNum, "110"},
      {"POP3_UserID", &POP3_UserID, ""},
      {"POP3_Password", &POP3_Password, ""},
      {"MailBodyText", &MailBodyText, Template},
      {"DoFTP", &DoFTP, "False"},
      {"DoPassiveFTP", &DoPassiveFTP, "False"},
      {"FTP_Server", &FTP_Server, "ftp.example.com"},
      {"FTP_DestDirName", &FTP_DestDirName, ""},
      {"FTP_DestFileName", &FTP_DestFileName, "myaddress.htm"},
      {"FTP_UserName", &FTP_UserName, "anonymous"},
      {"FTP_Pwd", &FTP_Pwd, "me@example.com"},
      {"FTP_HTMLTemplate", &FTP_HTMLTemplate, Template},
      {"FTP_PortNum", &FTP_PortNum, "21"},
      {"DoFP", &DoFP, "False"},
      {"FP_WebFileName", &FP_WebFileName, "www.example.com/myaddress.htm"},
      {"FP_User", &FP_User, "myaccount"},
      {"FP_Pwd", &FP_Pwd, "WKTserbale"},
      {"FP_HTMLTemplate", &FP_HTMLTemplate, Template},
      {"DoHTTP", &DoHTTP, "False"},
      {"HttpMethod", &HttpMethod, "Get"},
      {"HttpURL", &HttpURL, "http://www.example.com/ipaddr.asp"},
      {"HttpParameters", &HttpParameters,
       "Address1=%ipaddress_3%&Address2=%ipaddress_r%&Address3=%ipaddress_e%"},
      {"DoCommand", &DoCommand, "False"},
      {"CommandString", &CommandString,
       "\"C:\\Program Files\\MyProg\\MyProg.exe\" %ipaddress_3% %ipaddress_r% %ipaddress_e%"},
      {"CommandTime", &CommandTime, "300"},
      {"ChkIPDelay", &ChkIPDelay, "3600"},
      {"DoForceUpdate", &DoForceUpdate, "False"},
      {"LogToEvent", &LogToEvent, "2"},
      {"LogToFile", &LogToFile, "1"},
      {"LogFileName", &LogFileName, DefaultLogFile.Get()},
      {"RouterType", &RouterType, "0"},
      {"RouterURL", &RouterURL, "http://192.168.1.1/Status.htm"},
      {"RouterAccount", &RouterAccount, "admin"},
      {"RouterPassword", &RouterPassword, "tovek"},
      {"WANIPConnection", &WANIPConnection, ""},
      {"RediscoverUPnP", &RediscoverUPnP, "False"},
      {"UseFormAuth", &UseFormAuth, "False"},
      {"RouterHttpMethod", &RouterHttpMethod, "Get"},
      {"RouterFormURL", &RouterFormURL, "http://192.168.1.1/cgi-bin/logi"},
      {"RouterFormParam", &RouterFormParam, "yk=@&VQ={wcxhivlf}&qj=pjqok"},
      {"DoExternal", &DoExternal, "False"},
      {"ExternalURL", &ExternalURL, "http://www.example.com/getip.asp"},
      {"ExternalAccount", &ExternalAccount, "admin"},
      {"ExternalPassword", &ExternalPassword, "tovek"},
      {"ExternalPreceding", &ExternalPreceding, "IP address is \""},
      {"ExternalFollowing", &ExternalFollowing, "\""},
      {"ControllerPortNum", &ControllerPortNum, "0"},
  };
}

void ScrambleAll() {
  int Seed = 0;
  for (const TCatalogue &C : Catalogue())
    Scramble(C.Variable, ++Seed);
  RouterType = 16;
}

void ExpectDefaults() {
  for (const TCatalogue &C : Catalogue())
    EXPECT_EQ(ValueOf(C.Variable), C.Default) << C.Name;
}

// The values under a key, in their order.
std::vector<std::string> ValueNames(const char *Key) {
  TRegistry Reg;
  std::vector<std::string> Names;
  if (Reg.OpenKey(Key, false))
    Reg.GetValueNames(Names);
  return Names;
}

using TSettings = TSettingsTest;

TEST_F(TSettings, DefaultsAreTheCatalogue) {
  ScrambleAll();
  SetDefaults();
  ExpectDefaults();
  EXPECT_EQ(Catalogue().size(), 60u);
  EXPECT_EQ(RouterFormURL.Get().size(), 31u);
  // The default log file is the executable's path with ".log" for its extension.
  char Exe[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", Exe, sizeof Exe - 1), 0);
  EXPECT_EQ(DefaultLogFile.Get(), std::string(Exe) + ".log");
  ChangeList.Add("line");
  SetDefaults();
  EXPECT_EQ(ChangeList.Count(), 0);
}

TEST_F(TSettings, ChangeListIsSortedIgnoresCaseAndDropsRepeats) {
  for (const char *Line : {"b line", "A line", "B LINE", "c", "a line"})
    ChangeList.Add(Line);
  EXPECT_EQ(ChangeList.Lines(), (std::vector<std::string>{"A line", "b line", "c"}));
}

TEST_F(TSettings, LoadWithoutStoredValuesGivesEveryDefault) {
  ScrambleAll();
  LoadSettings(); // no registry file at all
  ExpectDefaults();

  PutDword("Unrelated", 1); // the key exists, none of its values is a setting
  ScrambleAll();
  LoadSettings();
  ExpectDefaults();
}

TEST_F(TSettings, SaveThenLoadKeepsEverySettingAndNeverWritesTheRequestPort) {
  ScrambleAll();
  std::vector<std::string> Saved;
  for (const TCatalogue &C : Catalogue())
    Saved.push_back(ValueOf(C.Variable));
  SaveSettings();
  std::vector<std::string> Names = ValueNames(SettingsKey);
  ASSERT_EQ(Names.size(), 59u);
  for (size_t I = 0; I < Names.size(); ++I)
    EXPECT_EQ(Names[I], Catalogue()[I].Name); // written in the order of loading

  SetDefaults();
  LoadSettings();
  for (size_t I = 0; I + 1 < Saved.size(); ++I)
    EXPECT_EQ(ValueOf(Catalogue()[I].Variable), Saved[I]) << Catalogue()[I].Name;
  EXPECT_EQ(ControllerPortNum, 0); // never saved, so still the default
}

TEST_F(TSettings, RequestPortStoredByHandIsReadAndSurvivesSaves) {
  PutDword("ControllerPortNum", 8080);
  LoadSettings();
  EXPECT_EQ(ControllerPortNum, 8080);
  ControllerPortNum = 1;
  SaveSettings();
  SaveSettings();
  EXPECT_EQ(RegReadInteger(HKEY_LOCAL_MACHINE, SettingsKey, "ControllerPortNum", 0), 8080);
  EXPECT_EQ(ValueNames(SettingsKey).size(), 60u);
}

TEST_F(TSettings, ShowDefaultsNeitherLoadsNorSaves) {
  ScrambleAll();
  SaveSettings();
  const std::string Stored = StoreText();
  struct TCase {
    std::vector<const char *> Args;
    bool Show;
  };
  const TCase Cases[] = {
      {{"BRVServ", "/ShowDefaults"}, true},
      {{"BRVServ", "-showDEFAULTS"}, true},
      {{"BRVServ", "/config", "-ShowDefaults"}, true},
      {{"BRVServ", "ShowDefaults"}, false},
      {{"BRVServ"}, false},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.Args.back());
    ScrambleAll();
    InitSettings(static_cast<int>(C.Args.size()), C.Args.data());
    EXPECT_EQ(ShowDefaults, C.Show);
    if (C.Show) {
      ExpectDefaults();
      SaveSettings();
      EXPECT_EQ(StoreText(), Stored);
    } else {
      EXPECT_EQ(RouterType, 16);
    }
  }
}

struct TReadCase {
  const char *What;
  const char *Name;
  DWORD Type;
  std::string Bytes;
  TVariable Variable;
  std::string Expected;
};

std::string Dword(int32_t V) {
  return std::string(reinterpret_cast<const char *>(&V), 4);
}

TEST_F(TSettings, EachReadFallsBackToItsDefaultOnAnUnusableValue) {
  const TReadCase Cases[] = {
      {"flag stored as 5", "DoFTP", REG_DWORD, Dword(5), &DoFTP, "True"},
      {"flag stored as 0", "DoMail", REG_DWORD, Dword(0), &DoMail, "False"},
      {"flag stored as text", "DoMail", REG_SZ, std::string("0\0", 2), &DoMail, "True"},
      {"number stored as text of digits", "Mail_PortNum", REG_SZ, std::string("587\0", 4),
       &Mail_PortNum, "25"},
      {"number stored as binary", "Mail_PortNum", REG_BINARY, Dword(587), &Mail_PortNum, "25"},
      {"number", "Mail_PortNum", REG_DWORD, Dword(587), &Mail_PortNum, "587"},
      {"negative number", "CommandTime", REG_DWORD, Dword(-1), &CommandTime, "-1"},
      {"threshold above None", "LogToFile", REG_DWORD, Dword(7), &LogToFile, "4"},
      {"threshold below Debug", "LogToFile", REG_DWORD, Dword(-1), &LogToFile, "4"},
      {"threshold Error", "LogToEvent", REG_DWORD, Dword(3), &LogToEvent, "3"},
      {"expandable text, raw", "Mail_Server", REG_EXPAND_SZ, std::string("%HOST%\0", 7),
       &Mail_Server, "%HOST%"},
      {"empty text", "Mail_FromName", REG_SZ, std::string(1, '\0'), &Mail_FromName, ""},
      {"text stored as a number", "Mail_Server", REG_DWORD, Dword(5), &Mail_Server,
       "mail.example.com"},
      {"text stored as binary", "FTP_Server", REG_BINARY, "ab", &FTP_Server, "ftp.example.com"},
  };
  for (const TReadCase &C : Cases) {
    SCOPED_TRACE(C.What);
    RegDeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE");
    Put(C.Name, C.Type, C.Bytes);
    PutText("ExternalFollowing", "after"); // the last setting: the load went on to the end
    SetDefaults();
    LoadSettings();
    EXPECT_EQ(ValueOf(C.Variable), C.Expected);
    EXPECT_EQ(ExternalFollowing.Get(), "after");
  }
  EXPECT_EQ(RegGetDataType(HKEY_LOCAL_MACHINE, SettingsKey, "Missing"), TRegDataType::rdUnknown);
  EXPECT_EQ(RegGetDataType(HKEY_LOCAL_MACHINE, "\\SOFTWARE\\None", "X"), TRegDataType::rdUnknown);
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, "\\SOFTWARE\\None", "X", "dflt"), "dflt");
  EXPECT_TRUE(RegReadBool(HKEY_LOCAL_MACHINE, "\\SOFTWARE\\None", "X", true));
}

TEST_F(TSettings, SavedFlagIsOneOrZero) {
  PutDword("DoFTP", 5);
  LoadSettings();
  SaveSettings();
  EXPECT_EQ(RegReadInteger(HKEY_LOCAL_MACHINE, SettingsKey, "DoFTP", -1), 1);
  EXPECT_EQ(RegReadInteger(HKEY_LOCAL_MACHINE, SettingsKey, "DoMail", -1), 1);
  EXPECT_EQ(RegReadInteger(HKEY_LOCAL_MACHINE, SettingsKey, "DoHTTP", -1), 0);
}

TEST_F(TSettings, ClampLogLevelKeepsZeroToFour) {
  const std::pair<int32_t, TLogLevel> Cases[] = {{0, 0},  {3, 3},   {4, 4},        {5, 4},
                                                 {-1, 4}, {256, 4}, {INT32_MIN, 4}};
  for (const auto &[In, Out] : Cases)
    EXPECT_EQ(ClampLogLevel(In), Out) << In;
}

TEST_F(TSettings, RouterTypeIsADescriptionInTheRegistryAndAUIDInMemory) {
  const TReadCase Cases[] = {
      {"description", "RouterType", REG_SZ, std::string("UPnP - Universal Plug and Play\0", 31),
       &RouterType, "16"},
      {"description in small letters", "RouterType", REG_SZ, std::string("none\0", 5), &RouterType,
       "0"},
      {"older form: the UID", "RouterType", REG_DWORD, Dword(16), &RouterType, "16"},
      {"older UID that no definition has", "RouterType", REG_DWORD, Dword(12), &RouterType, "0"},
      {"unknown description", "RouterType", REG_SZ, std::string("Gone Model 9\0", 13), &RouterType,
       "0"},
      {"binary", "RouterType", REG_BINARY, Dword(16), &RouterType, "0"},
  };
  for (const TReadCase &C : Cases) {
    SCOPED_TRACE(C.What);
    Put(C.Name, C.Type, C.Bytes);
    RouterType = 5;
    LoadSettings();
    EXPECT_EQ(ValueOf(C.Variable), C.Expected);
    // Saving always stores the description of the UID in memory.
    SaveSettings();
    const TRouterDef *Def = RouterDefs.FindByUID(RouterType);
    ASSERT_NE(Def, nullptr);
    EXPECT_EQ(RegGetDataType(HKEY_LOCAL_MACHINE, SettingsKey, "RouterType"),
              TRegDataType::rdString);
    EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, SettingsKey, "RouterType", ""), Def->Description);
  }
  EXPECT_EQ(RouterUIDOf("upnp - universal plug and play"), 16);
  EXPECT_EQ(RouterUIDOf("no such router"), 0);
}

TEST_F(TSettings, FailedSaveRaisesTheFirstValuesMessage) {
  ASSERT_EQ(mkdir(StoreName().c_str(), 0700), 0); // a store that is a folder
  try {
    SaveSettings();
    ADD_FAILURE() << "no exception";
  } catch (const ERegistryException &E) {
    EXPECT_EQ(std::string(E.what()),
              "Failed to set data for 'DoMail': " + StoreName() + ": Is a directory");
  }
  // An unreadable store loads the defaults, then names itself and the
  // system's reason.
  ScrambleAll();
  try {
    LoadSettings();
    ADD_FAILURE() << "no exception";
  } catch (const ERegistryException &E) {
    EXPECT_EQ(std::string(E.what()),
              "The registry file cannot be read: " + StoreName() + ": Is a directory");
  }
  ExpectDefaults();
}

// Every value is set in memory, but the file cannot take them (the file size
// limit fails the write of the new file, also for root): the save raises with
// the first value's message and the system's reason, the file keeps what it
// held, and a load finds exactly that.
TEST_F(TSettings, SaveThatCannotReachTheFileRaisesTheFirstValuesMessage) {
  PutDword("ChkIPDelay", 77);
  const std::string Before = StoreText();
  DoMail = false;
  ChkIPDelay = 600;
  EXPECT_EQ(RaisedWithinFileSize<ERegistryException>(16, SaveSettings),
            "Failed to set data for 'DoMail': cannot write the registry file " + StoreName() +
                ": File too large");
  EXPECT_EQ(StoreText(), Before);
  ScrambleAll();
  LoadSettings();
  EXPECT_EQ(ChkIPDelay, 77);
  EXPECT_TRUE(DoMail); // the default: the save did not reach the file
}

// A store that does not parse: every setting at its default, and the load
// raises where the error is, so that no check runs on the defaults; the
// start-up keeps the defaults and goes on. Nothing is written over it.
TEST_F(TSettings, MalformedStoreLoadsDefaultsAndRaisesWhereTheErrorIs) {
  std::ofstream(StoreName()) << "Windows Registry Editor Version 5.00\n\n"
                                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tamsorin\\Brisvane]\n"
                                "\"DoFTP\"=dword:1\n"
                                "\"Mail_Server\"=\"a\\b\"\n";
  const std::string Text = StoreText();
  ScrambleAll();
  try {
    LoadSettings();
    ADD_FAILURE() << "no error raised";
  } catch (const ERegistryException &Error) {
    EXPECT_EQ(std::string(Error.what())
                  .rfind("The registry file has an error: " + StoreName() + ":5: ", 0),
              0u)
        << Error.what();
    EXPECT_EQ(Error.what(), RegistryFileError());
  }
  ExpectDefaults();
  EXPECT_THROW(SaveSettings(), ERegistryException);

  ScrambleAll();
  const char *Args[] = {"BRVServ", "/runonce"};
  EXPECT_NO_THROW(InitSettings(2, Args));
  ExpectDefaults();
  EXPECT_EQ(StoreText(), Text);
}

// The first start without a store says so once: it creates the store with
// the empty settings key and starts from the defaults; the next start finds
// it. The line goes to the default log file beside the test executable,
// which other tests may write at the same time: look for this test's own.
TEST_F(TSettings, MissingStoreIsCreatedEmptyAndSaidOnce) {
  ASSERT_EQ(StoreText(), "");
  const char *Args[] = {"BRVServ", "/runonce"};
  auto Said = [&] {
    int N = 0;
    std::ifstream In(DefaultLogFile.Get(), std::ios::binary);
    for (std::string Line; std::getline(In, Line);)
      if (Line.find(std::string("\"").append(StoreName()) + "\"") != std::string::npos) {
        EXPECT_EQ(Line.rfind("1:  ", 0), 0u) << Line;
        EXPECT_NE(Line.find("did not exist: the settings start from their defaults"),
                  std::string::npos)
            << Line;
        ++N;
      }
    return N;
  };
  InitSettings(2, Args);
  ExpectDefaults();
  EXPECT_EQ(Said(), 1);
  EXPECT_TRUE(TRegistry().KeyExists(SettingsKey));
  InitSettings(2, Args);
  EXPECT_EQ(Said(), 1);
}

// A reload while other threads read: every text read is one whole stored
// value, never a mix.
TEST_F(TSettings, ReadsDuringReloadsSeeWholeValues) {
  const std::string A(4000, 'a'), B(3000, 'b');
  std::atomic<bool> Done{false};
  std::atomic<int> Torn{0};
  PutText("Mail_Server", A);
  PutText("MailBodyText", A);
  LoadSettings();
  std::vector<std::thread> Readers;
  for (int T = 0; T < 3; ++T)
    Readers.emplace_back([&] {
      while (!Done) {
        for (TStringSetting *S : {&Mail_Server, &MailBodyText}) {
          std::string V = S->Get();
          if (V != A && V != B)
            ++Torn;
        }
      }
    });
  for (int I = 0; I < 60; ++I) {
    const std::string &Next = I % 2 == 0 ? B : A;
    PutText("Mail_Server", Next);
    PutText("MailBodyText", Next);
    LoadSettings();
  }
  Done = true;
  for (std::thread &R : Readers)
    R.join();
  EXPECT_EQ(Torn, 0);
}

} // namespace

namespace {

// The type and data of every value of a key, by name.
std::map<std::string, std::pair<DWORD, std::string>> ValuesOf(const char *Key) {
  std::map<std::string, std::pair<DWORD, std::string>> Out;
  HKEY Open = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, Key + 1, 0, KEY_READ, &Open) != ERROR_SUCCESS)
    return Out;
  for (DWORD I = 0;; ++I) {
    char Name[256];
    BYTE Data[4096];
    DWORD NameSize = sizeof Name, Type = 0, DataSize = sizeof Data;
    if (RegEnumValue(Open, I, Name, &NameSize, nullptr, &Type, Data, &DataSize) != ERROR_SUCCESS)
      break;
    Out[Name] = {Type, std::string(reinterpret_cast<char *>(Data), DataSize)};
  }
  RegCloseKey(Open);
  return Out;
}

// The example registry file of the repository, loaded by the real loader:
// it parses, sets all 60 settings, each in the type that the loader takes
// (a save writes every one back unchanged), and leaves every card watched.
TEST_F(TSettings, ExampleRegistryFileLoadsEverySetting) {
  WriteStore(ReadWholeFile(BRV_TEST_PEERS_DIR "/../../examples/registry.reg"));
  ASSERT_EQ(RegistryFileError(), "");
  const auto Example = ValuesOf(SettingsKey);
  ASSERT_EQ(Example.size(), 60u);
  ScrambleAll();
  ASSERT_NO_THROW(LoadSettings());
  EXPECT_EQ(LogFileName.Get(), "/var/log/brisvane.log");
  EXPECT_EQ(Mail_SubjField.Get(), "New address %ipaddress_2%");
  EXPECT_EQ(ChkIPDelay, 3600);
  EXPECT_EQ(RouterType, 0);
  SaveSettings();
  EXPECT_EQ(ValuesOf(SettingsKey), Example);
  // The watch flags' key is there and empty: every card is watched.
  EXPECT_TRUE(TRegistry().KeyExists(std::string(SettingsKey) + "\\MonitorIPs"));
  EXPECT_TRUE(ValuesOf("\\SOFTWARE\\Tamsorin\\Brisvane\\MonitorIPs").empty());
}

// A settings key without values is a mistake only when another key holds
// what looks meant for it: a value named like a setting, or a path a letter
// or two off. The key of the first start, the records of the settings
// key's subkeys and the program's own keys (service record, event source)
// give no word; the nearest of several look-alikes is named. Values under
// the settings key are looked at one by one.
TEST_F(TSettings, SettingsKeyMistakesNameAKeyOnlyWhenOneLooksMeantForIt) {
  const std::string Head = "Windows Registry Editor Version 5.00\r\n\r\n";
  const std::string Settings = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tamsorin\\Brisvane]\r\n";
  const std::string Records = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tamsorin\\Brisvane\\MonitorIPs]\r\n"
                              "\"3\"=dword:00000000\r\n"
                              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tamsorin\\Brisvane\\SavedIPs]\r\n"
                              "\"3\"=dword:0100007f\r\n";
  const std::string Installed =
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\BRVService]\r\n"
      "\"ImagePath\"=\"/usr/lib/brisvane/BRVServ\"\r\n"
      "\"DisplayName\"=\"Brisvane\"\r\n"
      "\"Description\"=\"Posts IP address changes\"\r\n"
      "\"Type\"=dword:00000010\r\n"
      "\"Start\"=dword:00000002\r\n"
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\"
      "BRVService]\r\n"
      "\"EventMessageFile\"=\"/usr/lib/brisvane/BRVServ\"\r\n"
      "\"TypesSupported\"=dword:00000007\r\n";
  const std::string Empty = "The registry file \"" + StoreName() +
                            "\" holds no value under the key "
                            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tamsorin\\Brisvane: every setting "
                            "has its default. The nearest key that holds values is "
                            "HKEY_LOCAL_MACHINE\\";
  const struct {
    const char *Name;
    std::string Text; // after the first line; none: no file
    std::vector<std::string> Mistakes;
  } Cases[] = {
      {"no file", "", {}},
      {"the first start's empty key", Settings, {}},
      {"the records only", Settings + Records, {}},
      {"installed on the defaults", Settings + Records + Installed, {}},
      {"a letter left out of the key",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tamsorin\\Brisvan]\r\n\"DoMail\"=dword:00000000\r\n" +
           Installed,
       {Empty + "SOFTWARE\\Tamsorin\\Brisvan."}},
      {"a slip in the key, no value a setting",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tamsorn\\Brisvane]\r\n\"Colour\"=dword:00000003\r\n",
       {Empty + "SOFTWARE\\Tamsorn\\Brisvane."}},
      {"settings under a far key",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brisvane]\r\n"
       "\"Mail_Server\"=\"mail.example.net\"\r\n",
       {Empty + "SOFTWARE\\Brisvane."}},
      {"the nearer of two look-alikes",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brisvane]\r\n\"DoMail\"=dword:00000000\r\n"
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tamsorin\\Brisvanee]\r\n\"DoMail\"=dword:00000000\r\n" +
           Settings + Records,
       {Empty + "SOFTWARE\\Tamsorin\\Brisvanee."}},
      {"a far key without settings",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n"
       "\"Colour\"=dword:00000003\r\n",
       {}},
      {"a key with values beside a look-alike",
       Settings + "\"DoMail\"=dword:00000000\r\n"
                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tamsorin\\Brisvan]\r\n"
                  "\"DoMail\"=dword:00000000\r\n",
       {}},
      {"the example file", ReadWholeFile(BRV_TEST_PEERS_DIR "/../../examples/registry.reg"), {}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::remove(StoreName().c_str());
    if (!Case.Text.empty())
      WriteStore(Case.Text.rfind("Windows", 0) == 0 ? Case.Text : Head + Case.Text);
    EXPECT_EQ(SettingsKeyMistakes(), Case.Mistakes);
  }
}

} // namespace

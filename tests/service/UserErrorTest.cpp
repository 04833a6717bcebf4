// A user's mistakes as the real executable meets them: errors of the
// foreground runs on the terminal, a registry file that cannot be read, hand
// edits of the settings key that no setting reads (in the log and on the
// terminal), and commands that reached a running /runit.
#include "service/BrvServFixture.h"

#include "service/BRVUtil.h"

#include "support/SyslogReceiver.h"
#include "support/WaitUntil.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fmt/format.h>
#include <net/if.h>
#include <optional>
#include <regex>
#include <sys/stat.h>
#include <thread>

using namespace brvserv;

namespace {

const std::string FirstCheck = "should be checking IP's - Recheck";
const std::string CommandFailed = "Running command with new IPs *** Failed ***.";
// The program that the command line names follows the system's text.
std::string NoProgram(const TTempDir &Dir) {
  return "CreateProcess failed: The system cannot find the file specified. (0x2): \"" +
         Dir.File("no-such-program") + "\"";
}

class UserErrorTest : public TBrvServTest {
protected:
  // Every check notifies through a command that cannot start.
  void FailEveryCheck() {
    SetInt("DoForceUpdate", 1);
    SetInt("DoCommand", 1);
    SetString("CommandString", Dir.File("no-such-program"));
  }

  // Runs a copy of the executable in the test's folder, so that its default
  // log file (used when the settings cannot be read) is the test's too.
  std::string UseOwnCopy() {
    Exe = CopyProgram(Dir.Path());
    return Dir.File("BRVServ.log");
  }

  std::string Store() const { return Dir.File("registry.reg"); }
};

// /runonce and /runit write every error line to stderr as well; the service
// (here the hidden run of Windows 9x) keeps them to its log.
TEST_F(UserErrorTest, ErrorLinesReachTheTerminalInTheForegroundRunsOnly) {
  FailEveryCheck();
  const std::string Expected = "BRVServ: " + NoProgram(Dir) + "\nBRVServ: " + CommandFailed + "\n";

  const TRunResult Once = Run({"/runonce"});
  EXPECT_EQ(Once.ExitCode, 1);
  EXPECT_EQ(Once.Out, "");
  EXPECT_EQ(Once.Err, Expected);

  auto RunIt = Start({"/runit"});
  ASSERT_TRUE(WaitForLog(CommandFailed, 2)) << RunIt->Err();
  Run({"/stop", "/silent"});
  EXPECT_EQ(RunIt->Wait(), 0);
  EXPECT_EQ(RunIt->Err(), Expected);

  TScopedEnv Platform{"BRV_PLATFORM", "9x"};
  auto Hidden = Start({});
  ASSERT_TRUE(WaitForLog(CommandFailed, 3)) << Hidden->Err();
  Run({"/stop", "/silent"});
  EXPECT_EQ(Hidden->Wait(), 0);
  EXPECT_EQ(Hidden->Err(), "");
}

// A registry file that cannot be read is named with the system's reason, on
// the terminal and in the log; the check fails, and the file is neither
// written nor replaced. A folder in its place fails for root too; a file of
// root's read by the user nobody is refused.
TEST_F(UserErrorTest, UnreadableRegistryFileIsNamedAndLeftAlone) {
  const std::string Log = UseOwnCopy();
  const std::string Text = ReadWholeFile(Store());
  ASSERT_TRUE(std::filesystem::remove(Store()));
  ASSERT_TRUE(std::filesystem::create_directory(Store()));

  const std::string IsFolder = "The registry file cannot be read: " + Store() + ": Is a directory";
  const TRunResult Once = Run({"/runonce"});
  EXPECT_EQ(Once.ExitCode, 1);
  // On the defaults the error goes to the event log too, which the test
  // leaves missing: its loss is said last.
  EXPECT_EQ(Once.Err, "BRVServ: CompareIPs error \"" + IsFolder +
                          "\".\n"
                          "BRVServ: 1 entry for the system log was lost.\n");
  EXPECT_TRUE(std::filesystem::is_directory(Store()));
  EXPECT_TRUE(std::filesystem::is_empty(Store()));
  int Errors = 0;
  for (const auto &Entry : ReadLogEntries(Log))
    Errors += Entry.Level == 3 && Entry.Message == "CompareIPs error \"" + IsFolder + "\".";
  EXPECT_EQ(Errors, 1);
  const TRunResult Recheck = Run({"/recheck"});
  EXPECT_EQ(Recheck.ExitCode, 1);
  EXPECT_EQ(Recheck.Err, IsFolder + "\n");

  std::filesystem::remove(Store());
  WriteWholeFile(Store(), Text);
  ASSERT_EQ(chmod(Store().c_str(), 0600), 0);
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "needs root and setpriv to run BRVServ as the user nobody";
  // The user's own runtime folder, and a way to the executable.
  const std::string Runtime = Dir.File("nobody-run");
  ASSERT_TRUE(std::filesystem::create_directory(Runtime));
  ASSERT_EQ(chown(Runtime.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(Runtime.c_str(), 0700), 0);
  ASSERT_EQ(chmod(Dir.Path().c_str(), 0755), 0);
  TScopedEnv NobodyRuntime{"BRV_RUNTIME_DIR", Runtime};
  struct stat Before {};
  ASSERT_EQ(stat(Store().c_str(), &Before), 0);
  const std::string BRVServ = Exe;
  Exe = "/usr/bin/setpriv";
  const TRunResult Denied =
      Run({"--reuid=65534", "--regid=65534", "--clear-groups", BRVServ, "/runonce"});
  EXPECT_EQ(Denied.ExitCode, 1);
  // The log beside the copy, in root's folder, cannot be written by nobody
  // either: that is said first, once.
  EXPECT_EQ(Denied.Err, "BRVServ: The log file \"" + Log +
                            "\" cannot be written: Permission denied.\n"
                            "BRVServ: CompareIPs error \"The registry file cannot be read: " +
                            Store() +
                            ": Permission denied\".\n"
                            "BRVServ: 2 entries for the system log were lost.\n");
  struct stat After {};
  ASSERT_EQ(stat(Store().c_str(), &After), 0);
  EXPECT_EQ(After.st_ino, Before.st_ino);
  EXPECT_EQ(After.st_mtim.tv_nsec, Before.st_mtim.tv_nsec);
  EXPECT_EQ(ReadWholeFile(Store()), Text);
}

const std::string Key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tamsorin\\Brisvane";

// The same lines as the person at the terminal sees them.
std::string OnStderr(const std::vector<std::string> &Lines) {
  std::string Out;
  for (const std::string &Line : Lines)
    Out += "BRVServ: " + Line + "\n";
  return Out;
}

// Values under the settings key that no setting reads, or of a type that
// their setting cannot take, are warned about once each at the first load of
// a process, not at every check, in the log and on stderr; the setting meant
// is named for a near miss.
TEST_F(UserErrorTest, SettingsMistakesAreWarnedOnceAtTheFirstLoad) {
  SetString("Mail_Sever", "mail.example.net");
  SetString("Mail_PortNum", "2525");
  SetInt("Mail_FromName", 1);
  SetInt("Colour", 3);
  const std::vector<std::string> Warnings = {
      "The value \"Mail_Sever\" under " + Key +
          " is not a setting and is ignored; did you mean Mail_Server?",
      "The value \"Mail_PortNum\" under " + Key +
          " should be a dword (\"Mail_PortNum\"=dword:<8 hexadecimal digits>): the setting "
          "keeps its default.",
      "The value \"Mail_FromName\" under " + Key +
          " should be a string (\"Mail_FromName\"=\"text\"): the setting keeps its default.",
      "The value \"Colour\" under " + Key + " is not a setting and is ignored.",
  };

  // Two checks of one /runit; the commands come from this process, which
  // loads no settings (a BRVServ sending them would warn in its turn).
  auto RunIt = Start({"/runit"});
  ASSERT_TRUE(WaitForLog(FirstCheck)) << RunIt->Err();
  EXPECT_TRUE(SendServiceCommand(CommandRecheck, "Recheck", true).RunIt);
  ASSERT_TRUE(WaitForLog(FirstCheck, 2));
  EXPECT_TRUE(SendServiceCommand(CommandStop, "Stop", true).RunIt);
  EXPECT_EQ(RunIt->Wait(), 0);
  EXPECT_EQ(RunIt->Err(), OnStderr(Warnings));
  std::vector<std::string> Got;
  for (const auto &Entry : ReadLogEntries(LogFile()))
    if (Entry.Level == 2 && Entry.Message.rfind("The value ", 0) == 0)
      Got.push_back(Entry.Message);
  EXPECT_EQ(Got, Warnings);
}

// A one-check run names a misspelt setting and a misspelt settings key on
// stderr, and goes on: the check runs, on the defaults where the key is
// lost. Each line reaches the log once.
TEST_F(UserErrorTest, ARunOnceNamesAMisspeltSettingAndAMisspeltKeyOnStderr) {
  SetString("Mail_Sever", "mail.example.net");
  const std::string Setting = "The value \"Mail_Sever\" under " + Key +
                              " is not a setting and is ignored; did you mean Mail_Server?";
  const TRunResult Once = Run({"/runonce"});
  EXPECT_EQ(Once.ExitCode, 0);
  EXPECT_EQ(Once.Out, "");
  EXPECT_EQ(Once.Err, OnStderr({Setting}));
  EXPECT_EQ(Count(Setting), 1);

  // The settings under a key a letter short: every setting has its default,
  // so no card is watched here (the default mail action would go out).
  const std::string Log = UseOwnCopy();
  std::string Text = "Windows Registry Editor Version 5.00\r\n\r\n"
                     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tamsorin\\Brisvan]\r\n"
                     "\"DoMail\"=dword:00000000\r\n\r\n"
                     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tamsorin\\Brisvane\\MonitorIPs]\r\n";
  struct if_nameindex *Cards = if_nameindex();
  ASSERT_NE(Cards, nullptr);
  for (const struct if_nameindex *Card = Cards; Card->if_index != 0; ++Card)
    Text += "\"" + std::to_string(Card->if_index & 0xFFFF) + "\"=dword:00000000\r\n";
  if_freenameindex(Cards);
  WriteWholeFile(Store(), Text);
  const std::string Lost = "The registry file \"" + Store() + "\" holds no value under the key " +
                           Key +
                           ": every setting has its default. The nearest key that holds values "
                           "is HKEY_LOCAL_MACHINE\\SOFTWARE\\Tamsorin\\Brisvan.";
  const TRunResult Defaults = Run({"/runonce"});
  EXPECT_EQ(Defaults.ExitCode, 0);
  EXPECT_EQ(Defaults.Out, "");
  // The warning goes to the missing event log of the test too, on the
  // defaults: its loss is said last.
  EXPECT_EQ(Defaults.Err, OnStderr({Lost, "1 entry for the system log was lost."}));
  int Warnings = 0;
  for (const auto &Entry : ReadLogEntries(Log)) {
    Warnings += Entry.Level == 2;
    EXPECT_TRUE(Entry.Level != 2 || Entry.Message == Lost) << Entry.Message;
    EXPECT_EQ(Entry.Message.find("mail"), std::string::npos) << Entry.Message;
  }
  EXPECT_EQ(Warnings, 1);
}

// A settings key without values is named, on stderr by a command too, only
// when another key holds the settings (its name mistyped); a missing file is
// no mistake, nor the empty key that the first start makes, nor a sound key.
TEST_F(UserErrorTest, AFileWithoutTheSettingsKeyNamesTheKey) {
  const std::string Log = UseOwnCopy();
  WriteWholeFile(Store(), "Windows Registry Editor Version 5.00\r\n\r\n"
                          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tamsorin\\Brisvan]\r\n"
                          "\"DoMail\"=dword:00000000\r\n");
  const std::string Lost = "The registry file \"" + Store() + "\" holds no value under the key " +
                           Key +
                           ": every setting has its default. The nearest key that holds values "
                           "is HKEY_LOCAL_MACHINE\\SOFTWARE\\Tamsorin\\Brisvan.";
  const TRunResult Reset = Run({"/reset", "/silent"});
  EXPECT_EQ(Reset.Err, OnStderr({Lost}));
  EXPECT_EQ(ReadLogEntries(Log), (std::vector<TLogEntry>{{2, Lost}}));

  std::filesystem::remove(Log);
  std::filesystem::remove(Store());
  for (int Start = 1; Start <= 2; ++Start) {
    SCOPED_TRACE(Start);
    const TRunResult Fresh = Run({"/reset", "/silent"});
    EXPECT_EQ(Fresh.Err, "");
    for (const auto &Entry : ReadLogEntries(Log))
      EXPECT_NE(Entry.Level, 2) << Entry.Message;
    ASSERT_TRUE(std::filesystem::exists(Store())); // made with the empty key
  }
  std::filesystem::remove(Log);
  SetInt("DoMail", 0);
  EXPECT_EQ(Run({"/reset", "/silent"}).Err, "");
  EXPECT_EQ(ReadLogEntries(Log), std::vector<TLogEntry>{});
}

// A log file that cannot be written (its folder missing, a FIFO whose
// reader died) holds nothing up: a one-check run does its check and says
// once, on stderr and in the system log, which file failed and why.
TEST_F(UserErrorTest, ALogFileThatCannotBeWrittenIsNamedAndHoldsNothingUp) {
  const std::string Fifo = Dir.File("pipe.log");
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  TSyslogReceiver Receiver;
  TScopedEnv Socket{"BRV_EVENTLOG_SOCKET", Receiver.Path()};
  SetInt("LogToEvent", 3);
  const std::pair<std::string, std::string> Cases[] = {
      {Fifo, "no process reads the named pipe"},
      {Dir.File("missing/brv.log"), "No such file or directory"},
  };
  for (const auto &[Name, Reason] : Cases) {
    SCOPED_TRACE(Name);
    SetString("LogFileName", Name);
    auto Once = Start({"/runonce"});
    EXPECT_EQ(Once->Wait(20000), 0) << "the run waited on its log";
    const std::string Report = "The log file \"" + Name + "\" cannot be written: " + Reason + ".";
    EXPECT_EQ(Once->Err(), OnStderr({Report}));
    std::vector<std::string> Entries;
    while (std::optional<std::string> Entry = Receiver.Poll())
      Entries.push_back(*Entry);
    ASSERT_EQ(Entries.size(), 1u);
    EXPECT_EQ(Entries[0].rfind("<27>", 0), 0u) << Entries[0];
    EXPECT_NE(Entries[0].find("]: " + Report), std::string::npos) << Entries[0];
  }

  // Nor does a FIFO without a reader hold a stop: SIGTERM ends a /runit.
  SetString("LogFileName", Fifo);
  auto RunIt = Start({"/runit"});
  ASSERT_TRUE(WaitUntil([&] {
    return RunIt->Err().find(" cannot be written: ") != std::string::npos;
  })) << RunIt->Err();
  ASSERT_EQ(kill(RunIt->Pid(), SIGTERM), 0);
  EXPECT_EQ(RunIt->Wait(20000), 0) << RunIt->Err();
}

// Thirty misspelt values in the registry file: a burst of settings warnings
// at every start, for a system log of the test's own.
class WarningBurstTest : public UserErrorTest {
protected:
  static constexpr int Mistakes = 30;
  TSyslogReceiver Receiver;
  TScopedEnv Socket{"BRV_EVENTLOG_SOCKET", Receiver.Path()};

  void SetUp() override {
    UserErrorTest::SetUp();
    for (int I = 0; I < Mistakes; ++I)
      SetInt(fmt::format("Misspelt{:02}", I), I);
    SetInt("LogToEvent", 2);
  }
};

// A burst of settings warnings reaches a system log whose reader reads
// slowly but keeps up, whole: none is dropped at its socket's full queue.
TEST_F(WarningBurstTest, ReachesTheSystemLogWhole) {
  std::vector<std::string> Warnings;
  std::thread Reader([&] {
    while (static_cast<int>(Warnings.size()) < Mistakes) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const std::optional<std::string> Entry = Receiver.Receive();
      if (!Entry)
        return;
      if (Entry->find(" is not a setting and is ignored") != std::string::npos)
        Warnings.push_back(*Entry);
    }
  });
  const TRunResult Once = Run({"/runonce"});
  Reader.join();
  EXPECT_EQ(Once.ExitCode, 0);
  ASSERT_EQ(Warnings.size(), static_cast<size_t>(Mistakes));
  for (int I = 0; I < Mistakes; ++I)
    EXPECT_NE(Warnings[I].find(fmt::format("]: The value \"Misspelt{:02}\"", I)), std::string::npos)
        << Warnings[I];
}

// A system log that never reads for a whole one-check run loses the
// warnings past its queue, and no later entry gets through to count them:
// the count is said at the end of the run, in the log file and on stderr.
TEST_F(WarningBurstTest, EntriesLostForTheWholeRunAreCountedAtItsEnd) {
  Receiver.Fill();
  SetInt("LogToFile", 3);
  const TRunResult Once = Run({"/runonce"});
  EXPECT_EQ(Once.ExitCode, 0) << Once.Err;
  std::smatch Count;
  const std::regex Said("BRVServ: ([0-9]+) entries for the system log were lost\\.\n$");
  ASSERT_TRUE(std::regex_search(Once.Err, Count, Said)) << Once.Err;
  EXPECT_GE(std::stoi(Count[1]), Mistakes);
  const std::vector<TLogEntry> Lines = ReadLogEntries(LogFile());
  ASSERT_FALSE(Lines.empty());
  EXPECT_EQ(Lines.back(),
            (TLogEntry{3, Count[1].str() + " entries for the system log were lost."}));
  while (Receiver.Poll()) {
  }
}

// A stop signal while the start's settings warnings wait for room in the
// system log (its reader has stopped reading) ends the run as any stop does,
// once that wait is over: never by the signal's default action. A one-check
// run so stopped has not done its check.
TEST_F(WarningBurstTest, AStopWhileTheyWaitForTheSystemLogEndsTheRunAsAnyStop) {
  for (const auto &[Mode, Status] : {std::pair{"/runit", 0}, std::pair{"/runonce", 1}}) {
    SCOPED_TRACE(Mode);
    Receiver.Fill();
    auto Run = Start({Mode});
    // The warnings are on stderr at once; their way to the system log then
    // waits a second for room.
    ASSERT_TRUE(WaitUntil([&] { return Run->Err().find("\"Misspelt29\"") != std::string::npos; }))
        << Run->Err();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(kill(Run->Pid(), SIGTERM), 0);
    EXPECT_EQ(Run->Wait(20000), Status) << Run->Err();
    while (Receiver.Poll()) {
    }
  }
}

} // namespace

// LogIt: which sink takes which message, the file's line, and many writers at
// once in threads and processes.
#include "SettingsFixture.h"

#include "platform/EventLog.h"
#include "platform/Files.h"
#include "platform/UniqueFd.h"

#include "support/LogFile.h"
#include "support/SyslogReceiver.h"

#include <chrono>
#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// The event-log sink as the service module installs it: one entry of the
// source "BRVService" per message.
void ToEventLog(const std::string &Msg, uint32_t EventType, int32_t EventID) {
  const TEventSourceHandle Source(RegisterEventSource("BRVService"));
  ReportEvent(Source.get(), static_cast<WORD>(EventType), 0, static_cast<DWORD>(EventID), Msg);
}

class TLogItTest : public TSettingsTest {
protected:
  void SetUp() override {
    TSettingsTest::SetUp();
    LogFileName = LogName();
    // Settings warnings that an earlier test's load held for the event log
    // go to a sink that drops them, not to this test's event log.
    SetEventLogSink([](const std::string &, uint32_t, int32_t) {});
    SetEventLogSink(nullptr);
  }
  void TearDown() override {
    SetEventLogSink(nullptr);
    SetErrorsToStderr(false);
    TSettingsTest::TearDown();
  }

  std::string LogName() const { return Dir.File("brv.log"); }

  std::string LogText() const { return ReadWholeFile(LogName()); }

  // The service module's sink, so that entries can reach the event log.
  void StartService() { SetEventLogSink(ToEventLog); }

  TSyslogReceiver Receiver;
  TScopedEnv Socket{"BRV_EVENTLOG_SOCKET", Receiver.Path()};
};

struct TSinkCase {
  TLogLevel ToFile, ToEvent;
  uint32_t EventType;
  int FileLevel;        // -1: no line
  const char *Priority; // syslog priority of the entry; null: no entry
};

TEST_F(TLogItTest, EachSinkTakesLevelsFromItsThresholdOn) {
  StartService();
  const TSinkCase Cases[] = {
      {1, 2, DebugEventType, -1, nullptr},           {1, 2, EVENTLOG_INFORMATION_TYPE, 1, nullptr},
      {1, 2, EVENTLOG_WARNING_TYPE, 2, "<28>"},      {1, 2, EVENTLOG_ERROR_TYPE, 3, "<27>"},
      {4, 4, EVENTLOG_ERROR_TYPE, -1, nullptr},      {0, 0, DebugEventType, 0, "<31>"},
      {3, 0, EVENTLOG_INFORMATION_TYPE, -1, "<30>"}, {3, 4, EVENTLOG_ERROR_TYPE, 3, nullptr},
  };
  int N = 0;
  for (const TSinkCase &C : Cases) {
    const std::string Msg = fmt::format("message {}", ++N);
    SCOPED_TRACE(Msg);
    std::remove(LogName().c_str());
    LogToFile = C.ToFile;
    LogToEvent = C.ToEvent;
    LogIt(Msg, C.EventType);
    std::vector<TLogEntry> Expected;
    if (C.FileLevel >= 0)
      Expected.push_back({C.FileLevel, Msg});
    EXPECT_EQ(ReadLogEntries(LogName()), Expected);
    std::optional<std::string> Entry = Receiver.Poll();
    EXPECT_EQ(Entry.has_value(), C.Priority != nullptr);
    if (Entry && C.Priority) {
      EXPECT_EQ(Entry->rfind(C.Priority, 0), 0u) << *Entry;
      EXPECT_NE(Entry->find(": " + Msg), std::string::npos) << *Entry;
    }
  }
}

TEST_F(TLogItTest, NoEventLogBeforeTheServiceModuleOrOnWindows9x) {
  LogToEvent = 0;
  LogToFile = 0;
  LogIt("before the module", EVENTLOG_ERROR_TYPE);
  EXPECT_FALSE(Receiver.Poll());
  StartService();
  {
    TScopedEnv Platform("BRV_PLATFORM", "9x");
    LogIt("on 9x", EVENTLOG_ERROR_TYPE);
    EXPECT_FALSE(Receiver.Poll());
  }
  LogIt("on NT", EVENTLOG_ERROR_TYPE);
  EXPECT_TRUE(Receiver.Poll());
  EXPECT_EQ(ReadLogEntries(LogName()),
            (std::vector<TLogEntry>{{3, "before the module"}, {3, "on 9x"}, {3, "on NT"}}));
}

// A settings warning logged before the service module exists goes to the
// file at once and is held for the event log: the sink set next gets it,
// once, when LogToEvent then lets warnings through, and the file does not
// get it again. With a sink in place it goes to both at once.
TEST_F(TLogItTest, SettingsWarningsWaitForTheEventLogAndReachTheFileOnce) {
  LogToFile = 1;
  LogToEvent = 2;
  LogSettingsWarning("held one");
  LogSettingsWarning("held two");
  EXPECT_FALSE(Receiver.Poll());
  StartService();
  for (const char *Msg : {"held one", "held two"}) {
    const std::optional<std::string> Entry = Receiver.Poll();
    ASSERT_TRUE(Entry) << Msg;
    EXPECT_EQ(Entry->rfind("<28>", 0), 0u) << *Entry;
    EXPECT_NE(Entry->find(std::string(": ") + Msg), std::string::npos) << *Entry;
  }
  LogSettingsWarning("with the module");
  EXPECT_TRUE(Receiver.Poll());
  SetEventLogSink(nullptr);
  StartService();
  EXPECT_FALSE(Receiver.Poll()); // nothing is handed over twice
  EXPECT_EQ(ReadLogEntries(LogName()),
            (std::vector<TLogEntry>{{2, "held one"}, {2, "held two"}, {2, "with the module"}}));

  // LogToEvent at the time the sink comes decides; a held line that it
  // keeps out is dropped, not kept for a later sink.
  SetEventLogSink(nullptr);
  LogToEvent = 3;
  LogSettingsWarning("kept out");
  StartService();
  LogToEvent = 2;
  SetEventLogSink(nullptr);
  StartService();
  EXPECT_FALSE(Receiver.Poll());
}

TEST_F(TLogItTest, LineIsLevelStampAndMessageEndedByCrLf) {
  std::time_t Before = std::time(nullptr);
  LogIt("hello: world", EVENTLOG_WARNING_TYPE);
  std::time_t After = std::time(nullptr);
  std::set<std::string> Possible;
  for (std::time_t T = Before; T <= After; ++T) {
    std::tm Local{};
    localtime_r(&T, &Local);
    Possible.insert(FormatLogLine(2, Local, "hello: world"));
  }
  EXPECT_EQ(Possible.count(LogText()), 1u) << LogText();
}

TEST_F(TLogItTest, StampLeavesOutTheTimeOnlyAtMidnight) {
  std::tm Time{};
  Time.tm_year = 124;
  Time.tm_mon = 0;
  Time.tm_mday = 2;
  // The tests run in the C locale: short date %x is MM/DD/YY, long time %X
  // is HH:MM:SS.
  EXPECT_EQ(FormatLogLine(1, Time, "m"), "1:  01/02/24:  m\r\n");
  Time.tm_sec = 1;
  EXPECT_EQ(FormatLogLine(0, Time, "m"), "0:  01/02/24 00:00:01:  m\r\n");
  Time.tm_sec = 0;
  Time.tm_hour = 23;
  Time.tm_min = 59;
  EXPECT_EQ(FormatLogLine(3, Time, ""), "3:  01/02/24 23:59:00:  \r\n");
}

TEST_F(TLogItTest, MessageIsWrittenUnchangedAndTheFileAppendedTo) {
  std::ofstream(LogName(), std::ios::binary) << "earlier line\r\n";
  LogIt("first\r\nsecond", EVENTLOG_INFORMATION_TYPE);
  LogIt("third", EVENTLOG_INFORMATION_TYPE);
  const std::string Text = LogText();
  EXPECT_EQ(Text.rfind("earlier line\r\n1:  ", 0), 0u) << Text;
  EXPECT_NE(Text.find(":  first\r\nsecond\r\n1:  "), std::string::npos) << Text;
  EXPECT_EQ(Text.substr(Text.size() - 10), ":  third\r\n");
}

// The lines carry server names and URLs with credentials: a new file is the
// owner's only (whatever the umask), an existing one keeps its mode.
TEST_F(TLogItTest, NewFileIsTheOwnersOnlyAnExistingOneKeepsItsMode) {
  const mode_t Umask = umask(0);
  LogIt("new", EVENTLOG_INFORMATION_TYPE);
  const std::string Kept = Dir.File("kept.log");
  std::ofstream(Kept, std::ios::binary) << "earlier line\r\n";
  chmod(Kept.c_str(), 0640);
  LogFileName = Kept;
  LogIt("appended", EVENTLOG_INFORMATION_TYPE);
  umask(Umask);
  struct stat St {};
  ASSERT_EQ(stat(LogName().c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 07777, 0600u);
  ASSERT_EQ(stat(Kept.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 07777, 0640u);
  EXPECT_NE(ReadWholeFile(Kept).find(":  appended\r\n"), std::string::npos);
}

// Runs LogIt(Msg) on a thread of its own; true when it returned within a
// generous bound. Otherwise Release (which must let LogIt go on) is called,
// LogIt's end awaited, and false returned.
bool LogItReturns(const std::string &Msg, const std::function<void()> &Release) {
  std::future<void> Done =
      std::async(std::launch::async, [Msg] { LogIt(Msg, EVENTLOG_INFORMATION_TYPE); });
  if (Done.wait_for(std::chrono::seconds(5)) == std::future_status::ready)
    return true;
  Release();
  Done.wait();
  return false;
}

// A log file that cannot be written loses its lines, and says so once, on
// stderr and in the event log (held until the service module's sink is
// set), with the system's reason; again only after a line reached a log.
// A FIFO that nothing reads (a log shipper that died) is such a file: the
// line is lost at once instead of waiting for a reader.
TEST_F(TLogItTest, ALogThatCannotBeWrittenIsReportedOnceWithItsReason) {
  const std::string Fifo = Dir.File("pipe.log");
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  const struct {
    std::string Name, Shown, Reason;
  } Cases[] = {
      {Fifo, Fifo, "no process reads the named pipe"},
      {Dir.File("missing/brv.log"), Dir.File("missing/brv.log"), "No such file or directory"},
      {Dir.Path(), Dir.Path(), "Is a directory"},
      {Fifo, Fifo, "no process reads the named pipe"}, // failing anew
      // A name's control characters are shown escaped, on stderr too.
      {Dir.File("red\x1B[31m/brv.log"), Dir.File("red\\x1B[31m/brv.log"),
       "No such file or directory"},
  };
  LogToFile = 1;
  LogToEvent = 2; // the lines themselves go to the file only
  SetErrorsToStderr(true);
  bool First = true;
  for (const auto &[Name, Shown, Reason] : Cases) {
    SCOPED_TRACE(Shown);
    LogFileName = Name;
    testing::internal::CaptureStderr();
    for (const char *Msg : {"lost one", "lost two"})
      EXPECT_TRUE(LogItReturns(Msg, [&] {
        const UniqueFd Reader(::open(Fifo.c_str(), O_RDONLY | O_NONBLOCK));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      })) << "LogIt waited on the log";
    const std::string Report = "The log file \"" + Shown + "\" cannot be written: " + Reason + ".";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "BRVServ: " + Report + "\n");
    if (First)
      StartService(); // the report made before the sink reaches it
    First = false;
    std::optional<std::string> Entry = Receiver.Poll();
    ASSERT_TRUE(Entry);
    EXPECT_EQ(Entry->rfind("<27>", 0), 0u) << *Entry;
    EXPECT_NE(Entry->find("]: " + Report), std::string::npos) << *Entry;
    EXPECT_FALSE(Receiver.Poll());
    // A line that reaches the log ends the failure; the next one is new.
    LogFileName = LogName();
    LogIt("kept", EVENTLOG_INFORMATION_TYPE);
  }
  struct stat St {};
  EXPECT_NE(stat(Dir.File("missing").c_str(), &St), 0);
  EXPECT_EQ(ReadLogEntries(LogName()), std::vector<TLogEntry>(std::size(Cases), {1, "kept"}));
}

// The error lines that the run modes copy to stderr: a pipe there that
// nobody reads any more (a log collector that stalled) costs one short wait,
// not one per line, and one whose reader has gone costs nothing, least of
// all the process (SIGPIPE).
TEST_F(TLogItTest, AStderrThatNobodyReadsHoldsNothingUp) {
  LogToFile = 4;
  LogToEvent = 4;
  SetErrorsToStderr(true);
  int Ends[2];
  ASSERT_EQ(pipe2(Ends, O_CLOEXEC), 0);
  UniqueFd Reader(Ends[0]), Writer(Ends[1]);
  const UniqueFd Saved(dup(STDERR_FILENO));
  ASSERT_TRUE(Saved);
  ASSERT_EQ(dup2(Writer.Get(), STDERR_FILENO), STDERR_FILENO);
  Writer.Reset();
  const std::string Line(200, 'e');
  auto Burst = [&] {
    return std::async(std::launch::async, [&] {
      for (int I = 0; I < 2000; ++I) // far more than the pipe holds
        LogIt(Line, EVENTLOG_ERROR_TYPE);
    });
  };
  std::future<void> Done = Burst();
  const bool Full = Done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  char Buffer[65536];
  EXPECT_EQ(fcntl(Reader.Get(), F_SETFL, O_NONBLOCK), 0);
  while (Done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
    [[maybe_unused]] ssize_t N = read(Reader.Get(), Buffer, sizeof Buffer); // a held burst goes on
  Reader.Reset(); // the reader goes: the writes fail, the process lives on
  const bool Gone = Burst().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  ASSERT_EQ(dup2(Saved.Get(), STDERR_FILENO), STDERR_FILENO);
  EXPECT_TRUE(Full) << "a full stderr pipe held LogIt";
  EXPECT_TRUE(Gone) << "a stderr pipe without a reader held LogIt";
}

// A log that is a pipe with a reader or a character device works; a line
// that a full pipe cannot take at once is lost without waiting, and without
// a report: the log itself works.
TEST_F(TLogItTest, PipesWithAReaderAndCharacterDevicesAreLogs) {
  const std::string Fifo = Dir.File("pipe.log");
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  const UniqueFd Reader(::open(Fifo.c_str(), O_RDONLY | O_NONBLOCK));
  ASSERT_TRUE(Reader);
  SetErrorsToStderr(true);
  testing::internal::CaptureStderr();
  LogFileName = "/dev/null";
  LogIt("to the null device", EVENTLOG_INFORMATION_TYPE);
  LogFileName = Fifo;
  LogIt("through the pipe", EVENTLOG_INFORMATION_TYPE);
  std::string Got;
  ASSERT_TRUE(ReadToEnd(Reader.Get(), Got) || errno == EAGAIN);
  EXPECT_NE(Got.find(":  through the pipe\r\n"), std::string::npos) << Got;

  {
    const UniqueFd Filler(::open(Fifo.c_str(), O_WRONLY | O_NONBLOCK));
    ASSERT_TRUE(Filler);
    const std::string Block(4096, 'f');
    while (::write(Filler.Get(), Block.data(), Block.size()) > 0) {
    }
  }
  EXPECT_TRUE(LogItReturns("into a full pipe", [&] {
    std::string Drained;
    ReadToEnd(Reader.Get(), Drained);
  })) << "LogIt waited for room in the pipe";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Rotation goes on as before: after a rename the next line makes a new file
// (the owner's only), after a truncation it is the file's first.
TEST_F(TLogItTest, RotatedLogGoesOnInTheFileOfItsName) {
  LogIt("first", EVENTLOG_INFORMATION_TYPE);
  ASSERT_EQ(std::rename(LogName().c_str(), Dir.File("brv.log.1").c_str()), 0);
  LogIt("after the rename", EVENTLOG_INFORMATION_TYPE);
  EXPECT_EQ(ReadLogEntries(LogName()), (std::vector<TLogEntry>{{1, "after the rename"}}));
  struct stat St {};
  ASSERT_EQ(stat(LogName().c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 07777, 0600u);
  ASSERT_EQ(truncate(LogName().c_str(), 0), 0);
  LogIt("after the truncation", EVENTLOG_INFORMATION_TYPE);
  EXPECT_EQ(ReadLogEntries(LogName()), (std::vector<TLogEntry>{{1, "after the truncation"}}));
  EXPECT_EQ(ReadLogEntries(Dir.File("brv.log.1")), (std::vector<TLogEntry>{{1, "first"}}));
}

TEST_F(TLogItTest, EmptyFileNameLoadsTheLogSettingsFirst) {
  PutText("LogFileName", Dir.File("stored.log"));
  PutDword("LogToFile", 0);
  LogFileName = "";
  LogToFile = 4;
  LogIt("debug line", DebugEventType);
  EXPECT_EQ(LogToFile, 0);
  EXPECT_EQ(ReadLogEntries(Dir.File("stored.log")), (std::vector<TLogEntry>{{0, "debug line"}}));

  // A stored empty name: every call reloads, and the line goes to the default
  // log file beside the executable.
  const std::string Default = DefaultLogFile.Get();
  PutText("LogFileName", "");
  LogFileName = "";
  const std::string Marker = "empty-name marker " + Dir.Path();
  LogIt(Marker, EVENTLOG_ERROR_TYPE);
  EXPECT_TRUE(LogFileName.empty());
  std::vector<TLogEntry> Entries = ReadLogEntries(Default);
  EXPECT_NE(std::find(Entries.begin(), Entries.end(), TLogEntry{3, Marker}), Entries.end());
}

// Message of writer W's line I, long enough that a torn write would show.
std::string ConcurrentMessage(int W, int I) {
  return fmt::format("writer {} line {} {}", W, I,
                     std::string(static_cast<size_t>(I * 37 % 3000), '.'));
}

void ExpectEveryLineWhole(const std::vector<TLogEntry> &Entries, int Writers, int Lines) {
  std::set<std::string> Seen;
  for (const TLogEntry &E : Entries) {
    int W = -1, I = -1;
    EXPECT_EQ(E.Level, 1);
    EXPECT_EQ(sscanf(E.Message.c_str(), "writer %d line %d", &W, &I), 2) << E.Message;
    EXPECT_EQ(E.Message, ConcurrentMessage(W, I));
    Seen.insert(E.Message);
  }
  EXPECT_EQ(Entries.size(), static_cast<size_t>(Writers * Lines));
  EXPECT_EQ(Seen.size(), static_cast<size_t>(Writers * Lines));
}

TEST_F(TLogItTest, ManyThreadsAndProcessesLoggingAtOnceKeepEveryLineWhole) {
  constexpr int Processes = 3, Threads = 3, Lines = 150;
  std::vector<pid_t> Children;
  for (int P = 0; P < Processes; ++P) {
    pid_t Pid = fork();
    if (Pid == 0) {
      for (int I = 0; I < Lines; ++I)
        LogIt(ConcurrentMessage(P, I), EVENTLOG_INFORMATION_TYPE);
      _exit(0);
    }
    ASSERT_GT(Pid, 0);
    Children.push_back(Pid);
  }
  std::vector<std::thread> Workers;
  for (int T = 0; T < Threads; ++T)
    Workers.emplace_back([T] {
      for (int I = 0; I < Lines; ++I)
        LogIt(ConcurrentMessage(Processes + T, I), EVENTLOG_INFORMATION_TYPE);
    });
  for (std::thread &W : Workers)
    W.join();
  for (pid_t Pid : Children) {
    int Status = 0;
    ASSERT_EQ(waitpid(Pid, &Status, 0), Pid);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
  }
  ExpectEveryLineWhole(ReadLogEntries(LogName()), Processes + Threads, Lines);
}

} // namespace

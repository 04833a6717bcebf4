// The command action against real programs: /bin/sh and small scripts in a
// temporary folder.
#include "notify/ServiceNotify.h"
#include "platform/StopRequest.h"
#include "platform/UniqueFd.h"
#include "platform/WinTypes.h"
#include "sources/ServiceLookups.h"
#include "support/PeerProcess.h"
#include "support/ProcessStat.h"
#include "support/TempDir.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// True once no process with Pid exists any more (neither running nor left
// as a zombie).
bool ProcessIsGone(const std::string &Pid) {
  return !std::filesystem::exists("/proc/" + Pid);
}

class RunCommandTest : public ::testing::Test {
protected:
  void TearDown() override { ClearStopRequest(); }

  bool Run(const std::string &Line, uint32_t WaitTime) {
    ErrText = "previous";
    ExitCode = 77;
    return Service.RunCommand(Line, WaitTime, ErrText, ExitCode);
  }

  TBRVLookups Lookups;
  TBRVNotify Service{Lookups.IdHTTP1};
  TTempDir Dir;
  std::string ErrText;
  int32_t ExitCode = 0;
};

struct TRunCase {
  const char *Line;
  bool Result;
  int32_t ExitCode;
  const char *ErrText;
};

TEST_F(RunCommandTest, ReportsEveryExitCodeAndStartFailure) {
  const TRunCase Cases[] = {
      {"/bin/sh -c \"exit 0\"", true, 0, ""},
      {"/bin/sh -c \"exit 3\"", true, 3, ""},
      {"/bin/sh -c \"exit 255\"", true, 255, ""},
      {"sh -c \"exit 4\"", true, 4, ""}, // a bare name is found along PATH
      // A failed start names the program that the line gives.
      {"brv-no-such-program 1.2.3.4", false, 0,
       "CreateProcess failed: The system cannot find the file specified. (0x2): "
       "\"brv-no-such-program\""},
      {"/brv-no-such-folder/prog 1.2.3.4", false, 0,
       "CreateProcess failed: The system cannot find the path specified. (0x3): "
       "\"/brv-no-such-folder/prog\""},
      {"\"/brv no such/prog\" 1.2.3.4", false, 0,
       "CreateProcess failed: The system cannot find the path specified. (0x3): "
       "\"/brv no such/prog\""},
      {"", false, 0,
       "CreateProcess failed: The system cannot find the file specified. (0x2): \"\""},
  };
  for (const auto &C : Cases) {
    EXPECT_EQ(Run(C.Line, 20000), C.Result) << C.Line;
    EXPECT_EQ(ExitCode, C.ExitCode) << C.Line;
    EXPECT_EQ(ErrText, C.ErrText) << C.Line;
  }
}

TEST_F(RunCommandTest, NotExecutableFileIsRefused) {
  WriteScript(Dir.File("plain"), "exit 0", 0644);
  EXPECT_FALSE(Run(Dir.File("plain"), 20000));
  EXPECT_EQ(ErrText,
            "CreateProcess failed: Access is denied. (0x5): \"" + Dir.File("plain") + "\"");
  EXPECT_EQ(ExitCode, 0);
}

TEST_F(RunCommandTest, QuotedProgramPathWithBlanksGetsItsArguments) {
  std::filesystem::create_directory(Dir.File("my tools"));
  std::string Out = Dir.File("args.txt");
  WriteScript(Dir.File("my tools/notify me"), "printf '%s|' \"$@\" > '" + Out + "'\nexit 6");

  EXPECT_TRUE(
      Run("\"" + Dir.File("my tools/notify me") + "\" 192.0.2.7 \"a b\" 255.255.255.255", 20000));
  EXPECT_EQ(ExitCode, 6);
  EXPECT_EQ(ErrText, "");
  EXPECT_EQ(ReadWholeFile(Out), "192.0.2.7|a b|255.255.255.255|");
}

// Without quotes the system tries the text up to each blank in turn.
TEST_F(RunCommandTest, UnquotedProgramPathWithBlanksIsTriedUpToEachBlank) {
  std::filesystem::create_directory(Dir.File("my tools"));
  std::string Out = Dir.File("args.txt");
  WriteScript(Dir.File("my tools/run"), "printf '%s|' \"$@\" > '" + Out + "'");

  EXPECT_TRUE(Run(Dir.File("my tools/run") + " 192.0.2.7", 20000));
  EXPECT_EQ(ReadWholeFile(Out), "192.0.2.7|");
}

TEST_F(RunCommandTest, OverrunningCommandIsKilled) {
  std::string PidFile = Dir.File("pid");
  EXPECT_FALSE(Run("/bin/sh -c \"echo $$ > '" + PidFile + "'.tmp; mv '" + PidFile + "'.tmp '" +
                       PidFile + "'; exec sleep 60\"",
                   300));
  EXPECT_EQ(ErrText, "Command timed out and had to be killed.");
  EXPECT_EQ(ExitCode, 0);
  // The command may have been killed before it wrote its id; when it wrote
  // one, that process ends and is collected.
  std::string Pid = ReadWholeFile(PidFile);
  if (!Pid.empty()) {
    Pid.pop_back();
    EXPECT_TRUE(WaitUntil([&] { return ProcessIsGone(Pid); })) << Pid;
  }
}

// A stop of the program ends the wait for a command at once: the command is
// killed as one that overran its time, and the action fails with the reason.
TEST_F(RunCommandTest, StopEndsTheWaitAndKillsTheCommand) {
  const std::string PidFile = Dir.File("pid");
  std::thread Stopper([&] {
    WaitUntil([&] { return std::filesystem::exists(PidFile); });
    RequestStop();
  });
  const auto Start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Run("/bin/sh -c \"echo $$ > '" + PidFile + "'.tmp; mv '" + PidFile + "'.tmp '" +
                       PidFile + "'; exec sleep 60\"",
                   120000));
  const auto Took = std::chrono::steady_clock::now() - Start;
  Stopper.join();
  EXPECT_LT(Took, std::chrono::seconds(30));
  EXPECT_EQ(ErrText, "Stopped: the program is ending.  The command had to be killed.");
  EXPECT_EQ(ExitCode, 0);
  std::string Pid = ReadWholeFile(PidFile);
  ASSERT_FALSE(Pid.empty());
  Pid.pop_back();
  EXPECT_TRUE(WaitUntil([&] { return ProcessIsGone(Pid); })) << Pid;
}

// A command that is killed, at its time or at a stop, takes the processes it
// started with it: a script's background child neither runs on nor keeps the
// command's output open (a cron job that runs the program waits for that).
TEST_F(RunCommandTest, AKilledCommandsChildrenEndWithItAndItsOutputCloses) {
  const std::string PidFile = Dir.File("child");
  const std::string Line = "/bin/sh -c \"sleep 30 & echo $! > '" + PidFile + ".tmp'; mv '" +
                           PidFile + ".tmp' '" + PidFile + "'; exec sleep 20\"";
  for (const bool AtStop : {false, true}) {
    SCOPED_TRACE(AtStop ? "at a stop" : "at its time");
    std::filesystem::remove(PidFile);
    int Pipe[2];
    ASSERT_EQ(pipe2(Pipe, O_CLOEXEC), 0);
    UniqueFd Output(Pipe[0]), Input(Pipe[1]);
    std::fflush(stdout);
    UniqueFd Stdout(dup(STDOUT_FILENO));
    ASSERT_TRUE(Stdout);
    ASSERT_EQ(dup2(Input.Get(), STDOUT_FILENO), STDOUT_FILENO);
    Input.Reset();
    std::thread Stopper([&] {
      if (AtStop && WaitUntil([&] { return std::filesystem::exists(PidFile); }))
        RequestStop();
    });
    // At its time: long enough for the script to have started its child.
    const bool Result = Run(Line, AtStop ? 120000 : 2000);
    Stopper.join();
    dup2(Stdout.Get(), STDOUT_FILENO);
    ClearStopRequest();
    EXPECT_FALSE(Result);
    EXPECT_EQ(ErrText, AtStop ? "Stopped: the program is ending.  The command had to be killed."
                              : "Command timed out and had to be killed.");

    // The child held the output's write end: it closes once the child is gone.
    pollfd Poll{Output.Get(), POLLIN, 0};
    char Byte;
    EXPECT_TRUE(poll(&Poll, 1, 5000) == 1 && read(Output.Get(), &Byte, 1) == 0)
        << "the output is still open";
    std::string Pid = ReadWholeFile(PidFile);
    ASSERT_FALSE(Pid.empty());
    Pid.pop_back();
    EXPECT_TRUE(WaitUntil([&] {
      const std::vector<std::string> Stat = ProcessStatFields(std::stoi(Pid));
      return Stat.empty() || Stat[0] == "Z";
    })) << Pid;
  }
}

// A started command gets the standard three descriptors only: the program's
// sockets and pipes stay its own, close-on-exec or not.
TEST_F(RunCommandTest, CommandGetsOnlyTheStandardDescriptors) {
  int Pair[2], Pipe[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, Pair), 0);
  UniqueFd PairA(Pair[0]), PairB(Pair[1]);
  ASSERT_EQ(pipe(Pipe), 0);
  UniqueFd PipeIn(Pipe[0]), PipeOut(Pipe[1]);
  UniqueFd Tcp(socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_TRUE(Tcp);

  const std::string Out = Dir.File("fds");
  ASSERT_TRUE(Run("/bin/sh -c \"ls /proc/self/fd > '" + Out + "'\"", 20000)) << ErrText;
  // 3 is the listing's own: the folder that ls reads.
  EXPECT_EQ(ReadWholeFile(Out), "0\n1\n2\n3\n");
}

TEST_F(RunCommandTest, NoWaitReturnsAtOnceAndTheCommandIsCollected) {
  std::string Go = Dir.File("go"), PidFile = Dir.File("pid");
  // The command waits for the test's go-ahead, so it is certainly still
  // running when the action returns.
  WriteScript(Dir.File("later"), "while [ ! -e '" + Go + "' ]; do sleep 0.01; done\necho $$ > '" +
                                     PidFile + ".tmp'\nmv '" + PidFile + ".tmp' '" + PidFile +
                                     "'\nexit 9");

  EXPECT_TRUE(Run(Dir.File("later"), 0));
  EXPECT_EQ(ExitCode, 0);
  EXPECT_EQ(ErrText, "");

  std::ofstream(Go).put('x');
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(PidFile); }));
  std::string Pid = ReadWholeFile(PidFile);
  Pid.pop_back();
  EXPECT_TRUE(WaitUntil([&] { return ProcessIsGone(Pid); })) << Pid;
}

TEST_F(RunCommandTest, CommandEndedBySignalRaisesRangeError) {
  for (const char *Signal : {"SEGV", "KILL", "TERM"}) {
    std::string Line = std::string("/bin/sh -c \"kill -") + Signal + " $$\"";
    std::string Message;
    try {
      Run(Line, 20000);
    } catch (const ERangeError &E) {
      Message = E.what();
    }
    EXPECT_EQ(Message, "Range check error") << Signal;
  }
}

} // namespace

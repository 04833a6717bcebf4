/*
 * Tests the Windows-style process calls of the platform layer on real POSIX programs.
 * SplitCommandLine is checked against a table of command lines. CreateProcess, waits, exit codes
 * and TerminateProcess are driven through the Start helper, which returns the process handle or
 * reports the last error. A death by a signal is expected as 0xC0000000 ORed with the signal
 * number. The RealPrograms fixture gives each test a temporary folder. Its ReceivedArgs runs the
 * test executable in its args mode, then reads back the arguments that the child wrote to a file.
 */
#include "platform/Process.h"
#include "PlatformTestUtil.h"
#include "platform/Events.h"
#include "platform/Paths.h"
#include "platform/SysError.h"
#include "support/PeerProcess.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/stat.h>

namespace {

using Args = std::vector<std::string>;

// One row of the split table: a command line and the argument vector it must give; an empty or
// blank-only line gives no arguments.
struct TSplitCase {
  const char *Line;
  Args Expected;
};

TEST(CommandLine, SplitByTheWindowsRules) {
  // After the program name a quote toggles quoting, "" inside quotes gives one quote, and an
  // unclosed quote runs to the end. Backslashes count only before a quote: two and a quote give
  // one backslash and a toggle (p a\\"b c" gives a\b c), while three give a backslash and a
  // literal quote.
  const TSplitCase Cases[] = {
      {"", {}},
      {"   ", {}},
      {"prog", {"prog"}},
      {"  prog  a   b  ", {"prog", "a", "b"}},
      {"prog\ta\t\tb", {"prog", "a", "b"}},
      {"\"C:\\Program Files\\x.exe\" 1.2.3.4", {"C:\\Program Files\\x.exe", "1.2.3.4"}},
      {"\"/opt/my tools/run\" \"two words\" x", {"/opt/my tools/run", "two words", "x"}},
      // The program name takes backslashes literally, even before a quote.
      {"C:\\dir\\\"x y\" z", {"C:\\dir\\x y", "z"}},
      {"p a\\\\b", {"p", "a\\\\b"}},
      {"p a\\\"b", {"p", "a\"b"}},
      {"p a\\\\\"b c\"", {"p", "a\\b c"}},
      {"p a\\\\\\\"b", {"p", "a\\\"b"}},
      {"p \"a\\\\\" b", {"p", "a\\", "b"}},
      {"p \"\" b \"\"", {"p", "", "b", ""}},
      {"p \"", {"p", ""}},
      {"p \"a b", {"p", "a b"}},
      {"p a\"b c\"d", {"p", "ab cd"}},
      {"p \"a\"\"b\"", {"p", "a\"b"}},
      {"p \"a \"\" b\" c", {"p", "a \" b", "c"}},
      {"p a\\ b\\", {"p", "a\\", "b\\"}},
  };
  for (auto &C : Cases)
    EXPECT_EQ(SplitCommandLine(C.Line), C.Expected) << C.Line;
}

// Starts Command; the handle, or an empty one with the error in Error.
THandle Start(const std::string &Command, DWORD *Error = nullptr, DWORD Flags = 0) {
  STARTUPINFO Startup;
  PROCESS_INFORMATION Info;
  // Cleared first, so that Error never carries a code left over from an earlier call.
  SetLastError(0);
  bool Ok = CreateProcess(nullptr, Command.c_str(), nullptr, nullptr, true, Flags, nullptr, nullptr,
                          &Startup, &Info);
  if (Error != nullptr)
    *Error = GetLastError();
  if (!Ok)
    return THandle();
  // Later tests pass GetProcessId to getpgid and kill, so it must match the id returned at the
  // start.
  EXPECT_EQ(Info.dwProcessId, GetProcessId(Info.hProcess));
  return THandle(Info.hProcess);
}

// Waits up to 20 seconds and returns the exit code; 0xDEAD means the start failed, which is
// already recorded as a failure.
DWORD ExitCodeAfterWait(const std::string &Command) {
  THandle Process = Start(Command);
  EXPECT_TRUE(Process) << Command;
  if (!Process)
    return 0xDEAD;
  EXPECT_EQ(WaitForSingleObject(Process.Get(), 20000), WAIT_OBJECT_0) << Command;
  // The two reads start from different values, so they agree only if both calls wrote the same
  // fixed code.
  DWORD First = 0, Second = 1;
  EXPECT_TRUE(GetExitCodeProcess(Process.Get(), &First));
  EXPECT_TRUE(GetExitCodeProcess(Process.Get(), &Second));
  EXPECT_EQ(First, Second);
  return First;
}

class RealPrograms : public ::testing::Test {
protected:
  TTempDir Folder;
  // Folder is declared first, so it exists when Out is built from its path.
  std::string Out = Folder.Path() + "/args";

  // The arguments that the test executable, started in its "args" mode by
  // the command line Prefix + Rest, received.
  Args ReceivedArgs(const std::string &Command) {
    TScopedEnv Mode(brvtest::ChildModeVar, "args");
    TScopedEnv File("BRV_TEST_OUT", Out.c_str());
    EXPECT_EQ(ExitCodeAfterWait(Command), 0u) << Command;
    const std::string Text = ReadWholeFile(Out);
    Args Result;
    // The file holds each argument followed by a NUL: the bytes a, NUL, b, NUL give {a, b}, and a
    // lone NUL gives one empty argument.
    for (std::size_t Start = 0; Start < Text.size();) {
      std::size_t End = Text.find('\0', Start);
      Result.push_back(Text.substr(Start, End - Start));
      Start = End + 1;
    }
    return Result;
  }
};

TEST_F(RealPrograms, ExitCodes) {
  struct {
    const char *Command;
    DWORD Code;
  } Cases[] = {
      {"sh -c \"exit 0\"", 0},
      {"sh -c \"exit 3\"", 3},
      {"/bin/sh -c \"exit 255\"", 255},
      {"sh -c \"kill -KILL $$\"", 0xC0000000u | SIGKILL},
      {"sh -c \"kill -SEGV $$\"", 0xC0000000u | SIGSEGV},
  };
  // SIGKILL (9) becomes 0xC0000009, so a signal death never looks like a plain exit code.
  for (auto &C : Cases)
    EXPECT_EQ(ExitCodeAfterWait(C.Command), C.Code) << C.Command;
  // Ended by a signal: above the signed 32-bit range, so a checked
  // conversion fails as it must.
  EXPECT_GT(0xC0000000u | SIGSEGV, 2147483647u);
}

TEST_F(RealPrograms, ArgumentsArriveAsSplit) {
  std::string Exe = ExeFileName();
  EXPECT_EQ(ReceivedArgs("\"" + Exe + "\" a \"b c\" d\\\"e \"\" \"f\\\\\" g"),
            (Args{Exe, "a", "b c", "d\"e", "", "f\\", "g"}));
}

TEST_F(RealPrograms, UnquotedPathWithBlanksIsFoundAtTheFirstFittingBlank) {
  std::string Dir = Folder.Path() + "/my tools";
  // The unquoted link path holds a blank, so a split at that blank alone would give .../my, which
  // does not exist; the whole link must come out as the first argument.
  ASSERT_EQ(mkdir(Dir.c_str(), 0700), 0);
  std::string Link = Dir + "/child";
  ASSERT_EQ(symlink(ExeFileName().c_str(), Link.c_str()), 0);
  EXPECT_EQ(ReceivedArgs(Link + " 1.2.3.4 \"x y\""), (Args{Link, "1.2.3.4", "x y"}));
}

TEST_F(RealPrograms, ChildStartsWithDefaultSignalHandling) {
  // An ignored SIGTERM in this process must not carry over.
  struct sigaction Ignore {
  }, Old{};
  Ignore.sa_handler = SIG_IGN;
  // SIGTERM is ignored only around the start and wait, and the old action is restored before the
  // check. If the ignore reached sh, its kill would do nothing and the code would be 7.
  sigaction(SIGTERM, &Ignore, &Old);
  DWORD Code = ExitCodeAfterWait("sh -c \"kill -TERM $$; exit 7\"");
  sigaction(SIGTERM, &Old, nullptr);
  EXPECT_EQ(Code, 0xC0000000u | SIGTERM);
}

TEST_F(RealPrograms, TimeOutThenTerminate) {
  THandle Process = Start("sleep infinity");
  ASSERT_TRUE(Process);
  // A 50 ms wait on an endless process must time out, and meanwhile its code reads STILL_ACTIVE.
  EXPECT_EQ(WaitForSingleObject(Process.Get(), 50), WAIT_TIMEOUT);
  DWORD Code = 0;
  ASSERT_TRUE(GetExitCodeProcess(Process.Get(), &Code));
  EXPECT_EQ(Code, STILL_ACTIVE);

  ASSERT_TRUE(TerminateProcess(Process.Get(), 1));
  ASSERT_EQ(WaitForSingleObject(Process.Get(), 20000), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeProcess(Process.Get(), &Code));
  EXPECT_EQ(Code, 1u);

  // Terminating an ended process whose handle is still open fails, with ERROR_ACCESS_DENIED as
  // this call's own code.
  SetLastError(0);
  EXPECT_FALSE(TerminateProcess(Process.Get(), 1));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// A process leads a group of its own, so that a kill ends its children too;
// one that may ask the caller's terminal stays in the caller's group.
TEST_F(RealPrograms, ProcessGroupIsItsOwnUnlessToldToStayInTheCallers) {
  for (const DWORD Flags : {DWORD{0}, CREATE_IN_CALLER_GROUP}) {
    THandle Process = Start("sleep infinity", nullptr, Flags);
    ASSERT_TRUE(Process);
    const pid_t Pid = static_cast<pid_t>(GetProcessId(Process.Get()));
    // Without flags the group id equals the child's pid; with CREATE_IN_CALLER_GROUP it is this
    // process's group.
    EXPECT_EQ(getpgid(Pid), Flags == 0 ? Pid : getpgrp()) << Flags;
    ASSERT_TRUE(TerminateProcess(Process.Get(), 1));
    ASSERT_EQ(WaitForSingleObject(Process.Get(), 20000), WAIT_OBJECT_0);
  }
}

TEST_F(RealPrograms, ProcessTakesAWaitSlot) {
  THandle Event(CreateEvent(nullptr, false, false, nullptr));
  THandle Process = Start("true");
  ASSERT_TRUE(Process);
  HANDLE Slots[] = {Event.Get(), Process.Get()};
  // The auto-reset event is never set, so only the process can end the wait; 1 is its index in
  // Slots.
  EXPECT_EQ(WaitForMultipleObjects(2, Slots, false, 20000), 1u);
  // An ended process stays signalled.
  EXPECT_EQ(WaitForMultipleObjects(2, Slots, false, 0), 1u);
}

TEST_F(RealPrograms, StartFailuresCarryTheSystemCodes) {
  std::string Plain = Folder.Path() + "/plain";
  std::ofstream(Plain) << "text\n";
  chmod(Plain.c_str(), 0644);
  std::string Garbage = Folder.Path() + "/garbage";
  std::ofstream(Garbage) << "\x01\x02\x03 not a program\n";
  chmod(Garbage.c_str(), 0755);
  // Folder comes first in PATH, so the bare name plain is found there while the usual tools stay
  // reachable.
  TScopedEnv Path("PATH", (Folder.Path() + ":/usr/bin:/bin").c_str());
  struct {
    std::string Command;
    DWORD Error;
  } Cases[] = {
      {"brv-no-such-program x", ERROR_FILE_NOT_FOUND},
      {"\"" + Folder.Path() + "/missing\"", ERROR_FILE_NOT_FOUND},
      {Folder.Path() + "/no/such/dir/prog", ERROR_PATH_NOT_FOUND},
      {"", ERROR_FILE_NOT_FOUND},
      {Plain, ERROR_ACCESS_DENIED},
      {"plain", ERROR_ACCESS_DENIED},
      {Folder.Path(), ERROR_ACCESS_DENIED},
      {Garbage + " arg", ERROR_BAD_EXE_FORMAT},
  };
  // A missing name or an empty command, a folder, and a file without execute permission (even one
  // found through PATH) each get their own code.
  for (auto &C : Cases) {
    DWORD Error = 0;
    EXPECT_FALSE(Start(C.Command, &Error)) << C.Command;
    EXPECT_EQ(Error, C.Error) << C.Command;
  }
  EXPECT_EQ(SysErrorMessage(ERROR_FILE_NOT_FOUND), "The system cannot find the file specified.");
}

TEST_F(RealPrograms, ProcessesNotWaitedForLeaveNoZombie) {
  struct {
    const char *Name;
    const char *Command;
    bool Kill;      // TerminateProcess before closing
    bool KillLater; // killed from outside after the handle is closed
  } Cases[] = {
      {"ends at once", "true", false, false},
      {"terminated then closed", "sleep infinity", true, false},
      {"ends after the close", "sleep infinity", false, true},
  };
  for (auto &C : Cases) {
    THandle Process = Start(C.Command);
    ASSERT_TRUE(Process) << C.Name;
    int Pid = static_cast<int>(GetProcessId(Process.Get()));
    if (C.Kill) {
      ASSERT_TRUE(TerminateProcess(Process.Get(), 1));
    }
    // The handle is closed without a wait; the child must still be collected, whether it has
    // ended, was terminated or ends later.
    Process.Reset();
    if (C.KillLater) {
      EXPECT_TRUE(brvtest::IsUncollectedChild(Pid)) << C.Name;
      kill(Pid, SIGKILL);
    }
    // WaitUntil retries within its bound, since collection may not happen at once.
    EXPECT_TRUE(WaitUntil([&] { return !brvtest::IsUncollectedChild(Pid); })) << C.Name;
  }
}

} // namespace

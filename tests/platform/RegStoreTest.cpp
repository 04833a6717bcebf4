// The registry file under stress and failure: several processes writing at
// once, a writer killed at any moment, stores that cannot be read or written,
// and a hand-edited file that does not parse.
#include "platform/Registry.h"

#include "support/OtherUser.h"
#include "support/TestRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <dirent.h>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

// The exit code by which a child reports that it could not switch user; the parent then skips the
// test instead of failing it.
constexpr int SkipExit = 77;

class RegStoreTest : public ::testing::Test, protected TRegistryFile {};

// The size counts the terminating NUL: "1" is stored as 2 bytes.
LONG SetText(HKEY Key, const std::string &Name, const std::string &Value) {
  return RegSetValueEx(Key, Name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(Value.c_str()),
                       static_cast<DWORD>(Value.size() + 1));
}

// Opens or creates SOFTWARE\Test under HKEY_LOCAL_MACHINE; the result code is dropped, so callers
// check the handle where it matters.
HKEY CreateTestKey(REGSAM Access = KEY_ALL_ACCESS) {
  HKEY Key = nullptr;
  RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", 0, nullptr, 0, Access, nullptr, &Key,
                 nullptr);
  return Key;
}

// Two processes of two threads each write 60 distinct values through separate handles. All 240
// names must be present afterwards: no writer may drop another's values.
TEST_F(RegStoreTest, WritersInSeveralProcessesAndThreadsLoseNothing) {
  constexpr int Processes = 2, Threads = 2, PerThread = 60;
  std::vector<pid_t> Children;
  for (int P = 0; P < Processes; ++P) {
    pid_t Pid = fork();
    // _exit skips the destructors and exit handlers that the forked child inherited from the test
    // process.
    if (Pid == 0) {
      std::vector<std::thread> Workers;
      std::atomic<bool> Ok{true};
      for (int T = 0; T < Threads; ++T)
        Workers.emplace_back([&Ok, P, T] {
          HKEY Key = CreateTestKey();
          for (int I = 0; I < PerThread; ++I)
            if (SetDword(Key, fmt::format("P{}T{}V{}", P, T, I), I) != ERROR_SUCCESS)
              Ok = false;
          RegCloseKey(Key);
        });
      for (std::thread &W : Workers)
        W.join();
      _exit(Ok ? 0 : 1);
    }
    ASSERT_GT(Pid, 0);
    Children.push_back(Pid);
  }
  for (pid_t Pid : Children) {
    int Status = 0;
    ASSERT_EQ(waitpid(Pid, &Status, 0), Pid);
    // A child exits 0 only when every SetDword of both its threads succeeded.
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
  }
  HKEY Key = CreateTestKey(KEY_READ);
  std::vector<std::string> Names = EnumValueNames(Key);
  RegCloseKey(Key);
  EXPECT_EQ(Names.size(), static_cast<size_t>(Processes * Threads * PerThread));
  for (int P = 0; P < Processes; ++P)
    for (int T = 0; T < Threads; ++T)
      for (int I = 0; I < PerThread; ++I)
        EXPECT_NE(std::find(Names.begin(), Names.end(), fmt::format("P{}T{}V{}", P, T, I)),
                  Names.end());
}

// A child process that opens the test key, makes its changes, then waits for
// a byte on a pipe before it closes the key: the parent decides the moment.
class THeldWriter {
public:
  // Ready carries one byte from child to parent: 'r' when Change succeeded, 'x' otherwise. Go only
  // has to reach end of file, which happens when Release closes its write end. If a pipe cannot be
  // made, FPid stays -1, so WaitReady returns false and Wait returns -1.
  explicit THeldWriter(const std::function<bool(HKEY)> &Change) {
    int Ready[2], Go[2];
    if (pipe(Ready) != 0 || pipe(Go) != 0)
      return;
    FPid = fork();
    if (FPid == 0) {
      // The child drops Go's write end, since holding it would keep its read below from ever
      // seeing end of file.
      close(Ready[0]);
      close(Go[1]);
      HKEY Key = CreateTestKey();
      bool Ok = Key != nullptr && Change(Key);
      char Byte = Ok ? 'r' : 'x';
      (void)!write(Ready[1], &Byte, 1);
      (void)!read(Go[0], &Byte, 1);
      _exit(Ok && RegCloseKey(Key) == ERROR_SUCCESS ? 0 : 1);
    }
    // With Ready's write end closed here, a child that dies before writing makes WaitReady's read
    // return 0 instead of blocking.
    close(Ready[1]);
    close(Go[0]);
    FReady = Ready[0];
    FGo = Go[1];
  }
  // Release must come before Wait: the child waits on Go before it exits, so waiting first would
  // never return.
  ~THeldWriter() {
    Release();
    Wait();
  }
  // True once the child has made its changes.
  bool WaitReady() {
    char Byte = 0;
    return FPid > 0 && read(FReady, &Byte, 1) == 1 && Byte == 'r';
  }
  void Release() {
    if (FGo >= 0)
      close(FGo);
    FGo = -1;
  }
  // The child's exit code, or -1.
  int Wait() {
    if (FPid <= 0)
      return -1;
    int Status = 0;
    // FPid is cleared first, so a second Wait, such as the destructor's, returns -1 without
    // closing FReady again.
    pid_t Pid = std::exchange(FPid, -1);
    close(FReady);
    if (waitpid(Pid, &Status, 0) != Pid)
      return -1;
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  }

private:
  pid_t FPid = -1;
  int FReady = -1;
  int FGo = -1;
};

std::string QueryText(HKEY Key, const char *Name) {
  char Data[64] = {};
  DWORD Size = sizeof Data - 1;
  if (RegQueryValueEx(Key, Name, nullptr, nullptr, reinterpret_cast<BYTE *>(Data), &Size) !=
      ERROR_SUCCESS)
    return "<none>";
  return Data;
}

TEST_F(RegStoreTest, AHandlesChangesReachOtherProcessesAllAtOnceWhenItCloses) {
  // The key exists in the file before the writer starts, so only the values are in question.
  RegCloseKey(CreateTestKey());
  THeldWriter Writer([](HKEY Key) {
    // The handle reads its own changes before they are written.
    return SetText(Key, "First", "1") == ERROR_SUCCESS &&
           SetText(Key, "Second", "2") == ERROR_SUCCESS && QueryText(Key, "First") == "1";
  });
  ASSERT_TRUE(Writer.WaitReady());
  // While the writer holds its handle open, its values are neither in the file nor visible to a
  // new handle here.
  EXPECT_EQ(StoreText().find("First"), std::string::npos);
  HKEY Key = CreateTestKey(KEY_READ);
  EXPECT_EQ(QueryText(Key, "First"), "<none>");
  RegCloseKey(Key);

  Writer.Release();
  ASSERT_EQ(Writer.Wait(), 0);
  EXPECT_NE(StoreText().find("\"Second\"=\"2\""), std::string::npos);
  Key = CreateTestKey(KEY_READ);
  EXPECT_EQ(QueryText(Key, "First"), "1");
  EXPECT_EQ(QueryText(Key, "Second"), "2");
  RegCloseKey(Key);
}

// Each round releases two writers back to back, so their closes overlap. Names carry the round, so
// each round checks only its own 20 values and one Last text per writer.
TEST_F(RegStoreTest, TwoProcessesClosingAtTheSameMomentKeepBothTheirValues) {
  constexpr int Rounds = 10, Values = 20;
  for (int Round = 0; Round < Rounds; ++Round) {
    SCOPED_TRACE(Round);
    auto Changes = [Round](char Who) {
      return [Round, Who](HKEY Key) {
        for (int I = 0; I < Values; ++I)
          if (SetDword(Key, fmt::format("R{}{}{}", Round, Who, I), I) != ERROR_SUCCESS)
            return false;
        // Both also change one value that the other leaves alone.
        return SetText(Key, fmt::format("Last{}", Who), std::to_string(Round)) == ERROR_SUCCESS;
      };
    };
    THeldWriter A(Changes('A')), B(Changes('B'));
    ASSERT_TRUE(A.WaitReady());
    ASSERT_TRUE(B.WaitReady());
    A.Release();
    B.Release();
    ASSERT_EQ(A.Wait(), 0);
    ASSERT_EQ(B.Wait(), 0);
    HKEY Key = CreateTestKey(KEY_READ);
    std::vector<std::string> Names = EnumValueNames(Key);
    for (char Who : {'A', 'B'}) {
      for (int I = 0; I < Values; ++I)
        EXPECT_NE(std::find(Names.begin(), Names.end(), fmt::format("R{}{}{}", Round, Who, I)),
                  Names.end());
      EXPECT_EQ(QueryText(Key, fmt::format("Last{}", Who).c_str()), std::to_string(Round));
    }
    RegCloseKey(Key);
  }
}

// The text that the writer below stores at step I: its own length tells
// whether it came through whole.
std::string StepText(int I) {
  // I % 700 keeps the text under the 1024-byte buffer read back below: step 705 gives "705:"
  // followed by 5 x's.
  return fmt::format("{}:{}", I, std::string(static_cast<size_t>(I % 700), 'x'));
}

// A torn value lacks the colon, or it differs from the text rebuilt from its own step number.
bool IsWholeStep(const std::string &Text, int &Step) {
  size_t Colon = Text.find(':');
  if (Colon == std::string::npos)
    return false;
  Step = std::stoi(Text.substr(0, Colon));
  return Text == StepText(Step);
}

TEST_F(RegStoreTest, AWriterKilledAtAnyMomentLeavesAWholeFile) {
  HKEY Key = CreateTestKey();
  ASSERT_EQ(SetText(Key, "Step", StepText(0)), ERROR_SUCCESS);
  RegCloseKey(Key);
  constexpr int Rounds = 25;
  for (int Round = 0; Round < Rounds; ++Round) {
    SCOPED_TRACE(Round);
    pid_t Pid = fork();
    if (Pid == 0) {
      HKEY Own = CreateTestKey();
      for (int I = 1; I < 1000000; ++I) {
        // The offset Round * 7 makes each round write texts other than the last round's, and the
        // flush after every set puts each step to the file.
        SetText(Own, "Step", StepText(I + Round * 7));
        RegFlushKey(Own);
      }
      _exit(0);
    }
    ASSERT_GT(Pid, 0);
    // Read while the child writes; kill it after a number of reads that
    // differs per round, so that it dies at many different points.
    int Reads = 1 + (Round * 13) % 40;
    for (int R = 0; R < Reads; ++R) {
      TRegKey Machine;
      std::string Error;
      // Each read parses the whole file text, so a file caught half-written fails here.
      ASSERT_TRUE(ParseRegFile(StoreText(), StoreName(), Machine, Error)) << Error;
      Key = CreateTestKey(KEY_READ);
      char Data[1024];
      DWORD Size = sizeof Data;
      ASSERT_EQ(
          RegQueryValueEx(Key, "Step", nullptr, nullptr, reinterpret_cast<BYTE *>(Data), &Size),
          ERROR_SUCCESS);
      RegCloseKey(Key);
      int Step = 0;
      EXPECT_TRUE(IsWholeStep(Data, Step)) << Data;
    }
    // SIGKILL gives the child no chance to finish its step; waitpid collects it before the file is
    // checked.
    kill(Pid, SIGKILL);
    int Status = 0;
    ASSERT_EQ(waitpid(Pid, &Status, 0), Pid);

    TRegKey Machine;
    std::string Error;
    ASSERT_TRUE(ParseRegFile(StoreText(), StoreName(), Machine, Error)) << Error;
    const TRegKey *Test = Machine.FindSubKey("SOFTWARE")->FindSubKey("Test");
    ASSERT_NE(Test, nullptr);
    ASSERT_NE(Test->FindValue("Step"), nullptr);
    int Step = 0;
    EXPECT_TRUE(IsWholeStep(Test->FindValue("Step")->Data, Step));
  }
  // The next writer clears what killed writers left behind.
  Key = CreateTestKey();
  ASSERT_EQ(SetText(Key, "Done", "yes"), ERROR_SUCCESS);
  RegCloseKey(Key);
  DIR *D = opendir(Dir.Path().c_str());
  ASSERT_NE(D, nullptr);
  while (dirent *E = readdir(D))
    EXPECT_EQ(std::string(E->d_name).find(".tmp"), std::string::npos) << E->d_name;
  closedir(D);
}

TEST_F(RegStoreTest, StoreThatIsNoFileCannotBeReadOrWritten) {
  struct TCase {
    const char *What;
    std::string Path;
  };
  ASSERT_EQ(mkdir(Dir.File("folder.reg").c_str(), 0755), 0);
  std::ofstream(Dir.File("plain")) << "x";
  const TCase Cases[] = {
      {"the store is a folder", Dir.File("folder.reg")},
      {"the store lies under a file", Dir.File("plain/registry.reg")},
  };
  for (const TCase &C : Cases) {
    SCOPED_TRACE(C.What);
    // BRV_REGISTRY names the store. For a folder, or a path below a plain file, both opening and
    // creating fail with ERROR_ACCESS_DENIED, and TRegistry fails or raises.
    TScopedEnv Store("BRV_REGISTRY", C.Path);
    HKEY Key = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &Key), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             &Key, nullptr),
              ERROR_ACCESS_DENIED);
    TRegistry Reg;
    EXPECT_FALSE(Reg.OpenKey("\\SOFTWARE\\Test", true));
    EXPECT_THROW(Reg.WriteString("X", "y"), ERegistryException);
  }
}

TEST_F(RegStoreTest, FileModesDenyReadingAndWritingToOtherUsers) {
  HKEY Key = CreateTestKey();
  ASSERT_EQ(SetText(Key, "Name", "value"), ERROR_SUCCESS);
  RegCloseKey(Key);
  // The other user must be able to enter the folder for the reads below to reach the store.
  ASSERT_EQ(chmod(Dir.Path().c_str(), 0755), 0);

  // The store is 0600: another user reads nothing.
  int Code = brvtest::InChild([] {
    if (!brvtest::BecomeOtherUser())
      return SkipExit;
    HKEY Own = nullptr;
    return RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test", 0, KEY_READ, &Own) ==
                   ERROR_ACCESS_DENIED
               ? 0
               : 1;
  });
  if (Code == SkipExit)
    GTEST_SKIP() << "cannot change to the user nobody";
  EXPECT_EQ(Code, 0);

  // Readable but in a folder that the user cannot write: reads work, every
  // write fails with 5 and TRegistry raises its message.
  ASSERT_EQ(chmod(StoreName().c_str(), 0644), 0);
  const std::string Before = StoreText();
  const std::string Message =
      "Failed to set data for 'Name': cannot write the registry file's folder " + Dir.Path() +
      ": Permission denied";
  Code = brvtest::InChild([&Message] {
    if (!brvtest::BecomeOtherUser())
      return SkipExit;
    TRegistry Reg;
    if (!Reg.OpenKey("\\SOFTWARE\\Test", false) || Reg.ReadString("Name") != "value")
      return 1;
    // Codes 1 to 5 tell which step went wrong: the read, the raw set, the delete, a write that did
    // not raise, or a different message.
    if (SetText(Reg.CurrentKey(), "Name", "changed") != ERROR_ACCESS_DENIED)
      return 2;
    if (RegDeleteValue(Reg.CurrentKey(), "Name") != ERROR_ACCESS_DENIED)
      return 3;
    try {
      Reg.WriteString("Name", "changed");
      return 4;
    } catch (const ERegistryException &E) {
      return E.what() == Message ? 0 : 5;
    }
  });
  EXPECT_EQ(Code, 0);
  // None of the refused writes changed the file.
  EXPECT_EQ(StoreText(), Before);
}

struct TMalformed {
  const char *Body; // after the header line and a blank line
  int Line;
  const char *Reason;
};

TEST_F(RegStoreTest, MalformedFileIsReportedWithItsLineAndNeverOverwritten) {
  const TMalformed Cases[] = {
      {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test]\n\"Name\" \"x\"\n", 4,
       "expected '=' after the value name"},
      {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test]\n\"Path\"=\"C:\\Program Files\"\n", 4,
       "a backslash in quotes must be written"},
      {"\"Orphan\"=dword:00000001\n", 3, "a value before the first key line"},
      {"[HKEY_CURRENT_USER\\Software]\n", 3, "unknown root key \"HKEY_CURRENT_USER\""},
      {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test]\n\"N\"=dword:12345678a\n", 4, "dword:"},
      {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test]\n\"N\"=hex(2):41,00,\\\n", 4,
       "no further data follows"},
      {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test]\n\n\"N\"=hex(2):41,00,4\n", 5, "even number of bytes"},
      {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test\n", 3, "must end with ']'"},
  };
  for (const TMalformed &C : Cases) {
    SCOPED_TRACE(C.Body);
    const std::string Text = std::string("Windows Registry Editor Version 5.00\n\n") + C.Body;
    WriteStore(Text);
    HKEY Key = nullptr;
    // Reading fails with ERROR_BADDB, and the reason starts with the store name and line, e.g.
    // store:4: for the value line of the first row.
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &Key), ERROR_BADDB);
    const std::string Prefix = fmt::format("{}:{}: ", StoreName(), C.Line);
    EXPECT_EQ(RegLastFailureReason().substr(0, Prefix.size()), Prefix) << RegLastFailureReason();
    EXPECT_NE(RegLastFailureReason().find(C.Reason), std::string::npos) << RegLastFailureReason();

    // Creating a key and setting a value are refused as well, and the file keeps its exact text.
    EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Other", 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &Key, nullptr),
              ERROR_BADDB);
    EXPECT_EQ(SetDword(HKEY_LOCAL_MACHINE, "Root", 1), ERROR_BADDB);
    EXPECT_EQ(StoreText(), Text);
  }
  WriteStore("Windows Registry Editor 4\n");
  HKEY Key = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &Key), ERROR_BADDB);
  EXPECT_EQ(RegLastFailureReason(), StoreName() +
                                        ":1: the first line must be \"Windows Registry Editor "
                                        "Version 5.00\"");
}

} // namespace

// Registry files that someone else shaped: keys nested without end, a store
// that is a symbolic link, control bytes in the text, edits that the file's
// times do not show, and writes that the system refuses.
#include "platform/Registry.h"

#include "support/FileSizeLimit.h"
#include "support/TestRegistry.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string Header = "Windows Registry Editor Version 5.00\n\n";

class RegHostileTest : public ::testing::Test, protected TRegistryFile {
protected:
  // The key line of a key Depth levels below HKEY_LOCAL_MACHINE\SOFTWARE.
  static std::string DeepKeyLine(size_t Depth, const char *Root = "HKEY_LOCAL_MACHINE") {
    std::string Line = std::string("[") + Root + "\\SOFTWARE";
    for (size_t I = 1; I < Depth; ++I)
      Line += "\\k";
    return Line + "]\n";
  }

  // What opening the store gives: 0, or the error with its reason.
  static std::string OpenOutcome() {
    HKEY Key = nullptr;
    const LONG R = RegOpenKeyEx(HKEY_LOCAL_MACHINE, nullptr, 0, KEY_READ, &Key);
    if (R == ERROR_SUCCESS) {
      RegCloseKey(Key);
      return "0";
    }
    return std::to_string(R) + " " + (R == ERROR_BADDB ? RegLastFailureReason() : "");
  }

  static DWORD ReadDword(const char *Path, const char *Name) {
    TRegistry Reg(KEY_READ);
    if (!Reg.OpenKey(Path, false))
      return 0xFFFFFFFF;
    return static_cast<DWORD>(Reg.ReadInteger(Name));
  }
};

// A key deeper than 512 levels is a parse error on its line: a file of a
// few kilobytes cannot make every writer recurse once per level or write a
// file that grows with the square of the depth. 512 levels are kept whole.
TEST_F(RegHostileTest, KeysDeeperThan512LevelsAreRefusedWithTheirLine) {
  const struct {
    std::string KeyLine;
    bool Refused;
  } Cases[] = {
      {DeepKeyLine(512), false},
      {DeepKeyLine(513), true},
      {DeepKeyLine(30000), true},
      // HKEY_CLASSES_ROOT is two levels down already.
      {DeepKeyLine(510, "HKEY_CLASSES_ROOT"), false},
      {DeepKeyLine(511, "HKEY_CLASSES_ROOT"), true},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.KeyLine.substr(0, 40) + fmt::format("... ({} bytes)", C.KeyLine.size()));
    const std::string Text = Header + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test]\n\n" + C.KeyLine;
    WriteStore(Text);
    if (!C.Refused) {
      ASSERT_EQ(OpenOutcome(), "0");
      continue;
    }
    ASSERT_EQ(OpenOutcome(), "1009 " + StoreName() + ":5: a key is nested deeper than 512 levels");
    EXPECT_EQ(SetDword(HKEY_LOCAL_MACHINE, "Root", 1), ERROR_BADDB);
    EXPECT_EQ(StoreText(), Text);
  }
}

// The calls refuse to create what the file could not hold; at the deepest
// level that it can, a write keeps every level and reads back.
TEST_F(RegHostileTest, TheDeepestKeyCanBeWrittenAndNoDeeperOne) {
  std::string Path = "SOFTWARE";
  for (size_t I = 1; I < MaxKeyDepth; ++I)
    Path += "\\k";
  HKEY Key = nullptr;
  EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, (Path + "\\k").c_str(), 0, nullptr, 0,
                           KEY_ALL_ACCESS, nullptr, &Key, nullptr),
            ERROR_INVALID_PARAMETER);
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, Path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                           &Key, nullptr),
            ERROR_SUCCESS);
  HKEY Deeper = nullptr;
  EXPECT_EQ(RegCreateKeyEx(Key, "k", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &Deeper, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SetDword(Key, "Deep", 7), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(Key), ERROR_SUCCESS);

  const std::string Written = StoreText();
  EXPECT_NE(Written.find(DeepKeyLine(MaxKeyDepth) + "\"Deep\"=dword:00000007\n"),
            std::string::npos);
  WriteStore(Written + "\n"); // read afresh from the text
  EXPECT_EQ(ReadDword(("\\" + Path).c_str(), "Deep"), 7u);
}

// A store that is a symbolic link stays one: each write replaces the file it
// points to at that moment (a relative link, a chain of two, a link whose
// file is not there yet), whose lock file lies beside it; an edit of that
// file is what the next read finds.
TEST_F(RegHostileTest, ALinkedStoreStaysALinkAndItsFileIsReplaced) {
  const std::string Real = Dir.File("etc/real.reg");
  std::filesystem::create_directories(Dir.File("etc"));
  const struct {
    const char *What;
    std::string Target; // what the store's link holds
    std::string Via;    // a second link on the way, when not empty
  } Cases[] = {
      {"absolute", Real, ""},
      {"relative", "etc/real.reg", ""},
      {"chain", "middle.reg", "etc/real.reg"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.What);
    std::filesystem::remove(StoreName());
    std::filesystem::remove(Dir.File("middle.reg"));
    std::filesystem::remove(Real);
    std::filesystem::remove(Real + ".lock");
    std::filesystem::create_symlink(C.Target, StoreName());
    if (!C.Via.empty())
      std::filesystem::create_symlink(C.Via, Dir.File("middle.reg"));

    // The file is not there yet: the first write makes it where the link points.
    TRegistry Reg;
    ASSERT_TRUE(Reg.OpenKey("\\SOFTWARE\\Test", true));
    Reg.WriteInteger("A", 1);
    Reg.CloseKey();
    EXPECT_TRUE(std::filesystem::is_symlink(StoreName()));
    EXPECT_EQ(std::filesystem::read_symlink(StoreName()), C.Target);
    EXPECT_FALSE(std::filesystem::exists(StoreName() + ".lock"));
    EXPECT_TRUE(std::filesystem::exists(Real + ".lock"));
    EXPECT_EQ(ReadDword("\\SOFTWARE\\Test", "A"), 1u);

    WriteWholeFile(Real, Header + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test]\n\"A\"=dword:00000002\n");
    EXPECT_EQ(ReadDword("\\SOFTWARE\\Test", "A"), 2u);
    ASSERT_TRUE(Reg.OpenKey("\\SOFTWARE\\Test", true));
    Reg.WriteInteger("B", 3);
    Reg.CloseKey();
    EXPECT_TRUE(std::filesystem::is_symlink(StoreName()));
    EXPECT_EQ(ReadWholeFile(Real), Header + "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\n"
                                            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test]\n"
                                            "\"A\"=dword:00000002\n\"B\"=dword:00000003\n\n");
  }
}

// Text of the file that an error quotes shows its control bytes as escapes:
// an escape sequence in a key or value line cannot drive the terminal or
// split the log's line.
TEST_F(RegHostileTest, ControlBytesQuotedInAnErrorAreEscaped) {
  const struct {
    std::string Body;
    int Line;
    std::string Reason;
  } Cases[] = {
      {"[\x1b[2J\x1b]0;title\x07\\SOFTWARE]\n", 3,
       "unknown root key \"\\x1B[2J\\x1B]0;title\\x07\" (expected HKEY_LOCAL_MACHINE or "
       "HKEY_CLASSES_ROOT)"},
      {"[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\"V\"=hex:41,4\x1b[31m\r\n", 4,
       "\"4\\x1B[31m\" is not a hexadecimal byte"},
      {"[" + std::string(300, 'x') + "]\n", 3,
       "unknown root key \"" + std::string(200, 'x') +
           "... (100 more bytes)\" (expected HKEY_LOCAL_MACHINE or HKEY_CLASSES_ROOT)"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Reason);
    WriteStore(Header + C.Body);
    EXPECT_EQ(OpenOutcome(), fmt::format("1009 {}:{}: {}", StoreName(), C.Line, C.Reason));
  }
}

// A file edited in place without a change of size, inode or times (as on a
// file system with whole-second times, within one second) is read again
// while its times are not older than the second it was read in. The edit
// goes through a shared mapping whose page is already dirty, which changes
// no time at all; the file's modification time lies in a later second.
TEST_F(RegHostileTest, AnEditThatTheTimesDoNotShowIsReadWhileTheTimesAreRecent) {
  WriteStore(Header + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test]\n\"A\"=dword:00000001\n");
  const int Fd = open(StoreName().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(Fd, 0);
  const std::string Text = StoreText();
  auto *Map =
      static_cast<char *>(mmap(nullptr, Text.size(), PROT_READ | PROT_WRITE, MAP_SHARED, Fd, 0));
  close(Fd);
  ASSERT_NE(Map, MAP_FAILED);
  const size_t Digit = Text.size() - 2; // the last digit of the dword
  Map[Digit] = '1';                     // dirties the page: the times change now, once
  const timespec Later[2] = {{time(nullptr) + 100, 0}, {time(nullptr) + 100, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, StoreName().c_str(), Later, 0), 0);

  EXPECT_EQ(ReadDword("\\SOFTWARE\\Test", "A"), 1u);
  struct stat Before {};
  ASSERT_EQ(stat(StoreName().c_str(), &Before), 0);
  Map[Digit] = '2';
  struct stat After {};
  ASSERT_EQ(stat(StoreName().c_str(), &After), 0);
  EXPECT_EQ(After.st_mtim.tv_sec, Before.st_mtim.tv_sec);
  EXPECT_EQ(After.st_mtim.tv_nsec, Before.st_mtim.tv_nsec);
  EXPECT_EQ(After.st_ctim.tv_nsec, Before.st_ctim.tv_nsec);
  EXPECT_EQ(ReadDword("\\SOFTWARE\\Test", "A"), 2u);
  munmap(Map, Text.size());
}

// A write that the system refuses says why after the message that names the
// value: the file size limit (which SIGXFSZ would otherwise turn into the
// end of the process) fails the write with EFBIG.
TEST_F(RegHostileTest, AWriteThatFailsGivesTheSystemsReason) {
  WriteStore(Header + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test]\n\"A\"=dword:00000001\n");
  const std::string Before = StoreText();
  TRegistry Reg;
  ASSERT_TRUE(Reg.OpenKey("\\SOFTWARE\\Test", false));
  Reg.WriteInteger("DoMail", 0);
  const std::string Reason = "cannot write the registry file " + StoreName() + ": File too large";
  EXPECT_EQ(RaisedWithinFileSize<ERegistryException>(16, [&Reg] { Reg.FlushKey(); }),
            "Failed to set data for 'DoMail': " + Reason);
  EXPECT_EQ(RegLastFailureReason(), Reason);
  EXPECT_EQ(StoreText(), Before);

  // A later failure before the file is reached carries no old reason.
  EXPECT_EQ(RegSetValueEx(Reg.CurrentKey(), "bad\x01name", 0, REG_DWORD, nullptr, 0),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegLastFailureReason(), "");
}

} // namespace

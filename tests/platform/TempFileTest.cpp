/*
 * Checks the temporary-path and temporary-file-name calls. The path comes from TMPDIR, gains a
 * trailing slash when it has none, and falls back to "/tmp/" for the null and empty cases.
 * Generated names are the folder, the prefix, an uppercase hex number and ".TMP". Each test works
 * in its own TTempDir and creates files directly wherever it needs to fill the number space.
 */
#include "platform/TempFile.h"
#include "PlatformTestUtil.h"
#include "platform/SysError.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sys/stat.h>

namespace {

TEST(TempFile, TempPathFromTmpdir) {
  struct {
    const char *Tmpdir;
    std::string Expected;
  } Cases[] = {
      {"/var/tmp/x", "/var/tmp/x/"}, {"/var/tmp/", "/var/tmp/"}, {nullptr, "/tmp/"}, {"", "/tmp/"}};
  for (auto &C : Cases) {
    TScopedEnv Env("TMPDIR", C.Tmpdir);
    char Buffer[MAX_PATH];
    // On success the return value is the length without the null.
    EXPECT_EQ(GetTempPath(MAX_PATH, Buffer), C.Expected.size());
    EXPECT_EQ(std::string(Buffer), C.Expected);
    // Too small: the size needed, null included, and nothing written.
    char Small[3] = {'k', 'k', 'k'};
    // If the buffer is too small, the return value is the size needed including the null, for
    // example 6 for "/tmp/", and the buffer is left as it was.
    EXPECT_EQ(GetTempPath(sizeof Small, Small), C.Expected.size() + 1);
    EXPECT_EQ(Small[0], 'k');
  }
}

TEST(TempFile, NamesAreNewEmptyFilesAndUnique) {
  TTempDir Folder;
  std::regex Pattern(Folder.Path() + "/BRV[0-9A-F]{1,4}\\.TMP");
  std::set<std::string> Names;
  for (int I = 0; I < 300; ++I) {
    char Name[MAX_PATH];
    // A unique value of 0 asks the call to pick an unused number and create the file.
    UINT Number = GetTempFileName(Folder.Path().c_str(), "BRV", 0, Name);
    ASSERT_NE(Number, 0u);
    // The number is written in hex without padding: 26 gives "BRV1A.TMP".
    EXPECT_EQ(std::string(Name), Folder.Path() + fmt::format("/BRV{:X}.TMP", Number));
    EXPECT_TRUE(std::regex_match(Name, Pattern)) << Name;
    struct stat St {};
    ASSERT_EQ(stat(Name, &St), 0);
    EXPECT_EQ(St.st_size, 0);
    // insert reports false for a name already seen, which would mean a repeat within the 300
    // calls.
    EXPECT_TRUE(Names.insert(Name).second) << Name;
  }
}

TEST(TempFile, ExistingFilesAreNeverHandedOut) {
  TTempDir Folder;
  // Take every number but one; the one left must be found, and after that
  // there is none.
  for (UINT N = 1; N <= 0xFFFF; ++N) {
    // Skipping 0x1234 leaves exactly one free name out of 1..0xFFFF.
    if (N == 0x1234)
      continue;
    std::string Path = Folder.Path() + fmt::format("/BRV{:X}.TMP", N);
    close(open(Path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  }
  char Name[MAX_PATH];
  // The one gap must be found even though every other number is taken.
  EXPECT_EQ(GetTempFileName(Folder.Path().c_str(), "BRV", 0, Name), 0x1234u);
  SetLastError(0);
  // Once every number is taken, the call fails with ERROR_FILE_EXISTS.
  EXPECT_EQ(GetTempFileName(Folder.Path().c_str(), "BRV", 0, Name), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
}

TEST(TempFile, FailuresAndAGivenNumber) {
  TTempDir Folder;
  char Name[MAX_PATH];
  // Only the first three characters of the prefix are used, and a given number is returned as it
  // is.
  EXPECT_EQ(GetTempFileName(Folder.Path().c_str(), "BRVXYZ", 0x1A, Name), 0x1Au);
  EXPECT_EQ(std::string(Name), Folder.Path() + "/BRV1A.TMP");
  EXPECT_NE(access(Name, F_OK), 0) << "a given number creates nothing";

  SetLastError(0);
  EXPECT_EQ(GetTempFileName((Folder.Path() + "/missing").c_str(), "BRV", 0, Name), 0u);
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);

  std::string Long = Folder.Path() + "/" + std::string(250, 'd');
  // The directory exists, so the later failure comes from the length of the resulting name, not
  // from a missing folder.
  ASSERT_EQ(mkdir(Long.c_str(), 0700), 0);
  SetLastError(0);
  EXPECT_EQ(GetTempFileName(Long.c_str(), "BRV", 0, Name), 0u);
  EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
}

} // namespace

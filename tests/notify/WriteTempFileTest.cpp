/*
 * Tests WriteTempFile, which writes a text followed by CR LF into a new BRV<hex>.TMP file in the
 * folder named by TMPDIR and returns the file's name. On success the error text is emptied. On
 * failure it returns false, empties the name and sets an error text naming the failed step; for
 * folder errors that text also names the folder and the system reason. No file is left behind
 * after a failure. Each test points TMPDIR at a scratch folder through TScopedEnv for its own
 * scope.
 */
#include "notify/WriteTempFile.h"

#include "platform/Files.h"
#include "platform/UniqueFd.h"
#include "support/FileSizeLimit.h"
#include "support/OtherUser.h"
#include "support/PeerProcess.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using ::testing::IsEmpty;
using ::testing::MatchesRegex;

namespace fs = std::filesystem;

namespace {

// Lists the bare names in Folder, so a failing test can show that it left nothing behind.
std::vector<std::string> FilesIn(const std::string &Folder) {
  std::vector<std::string> Names;
  for (const auto &Entry : fs::directory_iterator(Folder))
    Names.push_back(Entry.path().filename().string());
  return Names;
}

} // namespace

TEST(WriteTempFile, WritesTheTextAndCrLfIntoANewBrvFile) {
  TTempDir Dir;
  TScopedEnv Temp("TMPDIR", Dir.Path());
  std::string Bytes;
  for (int C = 0; C < 256; ++C)
    Bytes.push_back(static_cast<char>(C));
  const std::string Texts[] = {"", "<p>192.0.2.1</p>", "one\r\ntwo\nthree\rfour\r\n", Bytes};
  std::vector<std::string> Names;
  for (const std::string &Text : Texts) {
    // Both outputs start as "stale", which shows that a success replaces the name and clears the
    // error text.
    std::string FileName = "stale", ErrText = "stale";
    ASSERT_TRUE(WriteTempFile(Text, FileName, ErrText));
    EXPECT_EQ(ErrText, "");
    EXPECT_EQ(fs::path(FileName).parent_path(), fs::path(Dir.Path()));
    EXPECT_THAT(fs::path(FileName).filename().string(), MatchesRegex("BRV[0-9A-F]+\\.TMP"));
    // Byte for byte, line breaks unconverted, then one CR LF.
    EXPECT_EQ(ReadWholeFile(FileName), Text + "\r\n");
    Names.push_back(FileName);
  }
  // Every call makes a file of its own.
  std::sort(Names.begin(), Names.end());
  // After sorting, unique returns end only if no two names are equal, so the four calls made four
  // distinct files.
  EXPECT_EQ(std::unique(Names.begin(), Names.end()), Names.end());
}

TEST(WriteTempFile, FolderFailuresLeaveNoNameAndNameTheStep) {
  TTempDir Dir;
  // The missing-folder case expects the folder followed by "/" and the system reason. The
  // 300-character path only gets "GetTempPath" error., with no folder or reason.
  struct TCase {
    const char *What;
    std::string Folder;
    std::string ErrText;
  } Cases[] = {
      {"missing folder", Dir.File("missing"),
       "\"GetTempFileName\" error. Temporary folder \"" + Dir.File("missing") +
           "/\": No such file or directory"},
      {"path longer than the buffer", "/" + std::string(300, 'x'), "\"GetTempPath\" error."},
  };
  for (const TCase &Case : Cases) {
    SCOPED_TRACE(Case.What);
    TScopedEnv Temp("TMPDIR", Case.Folder);
    // The preset name shows that a failure empties it.
    std::string FileName = "stale", ErrText;
    EXPECT_FALSE(WriteTempFile("page", FileName, ErrText));
    EXPECT_EQ(FileName, "");
    EXPECT_EQ(ErrText, Case.ErrText);
  }
  // The missing folder lies inside Dir, and the test expects it was not created by the failed
  // calls.
  EXPECT_THAT(FilesIn(Dir.Path()), IsEmpty());
}

// A folder that the user may not write to is named with the reason.
TEST(WriteTempFile, AFolderThatCannotBeWrittenIsNamedWithTheReason) {
  TTempDir Dir;
  const std::string Folder = Dir.File("locked");
  ASSERT_TRUE(fs::create_directory(Folder));
  // Dir and Folder lose group and others write, while Folder keeps read and exec for them. The
  // child can therefore see into Folder but not create a file there once it runs as the other
  // user.
  fs::permissions(Dir.Path(), fs::perms::all & ~fs::perms::others_write & ~fs::perms::group_write);
  fs::permissions(Folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read |
                              fs::perms::group_exec | fs::perms::others_exec);
  TScopedEnv Temp("TMPDIR", Folder);
  // The child runs in its own process, so its error text comes back through this pipe. Exit 0
  // means it became the other user, the write failed and the text was sent.
  int Pipe[2];
  ASSERT_EQ(pipe(Pipe), 0);
  UniqueFd Reader(Pipe[0]), Writer(Pipe[1]);
  const int Exit = brvtest::InChild([&] {
    std::string FileName, ErrText;
    if (!brvtest::BecomeOtherUser() || WriteTempFile("page", FileName, ErrText))
      return 1;
    return WriteAll(Writer.Get(), ErrText) ? 0 : 1;
  });
  // Closing the parent's write end lets the read below return 0 instead of blocking if the child
  // sent nothing.
  Writer.Reset();
  ASSERT_EQ(Exit, 0);
  std::string ErrText(200, '\0');
  // Reads at most 200 bytes; a negative result from read is clamped to 0 so that resize gets a
  // valid size.
  ErrText.resize(std::max<ssize_t>(read(Reader.Get(), ErrText.data(), ErrText.size()), 0));
  EXPECT_EQ(ErrText, "\"GetTempFileName\" error. Temporary folder \"" + Folder +
                         "/\": Permission denied");
  EXPECT_THAT(FilesIn(Folder), IsEmpty());
}

TEST(WriteTempFile, AFileThatCannotBeWrittenIsRemovedAgain) {
  TTempDir Dir;
  TScopedEnv Temp("TMPDIR", Dir.Path());
  // A file size limit of a few bytes makes the write itself fail (EFBIG)
  // after the empty file has been created.
  std::string FileName = "stale", ErrText;
  bool Written = false;
  {
    // The limit lasts only for this block, so the file checks below run without it.
    TFileSizeLimit Limit(4);
    Written = WriteTempFile("a page longer than four bytes", FileName, ErrText);
  }
  EXPECT_FALSE(Written);
  EXPECT_EQ(FileName, "");
  EXPECT_EQ(ErrText, "Problems writing to temporary file.");
  // The empty file created before the failing write must have been removed.
  EXPECT_THAT(FilesIn(Dir.Path()), IsEmpty());
}

#include "notify/WriteTempFile.h"

#include "support/FileSizeLimit.h"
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
  EXPECT_EQ(std::unique(Names.begin(), Names.end()), Names.end());
}

TEST(WriteTempFile, FolderFailuresLeaveNoNameAndNameTheStep) {
  TTempDir Dir;
  struct TCase {
    const char *What;
    std::string Folder;
    const char *ErrText;
  } Cases[] = {
      {"missing folder", Dir.File("missing"), "\"GetTempFileName\" error."},
      {"path longer than the buffer", "/" + std::string(300, 'x'), "\"GetTempPath\" error."},
  };
  for (const TCase &Case : Cases) {
    SCOPED_TRACE(Case.What);
    TScopedEnv Temp("TMPDIR", Case.Folder);
    std::string FileName = "stale", ErrText;
    EXPECT_FALSE(WriteTempFile("page", FileName, ErrText));
    EXPECT_EQ(FileName, "");
    EXPECT_EQ(ErrText, Case.ErrText);
  }
  EXPECT_THAT(FilesIn(Dir.Path()), IsEmpty());
}

TEST(WriteTempFile, AFileThatCannotBeWrittenIsRemovedAgain) {
  TTempDir Dir;
  TScopedEnv Temp("TMPDIR", Dir.Path());
  // A file size limit of a few bytes makes the write itself fail (EFBIG)
  // after the empty file has been created.
  std::string FileName = "stale", ErrText;
  bool Written = false;
  {
    TFileSizeLimit Limit(4);
    Written = WriteTempFile("a page longer than four bytes", FileName, ErrText);
  }
  EXPECT_FALSE(Written);
  EXPECT_EQ(FileName, "");
  EXPECT_EQ(ErrText, "Problems writing to temporary file.");
  EXPECT_THAT(FilesIn(Dir.Path()), IsEmpty());
}

// The Log page: the file shown and scrolled to its end, and the reset with
// its numbered archives.
#include "config/ConfigFixture.h"

#include "support/PeerProcess.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextBlock>

#include <filesystem>
#include <fmt/format.h>
#include <sys/stat.h>

namespace {

// Fixture that points the log at a file of the test's own directory, so the Log page and the reset
// work on a path the test controls.
class ConfigLogTest : public ConfigWindowTest {
protected:
  void SetUp() override {
    ConfigWindowTest::SetUp();
    LogFileName = LogPath;
    // Stored before any window opens, so each window the tests open finds LogPath as its log file.
    SaveSettings();
  }
  // The archive number is padded to three digits: Archive(7) gives LogPath + ".007" and
  // Archive(999) gives LogPath + ".999".
  std::string Archive(int Number) const { return fmt::format("{}.{:03d}", LogPath, Number); }
  static bool Exists(const std::string &Path) { return std::filesystem::exists(Path); }

  std::string LogPath = Dir.File("brv.log");
};

} // namespace

TEST_F(ConfigLogTest, RefreshShowsTheFileScrolledToItsEnd) {
  // The last line is far wider than the memo: the view stays at its left
  // edge, where the level and the time stand.
  std::string Text;
  for (int I = 0; I < 200; ++I)
    Text += fmt::format("1:  date:  line {}\r\n", I);
  // Makes 201 lines in all; expecting 201 blocks means no empty block is shown after the final
  // line end.
  Text += "0:  date:  page " + std::string(400, 'x') + "\r\n";
  WriteWholeFile(LogPath, Text);
  TBRVConfig &W = Open();
  W.BRVConfigPage->setCurrentWidget(W.TSLog);
  Activate();
  EXPECT_EQ(W.txtLogFileContents->document()->blockCount(), 201);
  EXPECT_EQ(W.txtLogFileContents->document()->lastBlock().text().left(15), "0:  date:  page");
  QScrollBar *Bar = W.txtLogFileContents->verticalScrollBar();
  EXPECT_GT(Bar->maximum(), 0);
  // The vertical bar sits at its maximum, so the newest lines are in view.
  EXPECT_EQ(Bar->value(), Bar->maximum());
  QScrollBar *Across = W.txtLogFileContents->horizontalScrollBar();
  EXPECT_GT(Across->maximum(), 0);
  EXPECT_EQ(Across->value(), 0);

  // A missing file: the box, and the memo as it was.
  std::filesystem::remove(LogPath);
  // The log was removed after the page showed it, so this refresh takes the failure path.
  W.btnRefreshLog->click();
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Reading the log file failed."});
  // A failed read keeps the 201 blocks already shown rather than clearing the memo.
  EXPECT_EQ(W.txtLogFileContents->document()->blockCount(), 201);
}

TEST_F(ConfigLogTest, ResetArchivesUnderTheFirstFreeNumber) {
  // Each case lists the archives present and the number expected. With {0, 2} the reset takes 1,
  // the first gap, not one past the highest. With none it takes 0.
  for (const auto &[Present, Expected] :
       std::vector<std::pair<std::vector<int>, int>>{{{0, 1}, 2}, {{0, 2}, 1}, {{}, 0}}) {
    // All three runs share the directory, so archives left by the run before are removed first.
    for (int Number = 0; Number < 3; ++Number)
      std::filesystem::remove(Archive(Number));
    for (int Number : Present)
      WriteWholeFile(Archive(Number), "old\r\n");
    WriteWholeFile(LogPath, "1:  now:  current\r\n");
    TBRVConfig &W = Open();
    Boxes.clear();
    // Yes to "Save the log file first?" asks for an archive before the log is emptied.
    Answers = {IDYES};
    W.btnResetLog->click();
    ASSERT_EQ(BoxTexts(), std::vector<std::string>{"Save the log file first?"});
    EXPECT_EQ(Boxes[0].Caption, "BRVServ");
    EXPECT_EQ(ReadWholeFile(Archive(Expected)), "1:  now:  current\r\n") << Expected;
    EXPECT_TRUE(Exists(LogPath));
    EXPECT_EQ(ReadWholeFile(LogPath), "");
    EXPECT_EQ(W.txtLogFileContents->toPlainText(), "");
  }
}

TEST_F(ConfigLogTest, ResetWithEveryArchiveTakenAsksForACleanUp) {
  // Numbers 000 to 999 are all taken, leaving no free three-digit name.
  for (int Number = 0; Number <= 999; ++Number)
    WriteWholeFile(Archive(Number), "");
  WriteWholeFile(LogPath, "kept\r\n");
  TBRVConfig &W = Open();
  Answers = {IDYES};
  W.btnResetLog->click();
  EXPECT_EQ(BoxTexts(),
            (std::vector<std::string>{"Save the log file first?",
                                      "Please clean up LMHosts archives before proceeding."}));
  EXPECT_EQ(ReadWholeFile(LogPath), "kept\r\n");
  // No four-digit archive is made, and the log keeps its text.
  EXPECT_FALSE(Exists(LogPath + ".1000"));
}

TEST_F(ConfigLogTest, ResetWithoutArchiveCancelAndMissingFile) {
  WriteWholeFile(LogPath, "gone\r\n");
  TBRVConfig &W = Open();
  // Cancel leaves the log as it was; No, below, empties it without making an archive.
  Answers = {IDCANCEL};
  W.btnResetLog->click();
  EXPECT_EQ(ReadWholeFile(LogPath), "gone\r\n");

  Answers = {IDNO};
  W.btnResetLog->click();
  EXPECT_EQ(ReadWholeFile(LogPath), "");
  EXPECT_FALSE(Exists(Archive(0)));

  std::filesystem::remove(LogPath);
  Boxes.clear();
  // With the file gone, the reset shows a box and makes no new log file.
  W.btnResetLog->click();
  EXPECT_EQ(BoxTexts(),
            std::vector<std::string>{"The log file does not exist.  Reset is unnecessary."});
  EXPECT_FALSE(Exists(LogPath));
}

// The new log after a reset with an archive is for its owner only, as the
// log routine makes it, or has the mode the archived log was given.
TEST_F(ConfigLogTest, NewLogAfterAnArchiveKeepsItsPrivacy) {
  // With umask 022 a new file would be readable by group and others, so mode 0600 can only come
  // from the reset itself. The old umask is restored at the end.
  const mode_t Saved = ::umask(022);
  for (const mode_t Mode : {mode_t(0600), mode_t(0640)}) {
    SCOPED_TRACE(Mode);
    for (int Number = 0; Number < 2; ++Number)
      std::filesystem::remove(Archive(Number));
    WriteWholeFile(LogPath, "1:  now:  secret\r\n");
    ASSERT_EQ(::chmod(LogPath.c_str(), Mode), 0);
    TBRVConfig &W = Open();
    Answers = {IDYES};
    W.btnResetLog->click();
    ASSERT_TRUE(Exists(Archive(0)));
    struct stat Info {};
    ASSERT_EQ(::stat(LogPath.c_str(), &Info), 0);
    // Masking with 07777 compares only the permission bits, not the file type bits.
    EXPECT_EQ(Info.st_mode & 07777, Mode);
  }
  ::umask(Saved);
}

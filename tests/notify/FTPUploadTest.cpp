/*
 * Runs the service's FTPUpload end to end against a local TFtpPeer, which records each command
 * with its argument and stores uploads under its home folder. Each test first points the fixture's
 * FTP settings at that peer through UseServer, may change one setting, and then calls Upload. It
 * then checks the stored bytes, the verbs and arguments the peer saw, the error text and the log.
 * In these tests a stored file is the page followed by one extra CRLF. Failures must leave one
 * level-3 log line, a disconnected client and no temporary file.
 */
#include "ActionFixture.h"

#include "support/FtpPeer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

namespace fs = std::filesystem;

namespace {

class FTPUploadTest : public TActionTest {
protected:
  // Called after each peer is built, because each peer listens on its own port. The default
  // password is the one the peer accepts; the failure table swaps in "wrong" to get a 530.
  void UseServer(const TFtpPeer &Peer, const std::string &Password = "secret") {
    FTP_Server = "127.0.0.1";
    FTP_PortNum = Peer.Port();
    FTP_UserName = "alice";
    FTP_Pwd = Password;
    FTP_DestFileName = "myaddress.htm";
  }
  bool Upload(const std::string &Content) {
    // Seeded with a non-empty value so that both success and failure must overwrite it. Otherwise
    // the ErrText == "" checks would pass even if the service never wrote to it.
    ErrText = "stale";
    return Service.FTPUpload(Content, ErrText);
  }
  // Gathers the argument of every command with this verb, in the order sent, so a test checks how
  // often the verb came and with what. The result is empty when the verb never came.
  static std::vector<std::string> ArgumentsOf(const TFtpPeer &Peer, const std::string &Verb) {
    std::vector<std::string> Arguments;
    for (const TFtpPeer::TCommand &Command : Peer.Commands())
      if (Command.Verb == Verb)
        Arguments.push_back(Command.Argument);
    return Arguments;
  }

  std::string ErrText;
};

} // namespace

TEST_F(FTPUploadTest, StoresThePageAndCrLfInPassiveAndActiveMode) {
  // Mixes a CRLF, a lone LF and no final line break. The stored file must equal this plus one
  // CRLF, byte for byte, which rules out any line-ending conversion during the binary (TYPE I)
  // transfer.
  const std::string Page = "<html>\r\n<p>192.0.2.1</p>\nlone lf</html>";
  for (bool Passive : {true, false}) {
    SCOPED_TRACE(Passive ? "passive" : "active");
    TFtpPeer Peer;
    UseServer(Peer);
    DoPassiveFTP = Passive;
    ASSERT_TRUE(Upload(Page)) << ::testing::PrintToString(Log());
    EXPECT_EQ(ErrText, "");
    EXPECT_EQ(ReadWholeFile(Peer.Home() / "myaddress.htm"), Page + "\r\n");
    // Exactly one of PASV and PORT must appear, and DoPassiveFTP decides which.
    EXPECT_THAT(Peer.Verbs(), Contains(Passive ? "PASV" : "PORT"));
    EXPECT_THAT(Peer.Verbs(), Not(Contains(Passive ? "PORT" : "PASV")));
    EXPECT_THAT(ArgumentsOf(Peer, "TYPE"), ElementsAre("I"));
    EXPECT_THAT(ArgumentsOf(Peer, "STOR"), ElementsAre("myaddress.htm"));
    EXPECT_THAT(Peer.Verbs(), Not(Contains("APPE")));
    EXPECT_EQ(Peer.Verbs().back(), "QUIT");
  }
  // Checked after both modes, so neither run logged anything or left a temporary file.
  EXPECT_THAT(Log(), IsEmpty());
  EXPECT_THAT(LeftTempFiles(), IsEmpty());
}

// A server whose greeting, login reply and CWD reply carry message lines
// without a code between their first and last line (RFC 959; ProFTPD sends
// its messages so) takes the page as any other.
TEST_F(FTPUploadTest, StoresThePageOnAServerWhoseRepliesCarryMessageLines) {
  for (bool Passive : {true, false}) {
    SCOPED_TRACE(Passive ? "passive" : "active");
    // Among the message lines, a bare "230" and " 250 padded" look like reply codes but must not
    // end a reply. A client that stopped at them would misread every later reply.
    TFtpPeer Peer({.Message = {" Do not upload what you do not own.", "", "abc",
                               "Now is the time for all good men", "230", " 250 padded"}});
    // The folder must exist before CWD, because the peer refuses a missing folder with 550, as the
    // failure table shows.
    fs::create_directory(Peer.Home() / "pages");
    UseServer(Peer);
    DoPassiveFTP = Passive;
    FTP_DestDirName = "pages";
    ASSERT_TRUE(Upload("page")) << ::testing::PrintToString(Log());
    EXPECT_EQ(ErrText, "");
    EXPECT_THAT(Log(), IsEmpty());
    EXPECT_EQ(ReadWholeFile(Peer.Home() / "pages" / "myaddress.htm"), "page\r\n");
    EXPECT_THAT(ArgumentsOf(Peer, "CWD"), Contains("pages"));
    EXPECT_EQ(Peer.Verbs().back(), "QUIT");
  }
}

TEST_F(FTPUploadTest, ReplacesAnExistingFile) {
  TFtpPeer Peer;
  UseServer(Peer);
  // The old file is 500 bytes, far longer than the new page, so an exact "new\r\n" shows that STOR
  // truncated the file rather than writing over its start.
  WriteWholeFile(Peer.Home() / "myaddress.htm", std::string(500, 'o'));
  ASSERT_TRUE(Upload("new"));
  EXPECT_EQ(ReadWholeFile(Peer.Home() / "myaddress.htm"), "new\r\n");
}

// Names that are empty or only blanks and tabs send no CWD and land in the home folder. Any other
// name, leading and trailing blanks included, goes to CWD unchanged.
TEST_F(FTPUploadTest, ChangesFolderOnlyForANonBlankNameAndKeepsItsBlanks) {
  struct TCase {
    std::string Folder;
    bool ExpectCwd;
    std::string LandsIn; // below the home folder
  } Cases[] = {
      {"", false, ""},
      {" \t ", false, ""},
      {"pages", true, "pages"},
      {" my pages ", true, " my pages "},
  };
  for (const TCase &Case : Cases) {
    SCOPED_TRACE("folder \"" + Case.Folder + "\"");
    TFtpPeer Peer;
    fs::create_directory(Peer.Home() / "pages");
    fs::create_directory(Peer.Home() / " my pages ");
    UseServer(Peer);
    // The blank in the file name checks that STOR's argument is not split or trimmed either.
    FTP_DestFileName = "my address.htm";
    FTP_DestDirName = Case.Folder;
    ASSERT_TRUE(Upload("page")) << ::testing::PrintToString(Log());
    EXPECT_EQ(ReadWholeFile(Peer.Home() / Case.LandsIn / "my address.htm"), "page\r\n");
    const std::vector<std::string> Cwds = ArgumentsOf(Peer, "CWD");
    if (Case.ExpectCwd)
      EXPECT_THAT(Cwds, Contains(Case.Folder));
    else
      EXPECT_THAT(Cwds, IsEmpty());
  }
}

TEST_F(FTPUploadTest, FailuresNameTheStepCloseTheConnectionAndDeleteTheFile) {
  // A loopback port found free when the test starts, so a connection there is refused.
  const int Nobody = FreeLoopbackPort(); // nothing listens there
  struct TCase {
    const char *What;
    std::function<void()> Arrange;
    const char *ErrText;
    const char *Reason; // the logged message begins with it
    bool LoggedIn;      // the failure came after the login
  } Cases[] = {
      {"unreachable server", [&] { FTP_PortNum = Nobody; }, "Error connecting to FTP server.", "",
       false},
      {"wrong password", [] { FTP_Pwd = "wrong"; }, "Error connecting to FTP server.", "530",
       false},
      {"missing folder", [] { FTP_DestDirName = "missing"; }, "Error changing to FTP subdirectory.",
       "550", true},
      {"STOR refused", [] { FTP_DestDirName = "readonly"; }, "Error with FTP upload command.",
       "550", true},
  };
  for (const TCase &Case : Cases) {
    SCOPED_TRACE(Case.What);
    // Each round resets the settings, because an earlier Arrange changed the port, password or
    // folder. Logged is counted first so that only this round's log line is checked.
    ResetSettings();
    const size_t Logged = Log().size();
    TFtpPeer Peer;
    UseServer(Peer);
    // The peer's "readonly" folder accepts CWD but refuses STOR with 550, which is why "STOR
    // refused" reports a failure after login.
    Case.Arrange();

    EXPECT_FALSE(Upload("page"));
    EXPECT_EQ(ErrText, Case.ErrText);
    const std::vector<TLogEntry> All = Log();
    ASSERT_EQ(All.size(), Logged + 1);
    EXPECT_EQ(All.back().Level, 3);
    // The server's reason is quoted after "FTP exception:  ". The unreachable case has an empty
    // Reason, and Not(EndsWith) still requires some text between the quotes.
    EXPECT_THAT(All.back().Message,
                AllOf(StartsWith(std::string("FTP exception:  \"") + Case.Reason), EndsWith("\"."),
                      Not(EndsWith("  \"\"."))));
    // The final disconnect ends a session that got past the login.
    if (Case.LoggedIn) {
      EXPECT_EQ(Peer.Verbs().back(), "QUIT");
    }
    // Every failure, before or after login, leaves the client disconnected.
    EXPECT_FALSE(Service.IdFTP1.Connected());
    EXPECT_FALSE(fs::exists(Peer.Home() / "readonly" / "myaddress.htm"));
    EXPECT_THAT(LeftTempFiles(), IsEmpty());
  }
}

// A server that stores the page and never answers QUIT: the page is there,
// so the upload counts as done, and the goodbye holds the action no longer
// than its wait for the answer (1 s here, 5 s in the service).
TEST_F(FTPUploadTest, ServerSilentAtQuitHoldsTheActionOnlyForTheGoodbyeWait) {
  for (bool Passive : {true, false}) {
    SCOPED_TRACE(Passive ? "passive" : "active");
    TFtpPeer Peer({.SilentQuit = true});
    UseServer(Peer);
    DoPassiveFTP = Passive;
    FTP_DestDirName = "pages";
    fs::create_directory(Peer.Home() / "pages");
    // The goodbye wait is cut to 1 s. The 1800 ms bound covers the whole upload, so a longer wait
    // or a second wait would fail the check.
    Service.IdFTP1.SetQuitWait(std::chrono::seconds(1));
    const auto Start = std::chrono::steady_clock::now();
    EXPECT_TRUE(Upload("page"));
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(1800));
    EXPECT_EQ(ErrText, "");
    EXPECT_THAT(Log(), IsEmpty());
    EXPECT_EQ(ReadWholeFile(Peer.Home() / "pages" / "myaddress.htm"), "page\r\n");
    EXPECT_EQ(Peer.Verbs().back(), "QUIT");
  }
}

TEST_F(FTPUploadTest, TemporaryFileFailureStopsBeforeAnyConnection) {
  TFtpPeer Peer;
  UseServer(Peer);
  // Pointing TMPDIR at a folder that does not exist makes temporary-file creation fail. The error
  // text then names that folder with a trailing slash and the system's message.
  TScopedEnv Missing("TMPDIR", Dir.File("missing"));
  EXPECT_FALSE(Upload("page"));
  EXPECT_EQ(ErrText, "\"GetTempFileName\" error. Temporary folder \"" + Dir.File("missing") +
                         "/\": No such file or directory");
  EXPECT_THAT(Log(), IsEmpty());
  // The peer received no command at all, so the temporary file is made before any connection.
  EXPECT_THAT(Peer.Commands(), IsEmpty());
}

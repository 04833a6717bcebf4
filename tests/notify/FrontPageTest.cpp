/*
 * Tests the service's SendByFrontPage, which publishes a page to a WebDAV URL taken from
 * FP_WebFileName, and FrontPageTarget, which turns that setting into a full URL. The fixture
 * settings point at local WebDAV peers; TNginxDav serves the Basic test and TApacheDav the Digest
 * test. Each test then checks the stored file (page plus CRLF), the peer's access log and the
 * service log. Publishing failures leave the error text empty and report one level-3 log line
 * quoting the reason. In these tests only a temporary-file failure writes to the error text.
 */
#include "ActionFixture.h"

#include "notify/FrontPage.h"
#include "support/LogEntries.h"
#include "support/ScriptedPeer.h"
#include "support/WebDavPeers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace fs = std::filesystem;

namespace {

class FrontPageTest : public TActionTest {
protected:
  // Address without the scheme, as the setting holds it by default.
  static std::string HostAndPath(int Port, const std::string &Path) {
    return "127.0.0.1:" + std::to_string(Port) + Path;
  }
  bool Publish(const std::string &Text) {
    // Seeded so that the empty-text checks prove the service cleared it.
    ErrText = "stale";
    return Service.SendByFrontPage(Text, ErrText);
  }

  std::string ErrText;
};

} // namespace

TEST(FrontPageTarget, PutsHttpInFrontUnlessTheUrlBeginsWithAWebScheme) {
  struct TCase {
    const char *Url, *Target;
  } Cases[] = {
      {"www.x.test/myaddress.htm", "http://www.x.test/myaddress.htm"},
      {"http://www.x.test/a.htm", "http://www.x.test/a.htm"},
      {"HTTP://www.x.test/a.htm", "HTTP://www.x.test/a.htm"},
      {"Https://www.x.test/a.htm", "Https://www.x.test/a.htm"},
      {"hTtPs://www.x.test/a.htm", "hTtPs://www.x.test/a.htm"},
      {"ftp://www.x.test/a.htm", "http://ftp://www.x.test/a.htm"},
      {"http:/www.x.test", "http://http:/www.x.test"},
      {"https:www.x.test", "http://https:www.x.test"},
      {"", "http://"},
  };
  for (const TCase &Case : Cases)
    EXPECT_EQ(FrontPageTarget(Case.Url), Case.Target) << Case.Url;
}

TEST_F(FrontPageTest, CreatesThenOverwritesThePageWithBasicAuthentication) {
  TNginxDav Peer;
  FP_WebFileName = HostAndPath(Peer.Port(), "/myaddress.htm");
  FP_User = "alice";
  FP_Pwd = "secret";
  // The first page is longer than the second, so the exact second content shows the file was
  // replaced, not written over from its start.
  ASSERT_TRUE(Publish("<p>first, longer page 192.0.2.1</p>\nline"))
      << ::testing::PrintToString(Log());
  EXPECT_EQ(ErrText, "");
  EXPECT_EQ(ReadWholeFile(Peer.Root() / "myaddress.htm"),
            "<p>first, longer page 192.0.2.1</p>\nline\r\n");
  ASSERT_TRUE(Publish("<p>192.0.2.2</p>"));
  EXPECT_EQ(ReadWholeFile(Peer.Root() / "myaddress.htm"), "<p>192.0.2.2</p>\r\n");
  // The requests went out as that user.
  EXPECT_THAT(Peer.AccessLog(), HasSubstr(" alice ["));
  EXPECT_THAT(Log(), IsEmpty());
  EXPECT_THAT(LeftTempFiles(), IsEmpty());
}

TEST_F(FrontPageTest, DigestAuthenticationAndACapitalisedScheme) {
  TApacheDav Peer;
  FP_WebFileName = "HTTP://" + HostAndPath(Peer.Port(), "/myaddress.htm");
  FP_User = "alice";
  FP_Pwd = "secret";
  ASSERT_TRUE(Publish("<p>192.0.2.1</p>")) << ::testing::PrintToString(Log());
  EXPECT_EQ(ReadWholeFile(Peer.Root() / "myaddress.htm"), "<p>192.0.2.1</p>\r\n");
}

TEST_F(FrontPageTest, CredentialsWithSemicolonsAndEqualsSignsGoOutUnchanged) {
  // These credentials, full of ';' and '=', must reach the Digest peer byte for byte. Any
  // splitting or quoting of them would fail the login.
  TApacheDav Peer("a;b=c", "p;w=d;Prompt=NoPrompt");
  FP_WebFileName = Peer.Url("/myaddress.htm");
  FP_User = "a;b=c";
  FP_Pwd = "p;w=d;Prompt=NoPrompt";
  ASSERT_TRUE(Publish("page")) << ::testing::PrintToString(Log());
  EXPECT_EQ(ReadWholeFile(Peer.Root() / "myaddress.htm"), "page\r\n");
}

TEST_F(FrontPageTest, FailuresLogOneLineAndLeaveTheErrorTextEmpty) {
  TNginxDav Nginx;
  TApacheDav Apache;
  // A loopback port found free at the start, so connecting there is refused.
  const int Nobody = FreeLoopbackPort(); // nothing listens there
  struct TCase {
    const char *What;
    std::string WebFileName;
    std::string Password;
    std::string Reason; // the whole message, or its beginning when Exact is off
    bool Exact;
  } Cases[] = {
      {"wrong password, basic", HostAndPath(Nginx.Port(), "/a.htm"), "wrong",
       "HTTP/1.1 401 Unauthorized", true},
      {"wrong password, digest", Apache.Url("/a.htm"), "wrong", "HTTP/1.1 401 Unauthorized", true},
      {"missing folder", Apache.Url("/no/such/folder/a.htm"), "secret", "HTTP/1.1 409 Conflict",
       true},
      {"not found", Nginx.Url("/gone/a.htm"), "secret", "HTTP/1.1 404 Not Found", true},
      {"unreachable server", HostAndPath(Nobody, "/a.htm"), "secret", "", false},
      {"another scheme", "ftp://127.0.0.1/a.htm", "secret", "", false},
  };
  for (const TCase &Case : Cases) {
    SCOPED_TRACE(Case.What);
    const size_t Logged = Log().size();
    FP_WebFileName = Case.WebFileName;
    FP_User = "alice";
    FP_Pwd = Case.Password;
    EXPECT_FALSE(Publish("page"));
    // Empty, not "stale": these failures clear the text and go to the log instead.
    EXPECT_EQ(ErrText, "");
    const std::vector<TLogEntry> All = Log();
    ASSERT_EQ(All.size(), Logged + 1);
    EXPECT_EQ(All.back().Level, 3);
    if (Case.Exact)
      EXPECT_EQ(All.back().Message, "FrontPage upload failed.  Error \"" + Case.Reason + "\".");
    else
      EXPECT_THAT(All.back().Message, StartsWith("FrontPage upload failed.  Error \""));
    EXPECT_THAT(LeftTempFiles(), IsEmpty());
  }
  // No case created the file on either peer, not even the cases that reached a server.
  EXPECT_FALSE(fs::exists(Nginx.Root() / "a.htm"));
  EXPECT_FALSE(fs::exists(Apache.Root() / "a.htm"));
}

TEST_F(FrontPageTest, TemporaryFileFailureIsTheErrorText) {
  TNginxDav Peer;
  FP_WebFileName = Peer.Url("/myaddress.htm");
  // A missing temporary folder makes file creation fail before any request. Its message becomes
  // the error text and nothing is logged.
  TScopedEnv Missing("TMPDIR", Dir.File("missing"));
  EXPECT_FALSE(Publish("page"));
  EXPECT_EQ(ErrText, "\"GetTempFileName\" error. Temporary folder \"" + Dir.File("missing") +
                         "/\": No such file or directory");
  EXPECT_THAT(Log(), IsEmpty());
  EXPECT_FALSE(fs::exists(Peer.Root() / "myaddress.htm"));
}

TEST_F(FrontPageTest, AUserNameWithALineBreakIsRefusedBeforeAnythingIsSent) {
  // Digest authentication would send the name as it is, in a header line
  // of its own making: the line break would start another header.
  TDigestChallenger Peer;
  FP_WebFileName = Peer.Url("/a.htm");
  // The line break would start a header of the sender's choosing. Peer.Heads and Connections
  // staying empty show the name is refused before any connection opens.
  FP_User = "alice\r\nX-Injected: 1";
  FP_Pwd = "secret";

  EXPECT_FALSE(Publish("page"));

  EXPECT_EQ(ErrText, "");
  EXPECT_THAT(Log(), ElementsAre(Error(
                         "FrontPage upload failed.  Error \"The user name holds a line break\".")));
  EXPECT_THAT(Peer.Heads(), IsEmpty());
  EXPECT_EQ(Peer.Connections(), 0);
  EXPECT_THAT(LeftTempFiles(), IsEmpty());
}

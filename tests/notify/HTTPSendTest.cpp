#include "ActionFixture.h"

#include "support/HttpPeer.h"
#include "support/PeerProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace {

// A parameter text as the tokens leave it: nothing in it is encoded.
const std::string Params = "Address1=192.0.2.1&Address2=%41&Address3=/a?b";

class HTTPSendTest : public TActionTest {
protected:
  bool Notify(const std::string &Text = Params) {
    ErrText = "stale";
    return Service.HTTPSend(Text, ErrText);
  }
  // The URL of Peer with user:password@ before the host.
  static std::string WithCredentials(const THttpPeer &Peer, const std::string &UserInfo,
                                     const std::string &Path) {
    return "http://" + UserInfo + "@127.0.0.1:" + std::to_string(Peer.Port()) + Path;
  }

  std::string ErrText;
};

} // namespace

TEST_F(HTTPSendTest, GetPutsTheParametersUnencodedAfterAQuestionMark) {
  THttpPeer Peer({{.Path = "/ipaddr.asp", .Body = "good\r\nnochg 192.0.2.1"}});
  struct TCase {
    std::string Path, Target;
  } Cases[] = {
      {"/ipaddr.asp", "/ipaddr.asp?" + Params},
      // A URL with a query of its own gets a second "?".
      {"/ipaddr.asp?host=home", "/ipaddr.asp?host=home?" + Params},
  };
  for (const TCase &Case : Cases) {
    SCOPED_TRACE(Case.Path);
    const size_t Logged = Log().size();
    HttpURL = Peer.Url(Case.Path);
    ASSERT_TRUE(Notify()) << ::testing::PrintToString(Log());
    EXPECT_EQ(ErrText, "");
    const TRecordedRequest Request = Peer.Requests().back();
    EXPECT_EQ(Request.Method, "GET");
    EXPECT_EQ(Request.Target, Case.Target);
    EXPECT_EQ(Request.Body, "");
    // The reply body, whole, at debug level only.
    const std::vector<TLogEntry> All = Log();
    EXPECT_THAT(std::vector<TLogEntry>(All.begin() + Logged, All.end()),
                ElementsAre(DebugLine("HTTP Get result: good\\r\\nnochg 192.0.2.1")));
  }
}

TEST_F(HTTPSendTest, PostSendsTheParametersAsTheRawFormBody) {
  THttpPeer Peer({{.Path = "/update", .Body = "ok"}});
  HttpURL = Peer.Url("/update");
  HttpMethod = "Post";
  const std::string Body = "a=1&b=two words&c=%41&d=\xc3\xa9";
  ASSERT_TRUE(Notify(Body)) << ::testing::PrintToString(Log());
  EXPECT_EQ(ErrText, "");
  ASSERT_EQ(Peer.Requests().size(), 1u);
  const TRecordedRequest Request = Peer.Requests()[0];
  EXPECT_EQ(Request.Method, "POST");
  EXPECT_EQ(Request.Target, "/update");
  EXPECT_EQ(Request.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(Request.Body, Body);
  EXPECT_THAT(Log(), ElementsAre(DebugLine("HTTP Post result: ok")));
  // The form content type stays on the shared client.
  EXPECT_EQ(Service.IdHTTP1.ContentType(), "application/x-www-form-urlencoded");
}

TEST_F(HTTPSendTest, OnlyPostInAnyLetterCaseSelectsPost) {
  THttpPeer Peer({{.Path = "/n"}});
  HttpURL = Peer.Url("/n");
  struct TCase {
    const char *Method, *Sent;
  } Cases[] = {
      {"POST", "POST"}, {"post", "POST"}, {"pOsT", "POST"}, {"Get", "GET"},
      {"PUT", "GET"},   {"", "GET"},      {" POST", "GET"}, {"POSTS", "GET"},
  };
  for (const TCase &Case : Cases) {
    SCOPED_TRACE(std::string("method \"") + Case.Method + "\"");
    HttpMethod = Case.Method;
    EXPECT_TRUE(Notify("x=1"));
    EXPECT_EQ(Peer.Requests().back().Method, Case.Sent);
  }
}

TEST_F(HTTPSendTest, CredentialsComeOnlyFromTheUrl) {
  THttpPeer Peer({{.Path = "/nic/update", .Body = "good", .User = "dyn user", .Password = "p:w@"}});
  // Credentials of an earlier page fetch on the shared client.
  Service.IdHTTP1.SetUsername("router");
  Service.IdHTTP1.SetPassword("routerpw");
  Service.IdHTTP1.SetBasicAuthentication(false);

  HttpURL = WithCredentials(Peer, "dyn%20user:p%3Aw%40", "/nic/update");
  EXPECT_TRUE(Notify("hostname=home.x.test&myip=192.0.2.1"));
  EXPECT_EQ(Peer.Requests().back().Header("Authorization"), "Basic ZHluIHVzZXI6cDp3QA==");
  EXPECT_EQ(Peer.Requests().back().Target, "/nic/update?hostname=home.x.test&myip=192.0.2.1");

  // Without a user in the URL no credentials go along, not even the last ones.
  Service.IdHTTP1.SetUsername("router");
  Service.IdHTTP1.SetPassword("routerpw");
  HttpURL = Peer.Url("/nic/update");
  EXPECT_FALSE(Notify("myip=192.0.2.1"));
  EXPECT_FALSE(Peer.Requests().back().HasHeader("Authorization"));
}

TEST_F(HTTPSendTest, FailuresAreLoggedWithTheStatusLineAndSetTheErrorTextPerMethod) {
  THttpPeer Peer({{.Path = "/missing", .Status = 404},
                  {.Path = "/moved", .Status = 302, .Headers = {{"Location", "/elsewhere"}}},
                  {.Path = "/broken", .Status = 500, .Body = "trace"},
                  {.Path = "/endless", .Endless = true}});
  const int Nobody = FreeLoopbackPort(); // nothing listens there
  struct TCase {
    const char *What;
    std::string URL;
    const char *Reason; // the whole message; empty: any message
  } Cases[] = {
      {"not found", Peer.Url("/missing"), "HTTP/1.1 404 Not Found"},
      {"redirect", Peer.Url("/moved"), "HTTP/1.1 302 Found"},
      {"server error", Peer.Url("/broken"), "HTTP/1.1 500 Internal Server Error"},
      {"body without end", Peer.Url("/endless"), "Reply body longer than 4194304 bytes"},
      {"unreachable", "http://127.0.0.1:" + std::to_string(Nobody) + "/x", ""},
  };
  for (const TCase &Case : Cases) {
    for (const char *Method : {"Get", "POST"}) {
      const bool Post = Method[0] == 'P';
      SCOPED_TRACE(std::string(Case.What) + ", " + Method);
      const size_t Logged = Log().size();
      HttpURL = Case.URL;
      HttpMethod = Method;
      EXPECT_FALSE(Notify());
      EXPECT_EQ(ErrText, Post ? "Error with HTTP Post." : "");
      const std::vector<TLogEntry> All = Log();
      ASSERT_EQ(All.size(), Logged + 1);
      EXPECT_EQ(All.back().Level, 3);
      const std::string Head = Post ? "HTTP Post exception:  \"" : "HTTP Get exception:  \"";
      if (Case.Reason[0] != '\0')
        EXPECT_EQ(All.back().Message, Head + Case.Reason + "\".");
      else
        EXPECT_THAT(All.back().Message, StartsWith(Head));
    }
  }
}

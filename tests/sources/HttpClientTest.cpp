/*
 * Tests THttpClient against local servers: THttpPeer serves listed routes and records each request
 * it gets, and TScriptedPeer sends hand-written raw replies. Each test sets up a peer, drives Get
 * or Post on a client, then checks the recorded requests or the error thrown. A reply with a
 * failing status ends in EHttpProtocolError, which carries the response code, status line and
 * body; a failure without a usable reply ends in EHttpError with a libcurl code, or 0 when the
 * client refuses the URL itself. A client keeps its credentials, content type, cookie store and
 * open connection from one call to the next until Disconnect.
 */
#include "sources/HttpClient.h"

#include "support/HttpPeer.h"
#include "support/ScriptedPeer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

namespace {

// Runs Call, expects an EHttpProtocolError and returns it.
template <typename F> EHttpProtocolError ProtocolErrorOf(F Call) {
  // Any other exception passes through and fails the test in gtest.
  try {
    Call();
  } catch (const EHttpProtocolError &Error) {
    return Error;
  }
  ADD_FAILURE() << "no EHttpProtocolError";
  // A placeholder error is returned after the failure so that the caller's checks can still run.
  return EHttpProtocolError("", 0, "");
}

template <typename F> EHttpError TransportErrorOf(F Call) {
  try {
    Call();
  } catch (const EHttpProtocolError &Error) {
    ADD_FAILURE() << "a reply came: " << Error.what();
    return Error;
  } catch (const EHttpError &Error) {
    return Error;
  }
  ADD_FAILURE() << "no EHttpError";
  return EHttpError("");
}

TEST(HttpClient, GetGivesTheBodyAndSendsTheModuleHeaders) {
  // The line break and the byte E9 hex check that the body comes back byte for byte, without any
  // conversion.
  const std::string Page = "Your IP address is \"203.0.113.7\"\r\nbye\xE9";
  THttpPeer Peer({{.Path = "/status", .Body = Page}});
  THttpClient Client;

  EXPECT_EQ(Client.Get(Peer.Url("/status")), Page);
  EXPECT_EQ(Client.ResponseCode(), 200);
  EXPECT_EQ(Client.ResponseText(), "HTTP/1.1 200 OK");

  const auto Requests = Peer.Requests();
  ASSERT_EQ(Requests.size(), 1u);
  const TRecordedRequest &Request = Requests[0];
  EXPECT_EQ(Request.Method, "GET");
  EXPECT_EQ(Request.Target, "/status");
  // The client sends these three headers on every request, Content-Type even on a GET without a
  // body.
  EXPECT_EQ(Request.Header("User-Agent"), "Mozilla/3.0 (compatible; Indy Library)");
  EXPECT_EQ(Request.Header("Accept"), "text/html, */*");
  EXPECT_EQ(Request.Header("Content-Type"), "text/html");
  // No credentials and no cookies were given, so neither header may go out.
  EXPECT_FALSE(Request.HasHeader("Authorization"));
  EXPECT_FALSE(Request.HasHeader("Cookie"));
}

TEST(HttpClient, QueryTextGoesOutAsWritten) {
  THttpPeer Peer({{.Path = "/ipaddr.asp", .Body = "ok"}});
  THttpClient Client;

  // A URL that has a query already gets a second "?" from the HTTP action;
  // the parameter text is not encoded, except for blanks, which no request
  // line may hold.
  Client.Get(Peer.Url("/ipaddr.asp?user=x?Address1=203.0.113.7&Address2=&pw={password}&d=1 2"));

  // An empty query keeps its "?"; a fragment never goes out.
  Client.Get(Peer.Url("/ipaddr.asp?"));
  // A fragment is cut off, but the "?" in front of it stays, so this target equals that of the
  // empty query above.
  Client.Get(Peer.Url("/ipaddr.asp?#top"));
  Client.Get(Peer.Url("/ipaddr.asp#top"));
  // A URL without a scheme is plain http.
  Client.Get("127.0.0.1:" + std::to_string(Peer.Port()) + "/ipaddr.asp");

  const auto Requests = Peer.Requests();
  ASSERT_EQ(Requests.size(), 5u);
  // The only change is the blank turned into %20; the second "?", the braces and the empty
  // parameter go out unchanged.
  EXPECT_EQ(Requests[0].Target,
            "/ipaddr.asp?user=x?Address1=203.0.113.7&Address2=&pw={password}&d=1%202");
  EXPECT_EQ(Requests[1].Target, "/ipaddr.asp?");
  EXPECT_EQ(Requests[2].Target, "/ipaddr.asp?");
  EXPECT_EQ(Requests[3].Target, "/ipaddr.asp");
  // The URL without a scheme gives the same target as an http URL to the same port.
  EXPECT_EQ(Requests[4].Target, "/ipaddr.asp");
}

TEST(HttpClient, BasicAuthenticationGoesWithEveryRequest) {
  THttpPeer Peer({{.Path = "/secret", .Body = "inside", .User = "admin", .Password = "s3cret"}});
  THttpClient Client;
  Client.SetUsername("admin");
  Client.SetPassword("s3cret");

  EXPECT_EQ(Client.Get(Peer.Url("/secret")), "inside");
  // The Basic header is built from the user name and password set above and sent with the first
  // request, without waiting for a 401.
  EXPECT_EQ(Peer.Requests().back().Header("Authorization"), "Basic YWRtaW46czNjcmV0");

  Client.SetPassword("wrong");
  // A wrong password is refused by the peer; the error keeps the status line, and the client keeps
  // the code for ResponseCode.
  const EHttpProtocolError Refused = ProtocolErrorOf([&] { Client.Get(Peer.Url("/secret")); });
  EXPECT_STREQ(Refused.what(), "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(Refused.ResponseCode(), 401);
  EXPECT_EQ(Client.ResponseCode(), 401);

  // Turning basic authentication off stops the header even though user name and password are still
  // set.
  Client.SetBasicAuthentication(false);
  EXPECT_THROW(Client.Get(Peer.Url("/secret")), EHttpProtocolError);
  EXPECT_FALSE(Peer.Requests().back().HasHeader("Authorization"));
}

TEST(HttpClient, CredentialsInTheUrlBecomeTheClientsOwn) {
  THttpPeer Peer({{.Path = "/update", .Body = "good", .User = "dyn", .Password = "pa@ss"},
                  {.Path = "/next", .Body = "fine"}});
  THttpClient Client;
  const std::string Base = Peer.Url("");
  // The "@" in the password is written as %40 so that the URL parses; Password() below shows that
  // the client decodes it.
  const std::string WithCredentials =
      "http://dyn:pa%40ss@" + Base.substr(std::string("http://").size()) + "/update?ip=1";

  EXPECT_EQ(Client.Get(WithCredentials), "good");
  EXPECT_EQ(Client.Username(), "dyn");
  EXPECT_EQ(Client.Password(), "pa@ss");
  // They stay on the client for later requests.
  Client.Get(Peer.Url("/next"));

  const auto Requests = Peer.Requests();
  ASSERT_EQ(Requests.size(), 2u);
  EXPECT_EQ(Requests[0].Target, "/update?ip=1");
  EXPECT_EQ(Requests[0].Header("Authorization"), "Basic ZHluOnBhQHNz");
  // /next asks for no credentials, yet the same header goes out, which shows the ones from the URL
  // stay on the client.
  EXPECT_EQ(Requests[1].Header("Authorization"), "Basic ZHluOnBhQHNz");
}

// An empty Reason lets the peer send the usual phrase for the status, as the expected lines show;
// StatusLine is the text the error must carry.
struct TFailingReply {
  int Status;
  std::string Reason;
  THeaderList Headers;
  std::string StatusLine;
};

TEST(HttpClient, EveryReplyButASuccessFailsWithItsStatusLine) {
  const TFailingReply Cases[] = {
      {401, "", {{"WWW-Authenticate", "Basic realm=\"router\""}}, "HTTP/1.1 401 Unauthorized"},
      {404, "", {}, "HTTP/1.1 404 Not Found"},
      {500, "", {}, "HTTP/1.1 500 Internal Server Error"},
      {503, "Router Busy", {}, "HTTP/1.1 503 Router Busy"},
      {302, "", {{"Location", "/elsewhere"}}, "HTTP/1.1 302 Found"},
      {301, "", {{"Location", "/elsewhere"}}, "HTTP/1.1 301 Moved Permanently"},
      {304, "", {}, "HTTP/1.1 304 Not Modified"},
      // A Location header makes any reply a redirect.
      {200, "", {{"Location", "/elsewhere"}}, "HTTP/1.1 200 OK"},
  };
  for (const TFailingReply &Case : Cases) {
    SCOPED_TRACE(Case.StatusLine);
    // A 304 reply has no body, so none is expected from the error either.
    const std::string Body = Case.Status == 304 ? "" : "reply body";
    // The /elsewhere route exists so that a followed redirect would show up as a request to it;
    // the check below sees only the two requests to /page, the GET and the POST.
    THttpPeer Peer({{.Path = "/page",
                     .Status = Case.Status,
                     .Body = Body,
                     .Headers = Case.Headers,
                     .Reason = Case.Reason},
                    {.Path = "/elsewhere", .Body = "moved here"}});
    THttpClient Client;

    const EHttpProtocolError Error = ProtocolErrorOf([&] { Client.Get(Peer.Url("/page")); });
    EXPECT_EQ(Error.what(), Case.StatusLine);
    EXPECT_EQ(Error.ResponseCode(), Case.Status);
    EXPECT_EQ(Error.ReplyBody(), Body);
    EXPECT_EQ(Client.ResponseText(), Case.StatusLine);
    // The same for a POST, and no redirect is followed.
    EXPECT_THROW(Client.Post(Peer.Url("/page"), "a=1"), EHttpProtocolError);
    const auto Requests = Peer.Requests();
    ASSERT_EQ(Requests.size(), 2u);
    for (const TRecordedRequest &Request : Requests)
      EXPECT_EQ(Request.Path, "/page");
  }
}

TEST(HttpClient, CookiesOfFailedRepliesAreKeptAndSentWhereTheyFit) {
  THttpPeer Peer(
      {{.Path = "/login",
        .Status = 302,
        .Headers = {{"Location", "/status"}, {"Set-Cookie", "session=abc; Path=/"}}},
       {.Path = "/missing",
        .Status = 404,
        .Headers = {{"Set-Cookie", "lang=en; Path=/"}, {"Set-Cookie", "other=1; Path=/admin"}}},
       {.Path = "/status", .Body = "page"}});
  THttpClient Client;

  // The 302 reply sets a cookie although its Location is not followed; the 404 reply below sets
  // two more.
  EXPECT_THROW(Client.Post(Peer.Url("/login"), "user=admin"), EHttpProtocolError);
  EXPECT_THROW(Client.Get(Peer.Url("/missing")), EHttpProtocolError);
  // The store outlives the connection.
  Client.Disconnect();
  EXPECT_EQ(Client.Get(Peer.Url("/status")), "page");

  const auto Requests = Peer.Requests();
  ASSERT_EQ(Requests.size(), 3u);
  // The store is empty before the first reply, so the first request carries no cookie.
  EXPECT_FALSE(Requests[0].HasHeader("Cookie"));
  const std::string Sent = Requests[2].Header("Cookie");
  EXPECT_THAT(Sent, HasSubstr("session=abc"));
  EXPECT_THAT(Sent, HasSubstr("lang=en"));
  // The cookie for the path /admin does not fit /status and stays out of the header, though it is
  // stored, which is why three come back below.
  EXPECT_THAT(Sent, Not(HasSubstr("other=1")));

  const std::vector<std::string> Stored = Client.Cookies();
  ASSERT_EQ(Stored.size(), 3u);
  const auto Session = std::find_if(Stored.begin(), Stored.end(), [](const std::string &Text) {
    return Text.starts_with("session=");
  });
  ASSERT_NE(Session, Stored.end());
  // In the stored form the path attribute is written in lower case and the domain is added from
  // the host of the reply.
  EXPECT_EQ(*Session, "session=abc; path=/; domain=127.0.0.1");
}

TEST(HttpClient, FormPostSendsTheBodyAsItIsAndItsContentTypeStays) {
  THttpPeer Peer({{.Path = "/form", .Body = "logged in", .Method = "POST"},
                  {.Path = "/status", .Body = "page"}});
  THttpClient Client;
  // The body mixes percent escapes, a plus, a blank, a high byte, a control character and a NUL,
  // all of which must reach the peer unchanged; std::string(1, '\0') is needed because a literal
  // would end at the NUL.
  const std::string Form =
      "user=admin&pass={password}&x=%41+b c&\xE9\x01" + std::string(1, '\0') + "end";

  Client.SetContentType("application/x-www-form-urlencoded");
  EXPECT_EQ(Client.Post(Peer.Url("/form"), Form), "logged in");
  Client.Get(Peer.Url("/status"));

  const auto Requests = Peer.Requests();
  ASSERT_EQ(Requests.size(), 2u);
  EXPECT_EQ(Requests[0].Method, "POST");
  EXPECT_EQ(Requests[0].Body, Form);
  EXPECT_EQ(Requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  // Content-Length counts every byte, the NUL too; without an Expect header the peer never has to
  // answer 100 Continue before the body is sent.
  EXPECT_EQ(Requests[0].Header("Content-Length"), std::to_string(Form.size()));
  EXPECT_FALSE(Requests[0].HasHeader("Expect"));
  EXPECT_EQ(Requests[1].Method, "GET");
  // The content type set for the POST stays on the client and goes out with the later GET as well.
  EXPECT_EQ(Requests[1].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(Requests[1].Body, "");
}

TEST(HttpClient, KeepsItsConnectionUntilDisconnect) {
  THttpPeer Peer({{.Path = "/page", .Body = "page"}});
  THttpClient Client;

  Client.Get(Peer.Url("/page"));
  Client.Get(Peer.Url("/page"));
  Client.Disconnect();
  Client.Disconnect(); // nothing to close: no harm
  Client.Get(Peer.Url("/page"));

  const auto Requests = Peer.Requests();
  ASSERT_EQ(Requests.size(), 3u);
  // Equal connection ids show the second request reused the first connection; after Disconnect a
  // new one is opened.
  EXPECT_EQ(Requests[0].Connection, Requests[1].Connection);
  EXPECT_NE(Requests[1].Connection, Requests[2].Connection);
}

TEST(HttpClient, SilentServerEndsInAReadTimeOut) {
  THttpPeer Peer({{.Path = "/silent", .Silent = true}});
  THttpClient Client;
  // The read limit is the shorter one, so the failure comes from waiting for a reply, after about
  // one second, not from connecting.
  Client.SetLimits({.Connect = std::chrono::milliseconds(5000), .Read = std::chrono::seconds(1)});

  const EHttpError Error = TransportErrorOf([&] { Client.Get(Peer.Url("/silent")); });
  EXPECT_EQ(Error.Code(), CURLE_OPERATION_TIMEDOUT) << Error.what();
  // No reply arrived, so the code is 0 and the status text empty.
  EXPECT_EQ(Client.ResponseCode(), 0);
  EXPECT_EQ(Client.ResponseText(), "");
}

TEST(HttpClient, RefusedConnectionFails) {
  // A bound socket that does not listen refuses connections to its port.
  const int Socket = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(Socket, 0);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Length = sizeof Address;
  // Binding to port 0 lets the system pick a free port, which getsockname then reads back; the
  // socket is closed only after the attempt, so the port cannot be taken by another listener in
  // between.
  ASSERT_EQ(::bind(Socket, reinterpret_cast<sockaddr *>(&Address), sizeof Address), 0);
  ASSERT_EQ(::getsockname(Socket, reinterpret_cast<sockaddr *>(&Address), &Length), 0);
  THttpClient Client;

  const EHttpError Error = TransportErrorOf(
      [&] { Client.Get("http://127.0.0.1:" + std::to_string(ntohs(Address.sin_port)) + "/"); });
  ::close(Socket);
  EXPECT_EQ(Error.Code(), CURLE_COULDNT_CONNECT) << Error.what();
}

TEST(HttpClient, OnlyHttpAndHttpsAreFetched) {
  THttpClient Client;
  for (const char *Url : {"ftp://127.0.0.1/x", "file:///etc/hostname", "gopher://127.0.0.1/"}) {
    SCOPED_TRACE(Url);
    const EHttpError Error = TransportErrorOf([&] { Client.Get(Url); });
    // Code 0 shows the client refused the scheme itself, before any transfer; the message names
    // the scheme as the reason.
    EXPECT_EQ(Error.Code(), 0);
    EXPECT_THAT(Error.what(), HasSubstr("scheme"));
  }
  // A URL that does not parse fails with EHttpError too, not with another exception.
  EXPECT_THROW(Client.Get("http://["), EHttpError);
}

TEST(HttpClient, OverLongReplyLineFails) {
  // The header line is one byte longer than MaxReplyLineLength, so the client stops reading the
  // reply.
  THttpPeer Peer({{.Path = "/page",
                   .Body = "page",
                   .Headers = {{"X-Filler", std::string(MaxReplyLineLength + 1, 'a')}}}});
  THttpClient Client;

  const EHttpError Error = TransportErrorOf([&] { Client.Get(Peer.Url("/page")); });
  EXPECT_THAT(Error.what(), HasSubstr("longer than"));
}

TEST(HttpClient, AStatusLineIsReportedWithItsControlCharactersEscaped) {
  // The status line holds an escape character, a bell, a bare carriage return and a backslash
  // before the line end.
  TScriptedPeer Peer([](TScriptedPeer::TConnection &Connection) {
    if (Connection.ReadRequest())
      Connection.Send("HTTP/1.1 404 Not \x1b[31mFound\x07\rX \\\r\nContent-Length: 2\r\n\r\nno");
  });
  THttpClient Client;

  const EHttpProtocolError Error = ProtocolErrorOf([&] { Client.Get(Peer.Url("/p")); });
  // Control characters become \x with two upper-case hex digits, the carriage return becomes \r
  // and the backslash is doubled; the text ends where the line ends.
  EXPECT_STREQ(Error.what(), "HTTP/1.1 404 Not \\x1B[31mFound\\x07\\rX \\\\");
  EXPECT_EQ(Error.ResponseCode(), 404);
}

TEST(HttpClient, AUrlLongerThanARequestTakesIsRefusedWithItsLength) {
  // libcurl's buffer for the request's head is 1 MiB: a URL of the limit
  // still goes out whole, a longer one is refused before any connection.
  std::string Received;
  TScriptedPeer Peer([&Received](TScriptedPeer::TConnection &Connection) {
    if (const std::optional<std::string> Request = Connection.ReadRequest()) {
      // Only the request line is kept, to compare the target that went out.
      Received = Request->substr(0, Request->find("\r\n"));
      Connection.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    }
  });
  THttpClient Client;
  const std::string Base = Peer.Url("/ipaddr.asp?a=");

  // Longest is exactly MaxRequestUrlLength bytes long, the largest URL the client still sends.
  const std::string Longest = Base + std::string(MaxRequestUrlLength - Base.size(), 'x');
  EXPECT_EQ(Client.Get(Longest), "ok");
  // The target in the request line is the URL without the scheme, host and port that Peer.Url("")
  // gives.
  EXPECT_EQ(Received, "GET " + Longest.substr(Peer.Url("").size()) + " HTTP/1.1");
  Client.Disconnect();

  for (const size_t Length : {MaxRequestUrlLength + 1, size_t{1200000}, size_t{9000000}}) {
    SCOPED_TRACE(Length);
    const EHttpError Error =
        TransportErrorOf([&] { Client.Get(Base + std::string(Length - Base.size(), 'x')); });
    // The message names the length that was asked for, so the three lengths give three different
    // texts.
    EXPECT_EQ(Error.what(), "The URL is " + std::to_string(Length) +
                                " bytes long, longer than 1032192 bytes, the limit of a URL");
  }
  // Only the request with Longest opened a connection; every longer URL was refused before
  // connecting.
  EXPECT_EQ(Peer.Connections(), 1);
}

TEST(HttpClient, HttpsWorksWithCheckedCertificates) {
  // A folder per process keeps runs at the same time apart; TCleanup removes it when the test
  // ends, even when an ASSERT returns early.
  const std::string Folder =
      std::filesystem::temp_directory_path() / ("brv-https-" + std::to_string(::getpid()));
  std::filesystem::create_directories(Folder);
  struct TCleanup {
    std::string Folder;
    ~TCleanup() { std::filesystem::remove_all(Folder); }
  } Cleanup{Folder};
  const auto [Cert, Key] = MakeLoopbackCertificate(Folder);
  // With a certificate and key the peer serves HTTPS, which the next check makes sure of.
  THttpPeer Peer({{.Path = "/status", .Body = "secure page"}}, {.CertFile = Cert, .KeyFile = Key});
  ASSERT_THAT(Peer.Url("/status"), StartsWith("https://"));

  // A certificate that no trusted authority signed is refused.
  THttpClient Client;
  const EHttpError Refused = TransportErrorOf([&] { Client.Get(Peer.Url("/status")); });
  EXPECT_EQ(Refused.Code(), CURLE_PEER_FAILED_VERIFICATION) << Refused.what();

  // Naming the peer's own certificate file as the CA file makes verification pass for the same
  // client that was refused above.
  Client.SetCaFile(Cert);
  EXPECT_EQ(Client.Get(Peer.Url("/status")), "secure page");
}

} // namespace

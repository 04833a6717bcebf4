// The router and external page lookups against a real HTTP server on
// loopback: the address cut out of the page, the three attempts, the log
// lines and levels, the cookies, the form login and the saved-page test.
#include "LookupFixture.h"

#include "platform/AsciiText.h"
#include "platform/StopRequest.h"
#include "sources/IPUnit.h"
#include "support/HttpPeer.h"
#include "support/ScriptedPeer.h"
#include "support/StopHelpers.h"

#include <gmock/gmock.h>

#include <chrono>
#include <fstream>

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

// Each test gets a fresh TBRVLookups from TLookupTest::SetUp and a log file of its own, so the
// lookup's fields (FLookupName, FLastAddress, FLastDocument) and the log show only what the test
// itself did.
class PageFetch : public TLookupTest {
protected:
  // The external lookup of Url with the default expressions.
  uint32_t External(const std::string &Url) {
    // GetExternalAddress reads the URL from this setting, so it must be set before the call; the
    // preceding and following expressions stay as loaded unless the test sets them.
    ExternalURL = Url;
    return Service->GetExternalAddress();
  }
};

// Builds the expected Authorization value on its own, "Basic " plus the standard base64 of the
// text, so the header the client sends is checked against an independent computation.
std::string BasicAuthorization(const std::string &UserColonPassword) {
  static const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string Out = "Basic ";
  size_t I = 0;
  // Takes whole 3-byte groups only: for "me:s3cret" (9 bytes) it runs with I = 0, 3 and 6 and
  // leaves nothing over, so no padding is added.
  for (; I + 2 < UserColonPassword.size(); I += 3) {
    // The casts to unsigned char keep bytes above 0x7F from sign-extending into the upper bits of
    // N.
    const unsigned N = (static_cast<unsigned char>(UserColonPassword[I]) << 16) |
                       (static_cast<unsigned char>(UserColonPassword[I + 1]) << 8) |
                       static_cast<unsigned char>(UserColonPassword[I + 2]);
    // Shifts of 18, 12, 6 and 0 cut the 24 bits into four 6-bit alphabet indices.
    for (int Shift = 18; Shift >= 0; Shift -= 6)
      Out += Alphabet[(N >> Shift) & 63];
  }
  // Left is 0, 1 or 2, the bytes after the last whole group.
  const size_t Left = UserColonPassword.size() - I;
  if (Left > 0) {
    unsigned N = static_cast<unsigned char>(UserColonPassword[I]) << 16;
    // For "ab", N is 0x616200, whose 6-bit groups are 24, 22 and 8, giving "YWI="; for "a" the
    // groups are 24 and 16, giving "YQ==".
    if (Left == 2)
      N |= static_cast<unsigned char>(UserColonPassword[I + 1]) << 8;
    Out += Alphabet[(N >> 18) & 63];
    Out += Alphabet[(N >> 12) & 63];
    Out += Left == 2 ? Alphabet[(N >> 6) & 63] : '=';
    Out += '=';
  }
  return Out;
}

// One GET with the basic credentials built from ExternalAccount and ExternalPassword; on success
// the service keeps the lookup's name, the address and the whole page, and logs the page once at
// debug level.
TEST_F(PageFetch, ExternalPageGivesTheAddressBetweenTheDefaultExpressions) {
  const std::string Page = "<html><body>Your IP address is \"203.0.113.7\"</body></html>";
  THttpPeer Peer({{.Path = "/getip.asp", .Body = Page, .User = "me", .Password = "s3cret"}});
  ExternalAccount = "me";
  ExternalPassword = "s3cret";

  EXPECT_EQ(External(Peer.Url("/getip.asp")), StrToIP("203.0.113.7"));

  EXPECT_EQ(Service->FLookupName, "External");
  EXPECT_EQ(Service->FLastAddress, StrToIP("203.0.113.7"));
  EXPECT_EQ(Service->FLastDocument, Page);
  EXPECT_THAT(Log(), ElementsAre(Debug("Address detection returned: " + EscapeControls(Page))));
  const auto Requests = Peer.Requests();
  ASSERT_EQ(Requests.size(), 1u);
  EXPECT_EQ(Requests[0].Method, "GET");
  EXPECT_EQ(Requests[0].Header("Authorization"), BasicAuthorization("me:s3cret"));
}

// One page with its two expressions; Between holds the debug lines logged after the page line when
// the search fails part way.
struct ExtractionCase {
  const char *Name;
  std::string Page;
  std::string Preceding;
  std::string Following;
  std::string Address;              // empty: none found (0)
  std::vector<TLogEntry> Between{}; // lines between the page line and the page-address line
};

// One server serves every case under its own path; the log file is removed before each case so
// Log() holds only that case's lines.
TEST_F(PageFetch, CutsTheAddressOutAsTheExpressionsSay) {
  const std::string Pre = "IP address is \"";
  const ExtractionCase Cases[] = {
      {"default expressions", "IP address is \"198.51.100.4\"", Pre, "\"", "198.51.100.4"},
      {"only the first match before counts",
       "IP address is \"198.51.100.1\" and IP address is \"198.51.100.2\"", Pre, "\"",
       "198.51.100.1"},
      {"blanks and line breaks around the address are trimmed",
       "IP address is \" \r\n198.51.100.3\t\r\n\"", Pre, "\"", "198.51.100.3"},
      {"$ takes the whole rest", "Address: 198.51.100.5\r\n", "Address:", "$", "198.51.100.5"},
      {"$ with more text after the address", "Address: 198.51.100.5 (WAN)", "Address:", "$", ""},
      {"text between the address and the match after", "IP address is \"198.51.100.6 up\"", Pre,
       "\"", ""},
      {"modifiers, lazy repetition and escapes",
       "<TD>WAN</TD>\r\n<td>IP</td><td>\r\n198.51.100.7\r\n</td>",
       "(?i)(?s)wan.*?<td>ip.*?<td>\\r\\n", "\\r\\n", "198.51.100.7"},
      {"expression before not found",
       "no address here",
       Pre,
       "\"",
       "",
       {Debug("\"Preceding String\" not found in external document.")}},
      {"expression after not found",
       "IP address is \"198.51.100.8",
       Pre,
       "\"",
       "",
       {Debug("\"Following String\" not found in external document.")}},
      {"not an address", "IP address is \"unknown\"", Pre, "\"", ""},
  };
  std::vector<THttpRoute> Routes;
  for (size_t I = 0; I < std::size(Cases); ++I)
    Routes.push_back({.Path = "/case" + std::to_string(I), .Body = Cases[I].Page});
  THttpPeer Peer(Routes);

  for (size_t I = 0; I < std::size(Cases); ++I) {
    const ExtractionCase &Case = Cases[I];
    SCOPED_TRACE(Case.Name);
    std::filesystem::remove(LogFileName());
    ExternalPreceding = Case.Preceding;
    ExternalFollowing = Case.Following;
    const std::string Url = Peer.Url("/case" + std::to_string(I));

    const uint32_t Address = External(Url);

    // A page that was fetched but holds no address gives 0, not LookupFailed.
    EXPECT_EQ(Address, Case.Address.empty() ? 0u : StrToIP(Case.Address));
    EXPECT_EQ(Service->FLastDocument, Case.Page);
    std::vector<TLogEntry> Expected{
        Debug("Address detection returned: " + EscapeControls(Case.Page))};
    Expected.insert(Expected.end(), Case.Between.begin(), Case.Between.end());
    // When no address is found, a closing debug line repeats the URL and the page, with two spaces
    // after "returned:".
    if (Case.Address.empty())
      Expected.push_back(Debug("\"" + Url + "\" returned:  " + EscapeControls(Case.Page)));
    EXPECT_THAT(Log(), ElementsAreArray(Expected));
  }
}

// An unbalanced parenthesis, an empty expression after and an empty expression before are all
// handled as faulty: the result is 0, as when nothing is found, and not LookupFailed.
TEST_F(PageFetch, AFaultyExpressionIsLoggedAsAnErrorAndFindsNothing) {
  const std::string Page = "IP address is \"198.51.100.9\"";
  THttpPeer Peer({{.Path = "/p", .Body = Page}});
  const std::string Faulty[][2] = {{"(IP address", "\""}, {"IP address is \"", ""}, {"", "\""}};
  for (const auto &[Preceding, Following] : Faulty) {
    SCOPED_TRACE(Preceding + " / " + Following);
    std::filesystem::remove(LogFileName());
    ExternalPreceding = Preceding;
    ExternalFollowing = Following;

    EXPECT_EQ(External(Peer.Url("/p")), 0u);

    const std::vector<TLogEntry> Entries = Log();
    // The page line, one level-3 error line whose text depends on the expression engine (so only
    // its start and end are checked), and the closing URL line.
    ASSERT_EQ(Entries.size(), 3u);
    EXPECT_EQ(Entries[0], Debug("Address detection returned: " + EscapeControls(Page)));
    EXPECT_EQ(Entries[1].Level, 3);
    EXPECT_THAT(Entries[1].Message, StartsWith("GetFromRegExpr exception:  \""));
    EXPECT_THAT(Entries[1].Message, testing::EndsWith("\"."));
    EXPECT_EQ(Entries[2], Debug(std::string("\"").append(Peer.Url("/p")) +
                                "\" returned:  " + EscapeControls(Page)));
  }
}

TEST_F(PageFetch, ARunawayExpressionEndsWithAnError) {
  // Alternatives that match the same text, on a page where the match
  // fails late: backtracking would take for ever; the engine gives up at its
  // match limit instead.
  const std::string Page = "IP address is " + std::string(40, 'a') + "!z";
  THttpPeer Peer({{.Path = "/p", .Body = Page}});
  ExternalPreceding = "(a|a)+z";
  ExternalFollowing = "$";

  // Giving up at the match limit ends like a faulty expression: 0 and an error line, with no
  // retry.
  EXPECT_EQ(External(Peer.Url("/p")), 0u);

  const std::vector<TLogEntry> Entries = Log();
  ASSERT_EQ(Entries.size(), 3u);
  EXPECT_EQ(Entries[1].Level, 3);
  EXPECT_THAT(Entries[1].Message, StartsWith("GetFromRegExpr exception:  \""));
}

// Error is compared whole inside the logged line, so it must match the client's message exactly.
struct FailureCase {
  const char *Name;
  THttpRoute Route;
  std::string Error; // the client's message; empty: any
};

// Each case fails at the fetch: three requests, LookupFailed, the stored page and address cleared,
// and a single info-level line; a 302 is not followed, and a 200 that carries a Location header is
// still a failure.
TEST_F(PageFetch, AFailingPageIsTriedThreeTimesAndLoggedOnce) {
  const FailureCase Cases[] = {
      {"not found", {.Path = "/p", .Status = 404, .Body = "gone"}, "HTTP/1.1 404 Not Found"},
      {"server error",
       {.Path = "/p", .Status = 500, .Body = "oops"},
       "HTTP/1.1 500 Internal Server Error"},
      {"wrong credentials",
       {.Path = "/p", .Body = "IP address is \"203.0.113.1\"", .User = "u", .Password = "other"},
       "HTTP/1.1 401 Unauthorized"},
      {"redirect",
       {.Path = "/p", .Status = 302, .Headers = {{"Location", "/login.htm"}}},
       "HTTP/1.1 302 Found"},
      {"success with a Location header",
       {.Path = "/p", .Body = "IP address is \"203.0.113.1\"", .Headers = {{"Location", "/x"}}},
       "HTTP/1.1 200 OK"},
      {"body without end", {.Path = "/p", .Endless = true}, "Reply body longer than 4194304 bytes"},
  };
  // Only the "wrong credentials" route asks for credentials, and it expects a password other than
  // "p", so it answers 401.
  ExternalAccount = "u";
  ExternalPassword = "p";
  for (const FailureCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::filesystem::remove(LogFileName());
    // A new server per case makes the request count start at zero.
    THttpPeer Peer({Case.Route});

    EXPECT_EQ(External(Peer.Url("/p")), LookupFailed);

    EXPECT_EQ(Service->FLastDocument, "");
    EXPECT_EQ(Service->FLastAddress, 0u);
    EXPECT_EQ(Peer.Requests().size(), 3u);
    EXPECT_THAT(Log(), ElementsAre(Info("GetAnAddress error:  \"" + Case.Error + "\".")));
  }
}

// The server is stopped at the end of the block, so the port refuses connections; the error text
// comes from the system, so only its prefix and the info level are checked.
TEST_F(PageFetch, AnUnreachablePageFailsAfterThreeAttempts) {
  std::string Url;
  {
    THttpPeer Gone({{.Path = "/p"}});
    Url = Gone.Url("/p");
  } // stopped: nothing listens on its port now

  EXPECT_EQ(External(Url), LookupFailed);

  EXPECT_EQ(Service->FLastDocument, "");
  const std::vector<TLogEntry> Entries = Log();
  ASSERT_EQ(Entries.size(), 1u);
  EXPECT_EQ(Entries[0].Level, 1);
  EXPECT_THAT(Entries[0].Message, StartsWith("GetAnAddress error:  \""));
}

// The first route answers twice before the second one serves, so the third attempt reads the page,
// and the two earlier errors leave no line in the log.
TEST_F(PageFetch, TwoErrorsThenThePageGiveTheAddressWithoutAnErrorLine) {
  const std::string Page = "IP address is \"203.0.113.44\"";
  THttpPeer Peer({{.Path = "/p", .Status = 500, .Times = 2}, {.Path = "/p", .Body = Page}});

  EXPECT_EQ(External(Peer.Url("/p")), StrToIP("203.0.113.44"));

  EXPECT_EQ(Peer.Requests().size(), 3u);
  EXPECT_THAT(Log(), ElementsAre(Debug("Address detection returned: " + EscapeControls(Page))));
}

// The Silent route never answers, so the lookup would wait up to the 5-second read limit; the stop
// requested after 300 ms has to end that wait and prevent the second and third attempts.
TEST_F(PageFetch, AStopEndsTheLookupWithoutAFurtherAttempt) {
  using namespace std::chrono_literals;
  THttpPeer Peer({{.Path = "/p", .Silent = true}});
  Service->IdHTTP1.SetLimits({.Connect = 5000ms, .Read = 5s});
  TStopRequestGuard Guard;

  const auto Start = std::chrono::steady_clock::now();
  uint32_t Address;
  {
    TDelayed Stop(300ms, [] { RequestStop(); });
    Address = External(Peer.Url("/p"));
  }

  // Three seconds is below the read limit, so passing this shows the stop cut the wait short
  // rather than a timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - Start, 3s);
  EXPECT_EQ(Address, LookupFailed);
  EXPECT_EQ(Peer.Requests().size(), 1u);
  EXPECT_THAT(Log(),
              ElementsAre(Info("GetAnAddress error:  \"Stopped: the program is ending.\".")));
}

// The page holds an escape sequence, a bell, CR LF, a NUL and a backslash, to check that each is
// escaped in the log while FLastDocument keeps the raw bytes, NUL included.
TEST_F(PageFetch, APageIsLoggedWithItsControlCharactersEscaped) {
  const std::string Page =
      std::string("\x1b[2J\x07No address here\r\n") + '\0' + "after \\ the NUL";
  THttpPeer Peer({{.Path = "/p", .Body = Page}});

  EXPECT_EQ(External(Peer.Url("/p")), 0u);

  EXPECT_EQ(Service->FLastDocument, Page);
  // ESC shows as \x1B in upper-case hex, CR and LF as \r and \n, NUL as \x00, and a backslash is
  // doubled.
  const std::string Escaped = "\\x1B[2J\\x07No address here\\r\\n\\x00after \\\\ the NUL";
  EXPECT_THAT(Log(), ElementsAre(Debug("Address detection returned: " + Escaped),
                                 Debug("\"Preceding String\" not found in external document."),
                                 Debug("\"" + Peer.Url("/p") + "\" returned:  " + Escaped)));
}

// Only a failed fetch is retried; a page without an address gives 0 after a single request.
TEST_F(PageFetch, APageWithoutAnAddressIsNotFetchedAgain) {
  THttpPeer Peer({{.Path = "/p", .Body = "nothing"}});

  EXPECT_EQ(External(Peer.Url("/p")), 0u);

  EXPECT_EQ(Peer.Requests().size(), 1u);
}

// Requests[i].Connection tells connections apart, so two different values show that the second
// lookup opened a new connection.
TEST_F(PageFetch, EveryLookupEndsItsConnection) {
  THttpPeer Peer({{.Path = "/p", .Body = "IP address is \"203.0.113.45\""}});

  External(Peer.Url("/p"));
  External(Peer.Url("/p"));

  const auto Requests = Peer.Requests();
  ASSERT_EQ(Requests.size(), 2u);
  EXPECT_NE(Requests[0].Connection, Requests[1].Connection);
}

// The cookie set by the 404 reply of /first is kept in the service's cookie store through the
// three failed attempts and is sent with the first request for /second; requests 1 and 2 are not
// checked.
TEST_F(PageFetch, CookiesOfFailedRepliesGoWithLaterLookups) {
  THttpPeer Peer({{.Path = "/first", .Status = 404, .Headers = {{"Set-Cookie", "sid=abc; Path=/"}}},
                  {.Path = "/second", .Body = "IP address is \"203.0.113.46\""}});

  EXPECT_EQ(External(Peer.Url("/first")), LookupFailed);
  EXPECT_EQ(External(Peer.Url("/second")), StrToIP("203.0.113.46"));

  const auto Requests = Peer.Requests();
  ASSERT_EQ(Requests.size(), 4u);
  EXPECT_FALSE(Requests[0].HasHeader("Cookie"));
  EXPECT_EQ(Requests[3].Header("Cookie"), "sid=abc");
}

// An empty argument makes GetRouterAddress fetch RouterURL; with UseFormAuth off, the router
// account goes as basic credentials, and the LAN line is skipped because the expression before
// needs "Internet IP Address:".
TEST_F(PageFetch, RouterPageUsesTheChosenDefinitionsExpressions) {
  // "Linksys (Cisco)": "(?i)(?s)Internet IP Address:.*?<B>" and "(?i)(?s)</B>".
  const std::string Page = "<td>LAN IP Address:</td><td><b>192.168.1.1</b></td>\r\n"
                           "<td>Internet IP Address:</td><td><B>203.0.113.101</B></td>";
  THttpPeer Peer({{.Path = "/Status_Router.htm", .Body = Page, .User = "admin", .Password = "pw"}});
  RouterType = 101;
  RouterURL = Peer.Url("/Status_Router.htm");
  RouterAccount = "admin";
  RouterPassword = "pw";
  UseFormAuth = false;

  EXPECT_EQ(Service->GetRouterAddress(""), StrToIP("203.0.113.101"));
  EXPECT_EQ(Service->FLookupName, "Router");
  EXPECT_THAT(Log(), ElementsAre(Debug("Address detection returned: " + EscapeControls(Page))));
}

// Type 12 has no definition: the page is fetched once and 0 comes back, and unlike type 101 no
// "Preceding String" line is logged, only the page line and the closing URL line.
TEST_F(PageFetch, RouterTypeWithoutADefinitionFetchesThePageAndFindsNothing) {
  const std::string Page = "IP address is \"203.0.113.12\"";
  THttpPeer Peer({{.Path = "/s", .Body = Page}});
  RouterType = 12;
  RouterURL = Peer.Url("/s");
  UseFormAuth = false;

  EXPECT_EQ(Service->GetRouterAddress(""), 0u);

  EXPECT_EQ(Peer.Requests().size(), 1u);
  EXPECT_THAT(Log(), ElementsAre(Debug("Address detection returned: " + EscapeControls(Page)),
                                 Debug(std::string("\"").append(RouterURL.Get()) +
                                       "\" returned:  " + EscapeControls(Page))));
}

// Posts tells whether the Method setting should make the login a POST.
struct FormCase {
  const char *Name;
  std::string Method; // the RouterHttpMethod setting
  std::string Param;
  bool Posts;
};

// Only "post", in any letter case, makes the login a POST with Param as its body; any other value,
// empty included, sends a GET with Param after "?" in the target.
TEST_F(PageFetch, FormLoginGetsOrPostsAndLogsItsCookies) {
  const FormCase Cases[] = {
      {"POST", "POST", "rc=@&PSW={password}&rd=menu&Submit1=Log+in", true},
      {"Post in mixed case", "pOsT", "pws=%password%", true},
      {"Get", "Get", "user=admin&pw={password}", false},
      {"empty method", "", "user=admin", false},
      {"other method", "Put", "user=admin", false},
      {"Get without parameters", "Get", "", false},
  };
  const std::string Page = "<td>Internet IP Address:</td><td><B>203.0.113.28</B></td>";
  for (const FormCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::filesystem::remove(LogFileName());
    // A new service per case, so a cookie from an earlier case cannot be what reaches this case's
    // status request.
    Service = std::make_unique<TBRVLookups>(); // a cookie store of its own
    THttpPeer Peer({{.Path = "/cgi-bin/logi",
                     .Body = "welcome",
                     .Headers = {{"Set-Cookie", "session=42; Path=/"}}},
                    {.Path = "/status.htm", .Body = Page}});
    RouterType = 101;
    RouterURL = Peer.Url("/status.htm");
    UseFormAuth = true;
    RouterHttpMethod = Case.Method;
    RouterFormURL = Peer.Url("/cgi-bin/logi");
    RouterFormParam = Case.Param;

    EXPECT_EQ(Service->GetRouterAddress(""), StrToIP("203.0.113.28"));

    const auto Requests = Peer.Requests();
    ASSERT_EQ(Requests.size(), 2u);
    const TRecordedRequest &Login = Requests[0];
    const TRecordedRequest &Status = Requests[1];
    // The log spells the method "Post" or "Get" whatever the case of the setting.
    const std::string Verb = Case.Posts ? "Post" : "Get";
    if (Case.Posts) {
      EXPECT_EQ(Login.Method, "POST");
      EXPECT_EQ(Login.Target, "/cgi-bin/logi");
      EXPECT_EQ(Login.Body, Case.Param);
      EXPECT_EQ(Login.Header("Content-Type"), "application/x-www-form-urlencoded");
      // The content type stays on the shared client.
      EXPECT_EQ(Status.Header("Content-Type"), "application/x-www-form-urlencoded");
      EXPECT_EQ(Service->IdHTTP1.ContentType(), "application/x-www-form-urlencoded");
    } else {
      EXPECT_EQ(Login.Method, "GET");
      // Empty parameters still leave the "?" on the request target.
      EXPECT_EQ(Login.Target, "/cgi-bin/logi?" + Case.Param);
      // After a GET login, the status request carries text/html, the content type the client sends
      // when no POST has run.
      EXPECT_EQ(Status.Header("Content-Type"), "text/html");
    }
    EXPECT_EQ(Status.Method, "GET");
    EXPECT_EQ(Status.Target, "/status.htm");
    // The cookie from the login reply is sent with the status request, and no request of the form
    // login carries basic credentials.
    EXPECT_EQ(Status.Header("Cookie"), "session=42");
    EXPECT_FALSE(Login.HasHeader("Authorization"));
    EXPECT_FALSE(Status.HasHeader("Authorization"));
    // The stored cookie is logged with its path in lower case and the server's host as domain,
    // then the login reply's body, then the status page.
    EXPECT_THAT(Log(), ElementsAre(Debug("FormAuth " + Verb +
                                         " cookie[0]: session=42; path=/; domain=127.0.0.1"),
                                   Debug("FormAuth " + Verb + " result: welcome"),
                                   Debug("Address detection returned: " + EscapeControls(Page))));
  }
}

// The external lookup leaves basic credentials on the shared client; neither the GET login nor the
// status request may send them, though RouterAccount is set as well.
TEST_F(PageFetch, FormLoginSendsNoBasicCredentialsLeftByAnotherLookup) {
  THttpPeer Peer({{.Path = "/ext", .Body = "IP address is \"203.0.113.47\""},
                  {.Path = "/login", .Body = "ok"},
                  {.Path = "/status", .Body = "x"}});
  ExternalAccount = "external-user";
  ExternalPassword = "external-secret";
  External(Peer.Url("/ext"));
  RouterType = 101;
  RouterURL = Peer.Url("/status");
  RouterAccount = "router-user";
  RouterPassword = "router-secret";
  UseFormAuth = true;
  RouterHttpMethod = "Get";
  RouterFormURL = Peer.Url("/login");
  RouterFormParam = "a=1";

  Service->GetRouterAddress("");

  const auto Requests = Peer.Requests();
  ASSERT_EQ(Requests.size(), 3u);
  EXPECT_TRUE(Requests[0].HasHeader("Authorization"));
  EXPECT_FALSE(Requests[1].HasHeader("Authorization"));
  EXPECT_FALSE(Requests[2].HasHeader("Authorization"));
}

// The client treats the 302 login reply as an error, which is logged at error level, but the
// lookup goes on: the cookie from that reply is kept and the configured status URL, not the
// Location, is fetched next.
TEST_F(PageFetch, ALoginAnsweredWithARedirectKeepsItsCookieForTheStatusPage) {
  const std::string Page = "<td>Internet IP Address:</td><td><B>203.0.113.29</B></td>";
  THttpPeer Peer({{.Path = "/cgi-bin/login.exe",
                   .Status = 302,
                   .Headers = {{"Location", "/status_main.stm"}, {"Set-Cookie", "sid=7; Path=/"}}},
                  {.Path = "/status_main.stm", .Body = Page}});
  RouterType = 101;
  RouterURL = Peer.Url("/status_main.stm");
  UseFormAuth = true;
  RouterHttpMethod = "Post";
  RouterFormURL = Peer.Url("/cgi-bin/login.exe");
  RouterFormParam = "pws=%password%";

  EXPECT_EQ(Service->GetRouterAddress(""), StrToIP("203.0.113.29"));

  const auto Requests = Peer.Requests();
  ASSERT_EQ(Requests.size(), 2u);
  EXPECT_EQ(Requests[1].Target, "/status_main.stm");
  EXPECT_EQ(Requests[1].Header("Cookie"), "sid=7");
  EXPECT_THAT(Log(), ElementsAre(Error("FormAuth Post exception:  \"HTTP/1.1 302 Found\"."),
                                 Debug("Address detection returned: " + EscapeControls(Page))));
}

// Content is what is written to the file; Document is the text the lookup is expected to read from
// it.
struct TestFileCase {
  const char *Name;
  std::string Content;
  std::string Document;
};

// A non-empty argument to GetRouterAddress names a file to read instead of fetching; none of these
// documents holds an address, so each gives 0 and the closing line still names RouterURL although
// nothing is fetched.
TEST_F(PageFetch, ASavedPageIsReadAsLinesJoinedByCrLf) {
  const TestFileCase Cases[] = {
      {"line feeds", "a\nb\n", "a\r\nb\r\n"},
      {"carriage returns", "a\rb\r", "a\r\nb\r\n"},
      {"CR LF", "a\r\nb\r\n", "a\r\nb\r\n"},
      {"mixed, with empty lines", "a\n\r\n\rb", "a\r\n\r\n\r\nb\r\n"},
      {"LF CR is two line ends", "a\n\rb", "a\r\n\r\nb\r\n"},
      {"last line without an end", "x", "x\r\n"},
      {"a NUL ends the text", std::string("a\nb\0c\nd", 7), "a\r\nb\r\n"},
      {"a NUL first", std::string("\0abc", 4), ""},
      {"empty file", "", ""},
  };
  // Both routes exist so that any login or status request would be recorded; the check after the
  // loop expects none.
  THttpPeer Peer({{.Path = "/login"}, {.Path = "/status"}});
  RouterType = 101;
  RouterURL = Peer.Url("/status");
  UseFormAuth = true; // not even the login runs for a saved page
  RouterFormURL = Peer.Url("/login");
  for (const TestFileCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::filesystem::remove(LogFileName());
    const std::string File = Dir.File("saved.htm");
    // Binary mode writes the bytes as given, so the line ends reaching the file are the ones under
    // test.
    std::ofstream(File, std::ios::binary | std::ios::trunc) << Case.Content;

    EXPECT_EQ(Service->GetRouterAddress(File), 0u);

    EXPECT_EQ(Service->FLastDocument, Case.Document);
    EXPECT_THAT(Log(),
                ElementsAre(Debug("Address detection returned: " + EscapeControls(Case.Document)),
                            Debug("\"Preceding String\" not found in external document."),
                            Debug(std::string("\"").append(RouterURL.Get()) +
                                  "\" returned:  " + EscapeControls(Case.Document))));
  }
  // No case, the empty file included, sent a request to the server.
  EXPECT_TRUE(Peer.Requests().empty());
}

TEST_F(PageFetch, ASavedPageGivesItsAddress) {
  const std::string File = Dir.File("status.htm");
  std::ofstream(File, std::ios::binary)
      << "<td>Internet IP Address:</td>\n<td><B>203.0.113.30</B></td>\n";
  RouterType = 101;
  // A closed loopback port: were it fetched, the lookup would fail.
  RouterURL = "http://127.0.0.1:9/never-fetched";
  UseFormAuth = false;

  EXPECT_EQ(Service->GetRouterAddress(File), StrToIP("203.0.113.30"));
  // The file's LF line ends come back as CR LF in the stored document.
  EXPECT_EQ(Service->FLastDocument,
            "<td>Internet IP Address:</td>\r\n<td><B>203.0.113.30</B></td>\r\n");
}

// A file that cannot be opened fails like an unreachable page: LookupFailed, nothing stored, and a
// single info-level line naming the file.
TEST_F(PageFetch, AMissingSavedPageFailsAfterThreeAttempts) {
  const std::string File = Dir.File("missing.htm");
  RouterType = 101;
  UseFormAuth = false;

  EXPECT_EQ(Service->GetRouterAddress(File), LookupFailed);

  EXPECT_EQ(Service->FLastDocument, "");
  const std::vector<TLogEntry> Entries = Log();
  ASSERT_EQ(Entries.size(), 1u);
  EXPECT_EQ(Entries[0].Level, 1);
  EXPECT_THAT(Entries[0].Message, StartsWith("GetAnAddress error:  \"Cannot open file \"" + File));
}

// The peer serves TLS with a certificate made for loopback in the test's folder; it is first
// rejected, then accepted once given to the client as a CA file.
TEST_F(PageFetch, HttpsPagesAreFetchedWithCertificateChecks) {
  const auto [Cert, Key] = MakeLoopbackCertificate(Dir.Path());
  const std::string Page = "IP address is \"203.0.113.50\"";
  THttpPeer Peer({{.Path = "/getip", .Body = Page}}, {.CertFile = Cert, .KeyFile = Key});
  ASSERT_THAT(Peer.Url("/getip"), StartsWith("https://"));

  // A certificate that nothing vouches for: three failed attempts.
  EXPECT_EQ(External(Peer.Url("/getip")), LookupFailed);
  const std::vector<TLogEntry> Entries = Log();
  ASSERT_EQ(Entries.size(), 1u);
  EXPECT_EQ(Entries[0].Level, 1);

  // Trusted: the page is read.
  Service->IdHTTP1.SetCaFile(Cert);
  EXPECT_EQ(External(Peer.Url("/getip")), StrToIP("203.0.113.50"));
}

} // namespace

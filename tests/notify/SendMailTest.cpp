/*
 * Tests how the mail-sending step of Service.SendMail behaves against local peers: a recording
 * SMTP server, scripted SMTP servers built with SmtpScript, a Dovecot POP3 server, a bare listener
 * and a silent peer. Each test points the mail settings at a loopback port through UseServer or
 * UsePop3, then overrides single settings, calls Send and checks the return value, ErrText, the
 * log entries and what the server saw (verbs, envelope, raw data). TArrivedMail splits the raw
 * DATA of a recorded mail into header fields and body for header checks. Table-driven tests loop
 * over cases under SCOPED_TRACE and reset the settings or delete brv.log between cases, so that
 * each case starts from its own configuration and log file.
 */
#include "ActionFixture.h"

#include "MailChecks.h"
#include "SmtpScript.h"
#include "notify/CommaText.h"
#include "platform/StopRequest.h"

#include "support/DovecotPop3.h"
#include "support/RawListener.h"
#include "support/ScriptedPeer.h"
#include "support/SmtpRecorder.h"
#include "support/StopHelpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// A mail as it arrived: its header fields (continuation lines unfolded) and
// its body.
struct TArrivedMail {
  // Fields are kept in arrival order as name and value pairs, and duplicates are allowed; Field
  // returns the first one that matches.
  std::vector<std::pair<std::string, std::string>> Fields;
  std::string Body;

  // The data is split at the first blank line (CR LF CR LF). Example: "To: a\r\n b\r\n\r\nhi"
  // gives the field ("To", "a b") and the body "hi".
  explicit TArrivedMail(const std::string &Data) {
    const size_t End = Data.find("\r\n\r\n");
    // End + 4 skips the blank line itself. With no blank line the body is empty, and substr(0,
    // npos) below takes the whole data as header.
    Body = End == std::string::npos ? "" : Data.substr(End + 4);
    for (const std::string &Line : SplitLines(Data.substr(0, End))) {
      // A line that starts with a space or a tab continues the previous field. Its leading
      // whitespace is kept, which is how " b" turns "a" into "a b".
      if (!Line.empty() && (Line[0] == ' ' || Line[0] == '\t') && !Fields.empty()) {
        Fields.back().second += Line;
        continue;
      }
      // A value starts two characters past the colon, after ": ". A line such as "X:" or "X: "
      // gets an empty value.
      const size_t Colon = Line.find(':');
      Fields.emplace_back(Line.substr(0, Colon),
                          Colon + 2 <= Line.size() ? Line.substr(Colon + 2) : "");
    }
  }
  // The name must match exactly. "(missing)" keeps an absent field apart from a present but empty
  // one, which the empty-subject test relies on.
  std::string Field(const std::string &Name) const {
    for (const auto &[Key, Value] : Fields)
      if (Key == Name)
        return Value;
    return "(missing)";
  }
};

class SendMailTest : public TActionTest {
protected:
  // Settings set here overwrite earlier ones, so tests change single settings only after this
  // call.
  void UseServer(const TSmtpRecorder &Peer) { UseServer(Peer.Port()); }
  // Sets a fixed sender, one recipient and login off, so every test starts from the same plain
  // SMTP configuration.
  void UseServer(int Port) {
    Mail_Server = "127.0.0.1";
    Mail_PortNum = Port;
    Mail_FromName = "BRV Service";
    Mail_FromAddr = "brv@x.test";
    Mail_ToAddr = "admin@x.test";
    Mail_Authenticate = false;
  }
  // Switching POP3 login on makes SendMail log in to this POP3 server before any SMTP work, as the
  // POP3 tests show.
  void UsePop3(int Port, const std::string &Password) {
    POP3_Authenticate = true;
    POP3_Server = "127.0.0.1";
    POP3_PortNum = Port;
    POP3_UserID = "alice";
    POP3_Password = Password;
  }
  bool Send(const std::string &Body = "<p>192.0.2.1</p>",
            const std::string &Subject = "Notification of change of IP address") {
    // ErrText is preset to "stale", so an expected "" proves that SendMail cleared it rather than
    // left it untouched.
    ErrText = "stale";
    return Service.SendMail(Body, Subject, ErrText);
  }

  std::string ErrText;
};

} // namespace

TEST_F(SendMailTest, SendsOneMailWithEnvelopeHeadersAndBody) {
  TSmtpRecorder Peer;
  UseServer(Peer);
  Mail_Authenticate = true;
  Mail_UserID = "alice";
  Mail_Password = "secret";
  // As the configuration window stores three recipient lines.
  Mail_ToAddr = R"("""Jane Doe"" <jane@x.test>",bob@x.test,"Carl <carl@x.test>")";
  DoHTMLMail = true;

  // The body mixes CR LF, a lone LF and a lone CR. The subject holds non-ASCII UTF-8 bytes, so it
  // has to go out as an encoded word.
  ASSERT_TRUE(Send("<html>\r\n<p>192.0.2.1</p>\nlone lf\rlone cr", "Address \xc3\xa4nderung"))
      << ::testing::PrintToString(Log());
  EXPECT_EQ(ErrText, "");
  EXPECT_THAT(Log(), IsEmpty());

  // There is one RCPT per recipient, in configured order, and AUTH sits between EHLO and MAIL only
  // because login is on and offered.
  EXPECT_THAT(Peer.Verbs(),
              ElementsAre("EHLO", "AUTH", "MAIL", "RCPT", "RCPT", "RCPT", "DATA", "QUIT"));
  // Commands()[1] is the AUTH command, so its argument names the mechanism used.
  EXPECT_EQ(Peer.Commands()[1].Argument, "LOGIN");
  ASSERT_EQ(Peer.Auths().size(), 1u);
  EXPECT_EQ(Peer.Auths()[0].Login, "alice");
  EXPECT_EQ(Peer.Auths()[0].Password, "secret");
  ASSERT_EQ(Peer.Mails().size(), 1u);
  const TSmtpRecorder::TMail Envelope = Peer.Mails()[0];
  EXPECT_EQ(Envelope.MailFrom, "brv@x.test");
  EXPECT_THAT(Envelope.RcptTos, ElementsAre("jane@x.test", "bob@x.test", "carl@x.test"));

  const TArrivedMail Mail(Envelope.Data);
  EXPECT_EQ(Mail.Field("From"), "\"BRV Service\" <brv@x.test>");
  // Carl's name is quoted in the header even though it was configured without quotes.
  EXPECT_EQ(Mail.Field("To"), "\"Jane Doe\" <jane@x.test>, bob@x.test, \"Carl\" <carl@x.test>");
  // The subject's UTF-8 bytes are base64-encoded inside a single encoded word.
  EXPECT_EQ(Mail.Field("Subject"), "=?utf-8?B?QWRkcmVzcyDDpG5kZXJ1bmc=?=");
  EXPECT_EQ(Mail.Field("Content-Type"), "text/html; charset=\"utf-8\"");
  EXPECT_EQ(Mail.Field("MIME-Version"), "1.0");
  // The pattern asks for a day name, a two-digit day, a month name, a four-digit year, a time and
  // a numeric zone offset.
  EXPECT_THAT(Mail.Field("Date"), MatchesRegex("[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
                                               "[0-9]{2}:[0-9]{2}:[0-9]{2} [-+][0-9]{4}"));
  // The Message-ID must end in the sender's domain, x.test.
  EXPECT_THAT(Mail.Field("Message-ID"), AllOf(StartsWith("<"), EndsWith("@x.test>")));
  // Every line break of the body, CR LF, lone LF or lone CR, ends one line.
  EXPECT_EQ(Mail.Body, "<html>\r\n<p>192.0.2.1</p>\r\nlone lf\r\nlone cr\r\n");
}

// Long, UTF-8 and Latin-1 subjects and names reach a real server: it takes
// the mail, its header lines are folded within their limits with short
// encoded words, and Python's email package decodes the header back to what
// was set, without a defect.
TEST_F(SendMailTest, LongAndForeignHeadersArriveIntact) {
  const std::string LongName = Words("Jörg Müller", 400);
  const std::string LongSubject = Words("Address change 192.0.2.1", 1500);
  // ShownFromName and ShownSubject are what the recorder decodes. Latin-1 input is expected back
  // as UTF-8.
  struct TCase {
    const char *What;
    std::string FromName, Subject, ShownFromName, ShownSubject;
    std::vector<std::pair<std::string, std::string>> To; // name, address
  } Cases[] = {
      {"UTF-8",
       LongName,
       "Neue Adresse: " + LongName,
       LongName,
       "Neue Adresse: " + LongName,
       {{"Zoë", "zoe@x.test"}, {"", "bob@x.test"}}},
      {"Latin-1",
       "Ren\xe9 " + std::string(100, '\xe9'),
       std::string(120, '\xe0') + " la carte",
       Latin1ToUtf8("Ren\xe9 " + std::string(100, '\xe9')),
       Latin1ToUtf8(std::string(120, '\xe0') + " la carte"),
       {{"Fran\xe7ois", "f@x.test"}}},
      {"long ASCII",
       LongSubject.substr(0, 300),
       LongSubject,
       LongSubject.substr(0, 300),
       LongSubject,
       {}},
  };
  for (TCase &Case : Cases) {
    SCOPED_TRACE(Case.What);
    // Each case's recipient list is filled up to 40 entries, so the To header must fold over many
    // lines. The UTF-8 case adds Person 0 to Person 37 after its two given recipients.
    for (int I = 0; Case.To.size() < 40; ++I)
      Case.To.push_back({"Person " + std::to_string(I), "p" + std::to_string(I) + "@x.test"});
    TSmtpRecorder Peer;
    UseServer(Peer);
    Mail_FromName = Case.FromName;
    std::vector<std::string> Items, Shown;
    for (const auto &[Name, Address] : Case.To) {
      // A recipient without a name goes in as a bare address.
      Items.push_back(Name.empty() ? Address : "\"" + Name + "\" <" + Address + ">");
      Shown.push_back((IsValidUtf8(Name) ? Name : Latin1ToUtf8(Name)) + " <" + Address + ">");
    }
    // The items are stored as comma text, the same form the configuration uses.
    Mail_ToAddr = WriteCommaText(Items);
    ASSERT_TRUE(Send("body", Case.Subject)) << ::testing::PrintToString(Log());
    ASSERT_EQ(Peer.Mails().size(), 1u);
    const TSmtpRecorder::TMail Mail = Peer.Mails()[0];
    ExpectWellFolded(Mail.Data);
    EXPECT_EQ(Mail.Defects, 0);
    EXPECT_EQ(Mail.Subject, Case.ShownSubject);
    EXPECT_EQ(Mail.From, Case.ShownFromName + " <brv@x.test>");
    EXPECT_THAT(Mail.To, ElementsAreArray(Shown));
  }
}

// A sender address too long for any header line: the mail is refused before
// it is sent, as a failure of the sending step.
TEST_F(SendMailTest, AddressTooLongForAHeaderLineIsRefused) {
  TSmtpRecorder Peer;
  UseServer(Peer);
  // The 1007-character address alone exceeds the 998-character line limit, so no folding can fit
  // it.
  Mail_FromAddr = std::string(1000, 'a') + "@x.test";
  EXPECT_FALSE(Send());
  EXPECT_EQ(ErrText, "Error sending mail (SendMail failed).");
  ASSERT_EQ(Log().size(), 1u);
  EXPECT_THAT(Log()[0].Message, AllOf(StartsWith("Mail exception:  \"The From header cannot be "
                                                 "folded into lines of at most 998 characters"),
                                      EndsWith("\".")));
  // The session is opened and closed with QUIT without any MAIL command, so the refusal happens
  // before sending.
  EXPECT_THAT(Peer.Verbs(), ElementsAre("EHLO", "QUIT"));
  EXPECT_TRUE(Peer.Mails().empty());
}

TEST_F(SendMailTest, PlainTextKeepsTheMarkupAndEmptyTextsStillGoOut) {
  TSmtpRecorder Peer;
  UseServer(Peer);
  DoHTMLMail = false;
  // An empty subject must still produce a Subject field, and it must be empty rather than missing.
  ASSERT_TRUE(Send("<p>192.0.2.1</p>", ""));
  ASSERT_TRUE(Send("", "Subject"));
  ASSERT_EQ(Peer.Mails().size(), 2u);
  const TArrivedMail Plain(Peer.Mails()[0].Data);
  EXPECT_EQ(Plain.Field("Content-Type"), "text/plain; charset=\"utf-8\"");
  EXPECT_EQ(Plain.Field("Subject"), "");
  // Markup stays literal in plain text, and the body's last line gets a CR LF ending.
  EXPECT_EQ(Plain.Body, "<p>192.0.2.1</p>\r\n");
  // An empty body stays empty, with no line break added.
  EXPECT_EQ(TArrivedMail(Peer.Mails()[1].Data).Body, "");
}

// A login that is on but not offered is skipped, and a warning says so,
// with what the server offers: the refusal that may follow makes sense.
TEST_F(SendMailTest, AuthLoginOnlyWhenSwitchedOnAndOffered) {
  struct TCase {
    bool Authenticate;
    const char *Offered;
    bool ExpectAuth;
    const char *Warning; // nullptr: none
  } Cases[] = {
      {true, "LOGIN PLAIN", true, nullptr},
      {false, "LOGIN PLAIN", false, nullptr}, // user name and password are set all the same
      {false, "PLAIN", false, nullptr},
      {true, "PLAIN", false,
       "The mail server offers no AUTH LOGIN (offered: PLAIN): the mail goes out without a "
       "login."},
      {true, "", false,
       "The mail server offers no AUTH LOGIN (offered: none): the mail goes out without a login."},
  };
  for (const TCase &Case : Cases) {
    SCOPED_TRACE(std::string(Case.Authenticate ? "on" : "off") + ", offered " + Case.Offered);
    // Deleting the log file between cases keeps a warning from one case out of the next case's
    // check.
    std::filesystem::remove(Dir.File("brv.log"));
    TSmtpRecorderOptions Options;
    // This is the mechanism list that the recorder announces in its EHLO reply. An empty list
    // produces the "offered: none" warning.
    Options.AuthMechanisms = Case.Offered;
    TSmtpRecorder Peer(Options);
    UseServer(Peer);
    Mail_Authenticate = Case.Authenticate;
    Mail_UserID = "alice";
    Mail_Password = "secret";
    EXPECT_TRUE(Send());
    EXPECT_EQ(Peer.Auths().size(), Case.ExpectAuth ? 1u : 0u);
    EXPECT_EQ(Peer.Mails().size(), 1u);
    if (Case.Warning)
      EXPECT_THAT(Log(), ElementsAre(WarningLine(Case.Warning)));
    else
      EXPECT_THAT(Log(), IsEmpty());
  }
}

// Servers that the recorder does not play, each with the outcome of the
// mail and what the log says: a mail that the server accepted is sent,
// whatever its goodbye does (a warning gives the reason); a reply whose
// lines disagree is a failure; a refused login reaches the log with the
// server's own text.
TEST_F(SendMailTest, ScriptedServersAndWhatTheLogSays) {
  using TQuit = TSmtpScript::TQuit;
  const std::string GoodbyeFailed = "Mail sent, but disconnecting from mail server failed:  \"";
  struct TCase {
    const char *What;
    TSmtpScript Script;
    bool Authenticate;
    bool Sent;
    std::vector<TLogEntry> Lines;
    std::string ToAddr = "admin@x.test";
  } Cases[] = {
      {"AUTH only after STARTTLS",
       {.Extensions = {"PIPELINING", "STARTTLS"}},
       true,
       true,
       {WarningLine("The mail server offers no AUTH LOGIN (offered: none; STARTTLS, which this "
                    "program does not use): the mail goes out without a login.")}},
      {"AUTH refused without STARTTLS",
       {.Extensions = {"AUTH LOGIN PLAIN", "STARTTLS"},
        .AuthReply = "530 5.7.0 Must issue a STARTTLS command first"},
       true,
       false,
       {ErrorLine("Mail exception:  \"530 5.7.0 Must issue a STARTTLS command first\".")}},
      {"login refused",
       {},
       true,
       false,
       {ErrorLine("Mail exception:  \"535 5.7.8 Authentication credentials invalid\".")}},
      // A refusal is quoted whole: Exim gives the address and the cause on
      // the lines before the last.
      {"sender refused with a reply of three lines",
       {.MailReply = "550-Verification failed for <brv@x.test>\r\n550-Unknown user\r\n"
                     "550 Sender verify failed\r\n"},
       false,
       false,
       {ErrorLine("Mail exception:  \"550-Verification failed for <brv@x.test> 550-Unknown user "
                  "550 Sender verify failed\".")}},
      {"second of two recipients refused",
       {.RcptReplies = {"250 2.1.5 Ok\r\n", "550 5.1.1 Unknown user\r\n"}},
       false,
       false,
       {ErrorLine("Mail exception:  \"550 5.1.1 Unknown user (RCPT TO:<nosuch@x.test>)\".")},
       "admin@x.test, nosuch@x.test"},
      {"end of the data answered with disagreeing lines",
       {.DataEndReply = "550-5.7.1 rejected\r\n250 2.0.0 Ok: queued\r\n"},
       false,
       false,
       {ErrorLine("Mail exception:  \"Inconsistent reply from the server: 550-5.7.1 rejected "
                  "250 2.0.0 Ok: queued\".")}},
      {"QUIT answered with 221", {}, false, true, {}},
      {"QUIT answered with 250",
       {.Quit = TQuit::Wrong},
       false,
       true,
       {WarningLine(GoodbyeFailed + "250 2.0.0 Ok\".")}},
      {"connection closed at QUIT",
       {.Quit = TQuit::Close},
       false,
       true,
       {WarningLine(GoodbyeFailed + "Connection closed by the server\".")}},
      {"QUIT never answered",
       {.Quit = TQuit::Silent},
       false,
       true,
       {WarningLine(GoodbyeFailed +
                    "Read timed out: the server's reply did not end within 1 s\".")}},
  };
  for (const TCase &Case : Cases) {
    SCOPED_TRACE(Case.What);
    // Settings changed by the previous case are reset before this case runs.
    ResetSettings();
    std::filesystem::remove(Dir.File("brv.log"));
    // The goodbye waits 1 s here, well below the limit of any other reply.
    Service.IdSMTP1.SetLimits({.Read = std::chrono::seconds(10)});
    Service.IdSMTP1.SetQuitWait(std::chrono::seconds(1));
    // The verbs are shared with the server's connection handler. TSmtpVerbs locks every access.
    const auto Verbs = std::make_shared<TSmtpVerbs>();
    TScriptedPeer Server(SmtpScript(Case.Script, Verbs));
    UseServer(Server.Port());
    Mail_ToAddr = Case.ToAddr;
    Mail_Authenticate = Case.Authenticate;
    Mail_UserID = "alice";
    Mail_Password = "secret";

    const auto Start = std::chrono::steady_clock::now();
    EXPECT_EQ(Send(), Case.Sent);
    EXPECT_LT(SecondsSince(Start), 4.0);
    EXPECT_EQ(ErrText, Case.Sent ? "" : "Error sending mail (SendMail failed).");
    EXPECT_THAT(Log(), ElementsAreArray(Case.Lines));
    // A refusal ends the session as a sent mail does (RFC 5321).
    EXPECT_EQ(Verbs->Get().back(), "QUIT");
  }
}

TEST_F(SendMailTest, RecipientListBecomesTheEnvelopeInOrder) {
  struct TCase {
    std::string ToAddr;
    std::vector<std::string> RcptTos;
  } Cases[] = {
      {"one@x.test,  two@x.test", {"one@x.test", "two@x.test"}},
      {",one@x.test,, ,\"  \",two@x.test,", {"one@x.test", "two@x.test"}},
      {"<one@x.test> \"Two\" <two@x.test>", {"one@x.test", "Two", "two@x.test"}},
  };
  for (const TCase &Case : Cases) {
    SCOPED_TRACE(Case.ToAddr);
    TSmtpRecorder Peer;
    UseServer(Peer);
    Mail_ToAddr = Case.ToAddr;
    // The result is ignored here; only the RCPT arguments matter.
    Send();
    std::vector<std::string> Sent;
    for (const TSmtpRecorder::TCommand &Command : Peer.Commands())
      if (Command.Verb == "RCPT")
        Sent.push_back(Command.Argument);
    std::vector<std::string> Expected;
    for (const std::string &Address : Case.RcptTos)
      Expected.push_back("TO:<" + Address + ">");
    EXPECT_THAT(Sent, ElementsAreArray(Expected));
  }
}

TEST_F(SendMailTest, LogsInToPop3AndQuitsThenSendsTheMail) {
  TDovecotPop3 Pop3;
  TSmtpRecorder Peer;
  UseServer(Peer);
  UsePop3(Pop3.Port(), "secret");
  ASSERT_TRUE(Send()) << ::testing::PrintToString(Log());
  EXPECT_EQ(ErrText, "");
  // The waits read the POP3 server's own log, proving that a login and a logout both took place
  // before the checks.
  EXPECT_TRUE(Pop3.WaitForLog("Login: user=<alice>")) << Pop3.Log();
  EXPECT_TRUE(Pop3.WaitForLog("Disconnected: Logged out")) << Pop3.Log();
  EXPECT_EQ(Peer.Mails().size(), 1u);
}

TEST_F(SendMailTest, FailuresNameTheStepAndLogTheReason) {
  // The port is free and nothing listens on it, so a connect to it fails at once.
  const int Nobody = FreeLoopbackPort(); // nothing listens there
  struct TCase {
    const char *What;
    std::function<void(TSmtpRecorder &)> Arrange;
    const char *ErrText;
    const char *Reason; // part of the logged error message
    std::vector<std::string> Verbs;
  } Cases[] = {
      {"unreachable server",
       [&](TSmtpRecorder &) { Mail_PortNum = Nobody; },
       "Error connecting to mail server.",
       "",
       {}},
      {"wrong password",
       [](TSmtpRecorder &) {
         Mail_Authenticate = true;
         Mail_UserID = "alice";
         Mail_Password = "wrong";
       },
       "Error sending mail (SendMail failed).",
       "535",
       {"EHLO", "AUTH", "QUIT"}},
      {"refused recipient",
       [](TSmtpRecorder &) { Mail_ToAddr = "admin@x.test,bad@x.test"; },
       "Error sending mail (SendMail failed).",
       "550 5.1.1 <bad@x.test>",
       {"EHLO", "MAIL", "RCPT", "RCPT", "QUIT"}},
      {"no recipient",
       [](TSmtpRecorder &) { Mail_ToAddr = " , "; },
       "Error sending mail (SendMail failed).",
       "503",
       {"EHLO", "MAIL", "DATA", "QUIT"}},
      {"POP3 server unreachable",
       [&](TSmtpRecorder &) { UsePop3(Nobody, "secret"); },
       "Unknown mail error.",
       "POP3 connection/authentication failed:  ",
       {}},
  };
  for (const TCase &Case : Cases) {
    SCOPED_TRACE(Case.What);
    ResetSettings();
    // The log is not deleted between these cases, so only entries added after this count are
    // checked.
    const size_t Logged = Log().size();
    TSmtpRecorderOptions Options;
    Options.RefusedRecipients = {"bad@x.test"};
    TSmtpRecorder Peer(Options);
    UseServer(Peer);
    Case.Arrange(Peer);

    EXPECT_FALSE(Send());
    EXPECT_EQ(ErrText, Case.ErrText);
    const std::vector<TLogEntry> All = Log();
    const std::vector<TLogEntry> Lines(All.begin() + Logged, All.end());
    // Each failure must log exactly one line.
    ASSERT_EQ(Lines.size(), 1u);
    EXPECT_EQ(Lines[0].Level, 3);
    // A reason follows the step's own words: the message never ends empty.
    EXPECT_THAT(Lines[0].Message,
                AllOf(StartsWith(std::string("Mail exception:  \"") + Case.Reason), EndsWith("\"."),
                      Not(EndsWith(" \".")), Not(EndsWith("\"\"."))));
    // With no recipients, MAIL is followed directly by DATA, which draws the 503. The POP3 and
    // unreachable cases send no SMTP verb at all.
    EXPECT_THAT(Peer.Verbs(), ElementsAreArray(Case.Verbs));
    EXPECT_TRUE(Peer.Mails().empty());
  }
}

TEST_F(SendMailTest, WrongPop3PasswordStopsBeforeAnySmtpConnection) {
  TDovecotPop3 Pop3;
  TSmtpRecorder Peer;
  UseServer(Peer);
  UsePop3(Pop3.Port(), "wrong");
  EXPECT_FALSE(Send());
  EXPECT_EQ(ErrText, "Unknown mail error.");
  ASSERT_EQ(Log().size(), 1u);
  EXPECT_THAT(Log()[0].Message,
              AllOf(StartsWith("Mail exception:  \"POP3 connection/authentication failed:  -ERR"),
                    EndsWith("\".")));
  // The SMTP recorder got no command, so the POP3 failure ends the mail before any SMTP
  // connection.
  EXPECT_THAT(Peer.Commands(), IsEmpty());
}

// A real server's refusal of the recipient ends the session with QUIT at
// once, not at the next mail, and the next mail goes out on a session of its
// own.
TEST_F(SendMailTest, ARefusalEndsTheSessionWithQuitAtOnce) {
  TSmtpRecorderOptions Options;
  Options.RefusedRecipients = {"bad@x.test"};
  TSmtpRecorder Peer(Options);
  UseServer(Peer);
  Mail_ToAddr = "bad@x.test";
  EXPECT_FALSE(Send());
  // The refused address is appended to the server's reply as "(RCPT TO:<...>)".
  EXPECT_THAT(Log().back().Message, EndsWith(" (RCPT TO:<bad@x.test>)\"."));
  EXPECT_THAT(Peer.Verbs(), ElementsAre("EHLO", "MAIL", "RCPT", "QUIT"));
  // The session is closed right after the refusal, not left open for the next mail.
  EXPECT_FALSE(Service.IdSMTP1.Connected());
  Mail_ToAddr = "admin@x.test";
  EXPECT_TRUE(Send());
  EXPECT_THAT(Peer.Verbs(),
              ElementsAre("EHLO", "MAIL", "RCPT", "QUIT", "EHLO", "MAIL", "RCPT", "DATA", "QUIT"));
}

// Servers that no real one is like: the mail fails at the connect, soon, and
// its one log line says why, the server's own text shown with its control
// characters escaped (none reaches the log file, the event log or a
// terminal) and nothing cut at a NUL.
TEST_F(SendMailTest, HostileServerFailsTheMailAndItsLogLineSaysWhy) {
  using namespace std::string_literals;
  // Greets, takes EHLO and answers it with Line, Count times, Pause ms apart.
  auto Answer = [](std::string Line, int Count, int Pause) {
    return [=](TScriptedPeer::TConnection &Client) {
      // The script greets, then reads the EHLO line. If either fails, the client is gone and the
      // script ends.
      if (!Client.Send("220 hostile.test\r\n") || !Client.ReadLine())
        return;
      // Line is sent Count times, Pause ms apart, and the loop stops as soon as a send or a pause
      // fails.
      for (int I = 0;
           I < Count && Client.Send(Line) && Client.Pause(std::chrono::milliseconds(Pause)); ++I) {
      }
      Client.WaitForClose();
    };
  };
  struct TCase {
    const char *What;
    TScriptedPeer::TScript Serve;
    std::string Reason;
  } Cases[] = {
      {"endless EHLO reply", Answer("250-x\r\n", 100000, 0),
       "The server's reply is longer than 500 lines"},
      {"trickled EHLO reply", Answer("250-x\r\n", 2000, 5),
       "Read timed out: the server's reply did not end within 1 s"},
      {"greeting with control characters",
       [](TScriptedPeer::TConnection &Client) {
         // The s suffix keeps the embedded NUL and " tail" inside the string; a plain literal
         // would end at the NUL.
         if (Client.Send("421 \x1b]0;title\a\x1b[2J\rNew IPs mailed.\0 tail\r\n"s))
           Client.WaitForClose();
       },
       R"(421 \x1B]0;title\x07\x1B[2J\rNew IPs mailed.\x00 tail)"},
  };
  for (const TCase &Case : Cases) {
    SCOPED_TRACE(Case.What);
    ResetSettings();
    std::filesystem::remove(Dir.File("brv.log"));
    TTransferLimits Limits;
    // A 1 s read limit keeps the trickled case under the 4 s bound.
    Limits.Read = std::chrono::seconds(1);
    Service.IdSMTP1.SetLimits(Limits);
    TScriptedPeer Server(Case.Serve);
    UseServer(Server.Port());

    const auto Start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Send());
    EXPECT_LT(SecondsSince(Start), 4.0);
    EXPECT_EQ(ErrText, "Error connecting to mail server.");
    EXPECT_THAT(Log(), ElementsAre(ErrorLine("Mail exception:  \"" + Case.Reason + "\".")));
    const std::string Written = ReadWholeFile(Dir.File("brv.log"));
    // The log file must not contain ESC or BEL bytes.
    EXPECT_EQ(Written.find_first_of("\x1b\a"s), std::string::npos);
  }
}

// A stop ends the mail's wait for a server that says nothing, whether the
// POP3 login or the mail itself waits, long before the read limit; the
// failure gives the stop as its reason.
TEST_F(SendMailTest, StopEndsTheMailAtOnce) {
  TStopRequestGuard Guard;
  struct TCase {
    bool Pop3;
    const char *ErrText;
    std::string Reason;
  } Cases[] = {
      {false, "Error connecting to mail server.", StoppedText},
      {true, "Unknown mail error.",
       std::string("POP3 connection/authentication failed:  ") + StoppedText},
  };
  for (const TCase &Case : Cases) {
    SCOPED_TRACE(Case.Pop3 ? "POP3 server silent" : "mail server silent");
    ResetSettings();
    std::filesystem::remove(Dir.File("brv.log"));
    // A stop requested in the previous case would otherwise still be pending.
    ClearStopRequest();
    // This peer accepts the connection and never says anything, so only a stop or a limit can end
    // the wait.
    TScriptedPeer Silent([](TScriptedPeer::TConnection &Client) { Client.WaitForClose(); });
    UseServer(Silent.Port());
    // With POP3 switched on, the POP3 login waits on the silent peer first, so the stop lands
    // during that step.
    if (Case.Pop3)
      UsePop3(Silent.Port(), "secret");
    const auto Start = std::chrono::steady_clock::now();
    {
      // The stop is requested 300 ms into Send, while the wait is in progress. Asker lives only
      // inside this block.
      TDelayed Asker(std::chrono::milliseconds(300), [] { RequestStop(); });
      EXPECT_FALSE(Send());
      EXPECT_LT(SecondsSince(Start), 4.0);
    }
    EXPECT_EQ(ErrText, Case.ErrText);
    EXPECT_THAT(Log(), ElementsAre(ErrorLine("Mail exception:  \"" + Case.Reason + "\".")));
  }
}

TEST_F(SendMailTest, NoMailStartsWhileAStopIsAsked) {
  TStopRequestGuard Guard;
  TRawListener Listener;
  UseServer(Listener.Port());
  // The stop is requested before Send, so SendMail must refuse to start.
  RequestStop();
  EXPECT_FALSE(Send());
  EXPECT_EQ(ErrText, "Error connecting to mail server.");
  EXPECT_THAT(Log(),
              ElementsAre(ErrorLine(std::string("Mail exception:  \"") + StoppedText + "\".")));
  // The listener never sees a connection, so the refusal comes before any connect.
  EXPECT_FALSE(Listener.HasClient());
}

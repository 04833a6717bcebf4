#include "notify/MailClient.h"
#include "ErrorOf.h"
#include "SmtpScript.h"
#include "notify/MailMessage.h"
#include "platform/StopRequest.h"
#include "support/RawListener.h"
#include "support/ScriptedPeer.h"
#include "support/SmtpRecorder.h"
#include "support/StopHelpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string Message = "From: a@x.test\r\nSubject: hi\r\n\r\nline one\r\n.dot line\r\n";

TMailClient ClientFor(const TSmtpRecorder &Peer, bool Login = true,
                      const std::string &Password = "secret") {
  TMailClient Client;
  Client.SetHost("127.0.0.1");
  Client.SetPort(Peer.Port());
  Client.SetLoginAuthentication(Login);
  Client.SetUserName("alice");
  Client.SetPassword(Password);
  Client.SetHeloName("client.test");
  return Client;
}

} // namespace

TEST(MailClient, DeliversEnvelopeAndMessageAfterAuthLogin) {
  TSmtpRecorder Peer;
  TMailClient Client = ClientFor(Peer);
  Client.Connect();
  EXPECT_TRUE(Client.LoginOffered());
  Client.Send("from@x.test", {"one@x.test", "two@x.test"}, Message);
  Client.Disconnect();
  EXPECT_FALSE(Client.Connected());

  EXPECT_THAT(Peer.Verbs(), ElementsAre("EHLO", "AUTH", "MAIL", "RCPT", "RCPT", "DATA", "QUIT"));
  EXPECT_EQ(Peer.Commands()[0].Argument, "client.test");
  EXPECT_EQ(Peer.Commands()[1].Argument, "LOGIN");
  ASSERT_EQ(Peer.Auths().size(), 1u);
  EXPECT_EQ(Peer.Auths()[0].Login, "alice");
  EXPECT_EQ(Peer.Auths()[0].Password, "secret");
  EXPECT_TRUE(Peer.Auths()[0].Accepted);
  ASSERT_EQ(Peer.Mails().size(), 1u);
  const TSmtpRecorder::TMail Mail = Peer.Mails()[0];
  EXPECT_EQ(Mail.MailFrom, "from@x.test");
  EXPECT_THAT(Mail.RcptTos, ElementsAre("one@x.test", "two@x.test"));
  // Byte for byte, the doubled leading dot undone by the server.
  EXPECT_EQ(Mail.Data, Message);
}

TEST(MailClient, BuiltMessageArrivesUnchanged) {
  TSmtpRecorder Peer;
  TMailMessage Mail;
  Mail.From = {"Brisvane", "from@x.test"};
  Mail.Recipients = {ParseMailAddress("\"One\" <one@x.test>")};
  Mail.Subject = "Neue Adresse \xc3\xbc";
  Mail.Body = ".\n..two dots\n" + std::string(2000, 'z') + "\n.";
  const std::string Text = BuildMailMessage(Mail, 0);
  TMailClient Client = ClientFor(Peer, false);
  Client.Connect();
  Client.Send(Mail.From.Address, {Mail.Recipients[0].Address}, Text);
  Client.Disconnect();
  ASSERT_EQ(Peer.Mails().size(), 1u);
  EXPECT_EQ(Peer.Mails()[0].Data, Text);
  EXPECT_THAT(Peer.Mails()[0].RcptTos, ElementsAre("one@x.test"));
}

TEST(MailClient, SendsBareLineEndsAsCrLf) {
  TSmtpRecorder Peer;
  TMailClient Client = ClientFor(Peer, false);
  Client.Connect();
  Client.Send("from@x.test", {"one@x.test"}, "Subject: s\n\nlf\rcr\r\n.\nlast");
  Client.Disconnect();
  ASSERT_EQ(Peer.Mails().size(), 1u);
  EXPECT_EQ(Peer.Mails()[0].Data, "Subject: s\r\n\r\nlf\r\ncr\r\n.\r\nlast\r\n");
}

TEST(MailClient, AuthLoginOnlyWhenOnAndOffered) {
  struct TCase {
    const char *Offered;
    bool LoginOn;
    bool ExpectAuth;
  } Cases[] = {
      {"LOGIN PLAIN", true, true},
      {"LOGIN", true, true},
      {"PLAIN", true, false}, // offered, but not LOGIN
      {"", true, false},      // no AUTH offered at all
      {"LOGIN PLAIN", false, false},
  };
  for (const TCase &Case : Cases) {
    SCOPED_TRACE(std::string("offered \"") + Case.Offered + "\", login " +
                 (Case.LoginOn ? "on" : "off"));
    TSmtpRecorderOptions Options;
    Options.AuthMechanisms = Case.Offered;
    TSmtpRecorder Peer(Options);
    TMailClient Client = ClientFor(Peer, Case.LoginOn);
    Client.Connect();
    Client.Send("from@x.test", {"one@x.test"}, Message);
    Client.Disconnect();
    if (Case.ExpectAuth)
      EXPECT_THAT(Peer.Verbs(), ElementsAre("EHLO", "AUTH", "MAIL", "RCPT", "DATA", "QUIT"));
    else
      EXPECT_THAT(Peer.Verbs(), ElementsAre("EHLO", "MAIL", "RCPT", "DATA", "QUIT"));
    EXPECT_EQ(Peer.Mails().size(), 1u);
  }
}

TEST(MailClient, FallsBackToHeloWhenEhloIsRefused) {
  TSmtpRecorderOptions Options;
  Options.RefuseEhlo = true;
  TSmtpRecorder Peer(Options);
  TMailClient Client = ClientFor(Peer);
  Client.Connect();
  EXPECT_FALSE(Client.LoginOffered());
  Client.Send("from@x.test", {"one@x.test"}, Message);
  Client.Disconnect();
  EXPECT_THAT(Peer.Verbs(), ElementsAre("EHLO", "HELO", "MAIL", "RCPT", "DATA", "QUIT"));
  EXPECT_EQ(Peer.Mails().size(), 1u);
}

TEST(MailClient, WrongPasswordFailsTheSendBeforeTheEnvelope) {
  TSmtpRecorder Peer;
  TMailClient Client = ClientFor(Peer, true, "wrong");
  Client.Connect();
  EXPECT_THAT(ErrorOf([&] { Client.Send("from@x.test", {"one@x.test"}, Message); }),
              HasSubstr("535"));
  Client.Disconnect();
  EXPECT_THAT(Peer.Verbs(), ElementsAre("EHLO", "AUTH", "QUIT"));
  ASSERT_EQ(Peer.Auths().size(), 1u);
  EXPECT_FALSE(Peer.Auths()[0].Accepted);
  EXPECT_TRUE(Peer.Mails().empty());
}

TEST(MailClient, RefusedRecipientFailsTheSend) {
  TSmtpRecorderOptions Options;
  Options.RefusedRecipients = {"bad@x.test"};
  TSmtpRecorder Peer(Options);
  TMailClient Client = ClientFor(Peer, false);
  Client.Connect();
  const std::string Error = ErrorOf([&] {
    Client.Send("from@x.test", {"one@x.test", "bad@x.test"}, Message);
  });
  EXPECT_THAT(Error, HasSubstr("550"));
  EXPECT_THAT(Error, HasSubstr("bad@x.test"));
  EXPECT_TRUE(Client.Connected()); // the caller closes it
  Client.Disconnect();
  EXPECT_THAT(Peer.Verbs(), ElementsAre("EHLO", "MAIL", "RCPT", "RCPT", "QUIT"));
  EXPECT_TRUE(Peer.Mails().empty());
}

TEST(MailClient, WithoutRecipientsDataIsSentAndRefused) {
  TSmtpRecorder Peer;
  TMailClient Client = ClientFor(Peer, false);
  Client.Connect();
  EXPECT_THAT(ErrorOf([&] { Client.Send("from@x.test", {}, Message); }), HasSubstr("503"));
  Client.Disconnect();
  EXPECT_THAT(Peer.Verbs(), ElementsAre("EHLO", "MAIL", "DATA", "QUIT"));
  EXPECT_TRUE(Peer.Mails().empty());
}

TEST(MailClient, LineBreakInAnAddressIsRefusedBeforeAnythingIsSent) {
  TSmtpRecorder Peer;
  TMailClient Client = ClientFor(Peer, false);
  Client.Connect();
  EXPECT_THAT(
      ErrorOf([&] { Client.Send("from@x.test", {"one@x.test>\r\nRCPT TO:<two@x.test"}, Message); }),
      HasSubstr("line break"));
  Client.Disconnect();
  EXPECT_THAT(Peer.Verbs(), ElementsAre("EHLO", "QUIT"));
}

TEST(MailClient, ConnectFailures) {
  TMailClient Client;
  Client.SetHost("127.0.0.1");
  Client.SetPort(FreeLoopbackPort()); // nothing listens there
  EXPECT_THAT(ErrorOf([&] { Client.Connect(); }), Not("(no error)"));
  EXPECT_FALSE(Client.Connected());

  for (int Port : {0, -1, 65536}) {
    Client.SetPort(Port);
    EXPECT_THAT(ErrorOf([&] { Client.Connect(); }), HasSubstr("Invalid port"));
  }
  Client.SetPort(25);
  for (const char *Host : {"", "bad host", "x/y@z"}) {
    Client.SetHost(Host);
    EXPECT_THAT(ErrorOf([&] { Client.Connect(); }), HasSubstr("Invalid host")) << Host;
  }
  // Sending without a connection is an error, not a crash.
  EXPECT_THAT(ErrorOf([&] { Client.Send("a@x.test", {"b@x.test"}, Message); }),
              HasSubstr("Not connected"));
}

TEST(MailClient, OverLongReplyLineIsAnError) {
  TScriptedPeer Server([](TScriptedPeer::TConnection &Connection) {
    if (Connection.Send("220 " + std::string(20000, 'x') + "\r\n"))
      Connection.WaitForClose();
  });
  TMailClient Client;
  Client.SetHost("127.0.0.1");
  Client.SetPort(Server.Port());
  EXPECT_THAT(ErrorOf([&] { Client.Connect(); }), HasSubstr("line length"));
  EXPECT_FALSE(Client.Connected());
}

TEST(MailClient, SilentServerEndsWithReadTimeOut) {
  // Connections wait in the listener's backlog and are never greeted.
  TRawListener Listener;
  TMailClient Client;
  Client.SetHost("127.0.0.1");
  Client.SetPort(Listener.Port());
  TTransferLimits Limits;
  Limits.Read = std::chrono::seconds(1);
  Client.SetLimits(Limits);
  EXPECT_THAT(ErrorOf([&] { Client.Connect(); }), HasSubstr("timed out"));
  EXPECT_FALSE(Client.Connected());
}

namespace {

// A client whose waits (the connect and each reply) last at most Limit.
TMailClient ClientOf(int Port, std::chrono::seconds Limit = std::chrono::seconds(8)) {
  TMailClient Client;
  Client.SetHost("127.0.0.1");
  Client.SetPort(Port);
  Client.SetHeloName("client.test");
  TTransferLimits Limits;
  Limits.Connect = Limit;
  Limits.Read = Limit;
  Client.SetLimits(Limits);
  return Client;
}

// Greets the client and takes its EHLO line.
bool GreetAndTakeEhlo(TScriptedPeer::TConnection &Client) {
  return Client.Send("220 hostile.test\r\n") && Client.ReadLine();
}

// Runs Step while another thread asks for the stop after a moment; expects
// the step to end with the stop's reason within a few seconds, well before
// the client's own limits.
void ExpectEndedByStop(const std::function<void()> &Step) {
  const auto Start = std::chrono::steady_clock::now();
  std::string Error;
  {
    TDelayed Asker(std::chrono::milliseconds(300), [] { RequestStop(); });
    Error = ErrorOf(Step);
  }
  const double Took = SecondsSince(Start);
  EXPECT_EQ(Error, StoppedText);
  EXPECT_LT(Took, 4.0);
}

} // namespace

// A server that answers EHLO with continuation lines for ever: the reply
// ends at its bound of lines or of bytes, whichever comes first, and the
// error names it. The server stops after far more than either bound.
TEST(MailClient, EndlessReplyEndsAtItsBound) {
  struct TCase {
    std::string Line;
    const char *Error;
  } Cases[] = {
      {"250-x\r\n", "The server's reply is longer than 500 lines"},
      {"250-" + std::string(1000, 'x') + "\r\n", "The server's reply is longer than 65536 bytes"},
  };
  for (const TCase &Case : Cases) {
    SCOPED_TRACE(Case.Error);
    TScriptedPeer Server([&](TScriptedPeer::TConnection &Client) {
      if (!GreetAndTakeEhlo(Client))
        return;
      std::string Batch;
      for (int I = 0; I < 50; ++I)
        Batch += Case.Line;
      for (int Sent = 0; Sent < 20000 && Client.Send(Batch); Sent += 50) {
      }
      Client.WaitForClose();
    });
    TMailClient Client = ClientOf(Server.Port(), std::chrono::seconds(2));
    EXPECT_EQ(ErrorOf([&] { Client.Connect(); }), Case.Error);
    EXPECT_FALSE(Client.Connected());
  }
}

// A server that sends a continuation line every 5 ms: each line comes well
// within the read limit, but the reply as a whole does not.
TEST(MailClient, TrickledReplyEndsAtTheReplysDeadline) {
  TScriptedPeer Server([](TScriptedPeer::TConnection &Client) {
    if (!GreetAndTakeEhlo(Client))
      return;
    for (int Sent = 0;
         Sent < 2000 && Client.Send("250-x\r\n") && Client.Pause(std::chrono::milliseconds(5));
         ++Sent) {
    }
    Client.WaitForClose();
  });
  TMailClient Client = ClientOf(Server.Port(), std::chrono::seconds(1));
  const auto Start = std::chrono::steady_clock::now();
  EXPECT_EQ(ErrorOf([&] { Client.Connect(); }),
            "Read timed out: the server's reply did not end within 1 s");
  EXPECT_LT(SecondsSince(Start), 4.0);
  EXPECT_FALSE(Client.Connected());
}

// Control characters of a reply would set a terminal's title, clear its
// screen or start a new log line; a NUL would cut the text. The error shows
// them as escapes and keeps what follows the NUL.
TEST(MailClient, ServerTextInTheErrorIsEscaped) {
  using namespace std::string_literals;
  struct TCase {
    std::string Reply;
    std::string Error;
  } Cases[] = {
      {"421 \x1b]0;title\a\x1b[2J\rNew IPs mailed.\0 tail\r\n"s,
       R"(421 \x1B]0;title\x07\x1B[2J\rNew IPs mailed.\x00 tail)"},
      {"\x1b[2J\x9b\0tail\r\n"s, R"(Unexpected reply from the server: \x1B[2J\x9B\x00tail)"},
  };
  for (const TCase &Case : Cases) {
    SCOPED_TRACE(Case.Error);
    TScriptedPeer Server([&](TScriptedPeer::TConnection &Client) {
      if (Client.Send(Case.Reply))
        Client.WaitForClose();
    });
    TMailClient Client = ClientOf(Server.Port());
    EXPECT_EQ(ErrorOf([&] { Client.Connect(); }), Case.Error);
  }
}

// A reply line is its code, then "-" on every line but the last, and any
// text (RFC 5321): "250-", a bare "250" and "221" are lines too, the last
// two last lines.
TEST(MailClient, RepliesOfEveryShapeTheRfcAllowsAreRead) {
  struct TCase {
    std::string Ehlo;
    bool LoginOffered;
  } Cases[] = {
      {"250-hostile.test\r\n250-\r\n250-AUTH LOGIN\r\n250\r\n", true},
      {"250-hostile.test\r\n250 AUTH PLAIN LOGIN\r\n", true},
      {"250 hostile.test\r\n", false},
      {"250\r\n", false},
  };
  for (const TCase &Case : Cases) {
    SCOPED_TRACE(Case.Ehlo);
    const auto Verbs = std::make_shared<TSmtpVerbs>();
    TScriptedPeer Server([&](TScriptedPeer::TConnection &Client) {
      if (!GreetAndTakeEhlo(Client) || !Client.Send(Case.Ehlo))
        return;
      if (const std::optional<std::string> Line = Client.ReadLine()) {
        Verbs->Add(*Line);
        if (Client.Send("221\r\n"))
          Client.WaitForClose();
      }
    });
    TMailClient Client = ClientOf(Server.Port());
    EXPECT_EQ(ErrorOf([&] { Client.Connect(); }), "(no error)");
    EXPECT_EQ(Client.LoginOffered(), Case.LoginOffered);
    EXPECT_EQ(ErrorOf([&] { Client.Disconnect(); }), "(no error)");
    EXPECT_THAT(Verbs->Get(), ElementsAre("QUIT"));
  }
}

// An SMTP reply carries its code on every line (RFC 5321): a line of text
// among them, whatever it looks like, is no last line, nor any line of a
// reply. The reply fails at it.
TEST(MailClient, ATextLineInAReplyIsNoLastLine) {
  for (const std::string Text : {"Now is the time", "abc", "", " 250 padded", "2500 lines"}) {
    SCOPED_TRACE("\"" + Text + "\"");
    TScriptedPeer Server([&](TScriptedPeer::TConnection &Client) {
      if (GreetAndTakeEhlo(Client) &&
          Client.Send("250-hostile.test\r\n" + Text + "\r\n250 SIZE 1000\r\n"))
        Client.WaitForClose();
    });
    TMailClient Client = ClientOf(Server.Port());
    EXPECT_EQ(ErrorOf([&] { Client.Connect(); }), "Unexpected reply from the server: " + Text);
    EXPECT_FALSE(Client.Connected());
  }
}

// All lines of a reply carry one code: a reply whose lines disagree is a
// failure that quotes it whole, whichever code its last line has. The whole
// reply is read, so the conversation goes on in step and ends with QUIT.
TEST(MailClient, ReplyWhoseLinesDisagreeIsAFailure) {
  const auto GreetingVerbs = std::make_shared<TSmtpVerbs>();
  TScriptedPeer Greeting([GreetingVerbs](TScriptedPeer::TConnection &Client) {
    if (!Client.Send("220-welcome\r\n554 5.3.2 no service\r\n"))
      return;
    while (const std::optional<std::string> Line = Client.ReadLine()) {
      GreetingVerbs->Add(*Line);
      if (*Line == "QUIT" && Client.Send("221 bye\r\n"))
        Client.WaitForClose();
    }
  });
  TMailClient Client = ClientOf(Greeting.Port());
  EXPECT_EQ(ErrorOf([&] { Client.Connect(); }),
            "Inconsistent reply from the server: 220-welcome 554 5.3.2 no service");
  EXPECT_FALSE(Client.Connected());
  EXPECT_THAT(GreetingVerbs->Get(), ElementsAre("QUIT"));

  const auto Verbs = std::make_shared<TSmtpVerbs>();
  TScriptedPeer DataEnd(SmtpScript({.DataEndReply = "550-rejected\r\n250 ok\r\n"}, Verbs));
  Client = ClientOf(DataEnd.Port());
  Client.Connect();
  EXPECT_EQ(ErrorOf([&] { Client.Send("from@x.test", {"one@x.test"}, Message); }),
            "Inconsistent reply from the server: 550-rejected 250 ok");
  EXPECT_NO_THROW(Client.Disconnect()); // QUIT gets its own "221"
  EXPECT_FALSE(Client.Connected());
  EXPECT_THAT(Verbs->Get(), ElementsAre("EHLO", "MAIL", "RCPT", "DATA", "QUIT"));
}

TEST(MailClient, StopEndsTheConnect) {
  TStopRequestGuard Guard;
  // Nobody answers a connect to a listener whose queue is full.
  TRawListener Listener(0);
  const std::vector<UniqueFd> Queued = Listener.FillBacklog();
  TMailClient Client = ClientOf(Listener.Port());
  ExpectEndedByStop([&] { Client.Connect(); });
  EXPECT_FALSE(Client.Connected());
}

TEST(MailClient, StopEndsTheWaitForAReply) {
  TStopRequestGuard Guard;
  TScriptedPeer Server([](TScriptedPeer::TConnection &Client) { Client.WaitForClose(); });
  TMailClient Client = ClientOf(Server.Port());
  ExpectEndedByStop([&] { Client.Connect(); });
  EXPECT_FALSE(Client.Connected());
}

TEST(MailClient, StopEndsTheSendingOfTheMessage) {
  TStopRequestGuard Guard;
  // Takes the envelope, then no more of the message.
  TScriptedPeer Server([](TScriptedPeer::TConnection &Client) {
    if (!GreetAndTakeEhlo(Client) || !Client.Send("250 ok\r\n"))
      return;
    for (const char *Reply : {"250 ok\r\n", "250 ok\r\n", "354 go on\r\n"})
      if (!Client.ReadLine() || !Client.Send(Reply))
        return;
    Client.Pause(std::chrono::seconds(10));
  });
  TMailClient Client = ClientOf(Server.Port());
  Client.Connect();
  const std::string Big = "Subject: big\r\n\r\n" + std::string(64 << 20, 'x');
  ExpectEndedByStop([&] { Client.Send("from@x.test", {"one@x.test"}, Big); });
}

// A stop asked for before the mail begins: no connection is even tried.
TEST(MailClient, NoConnectionWhileAStopIsAsked) {
  TStopRequestGuard Guard;
  TRawListener Listener;
  TMailClient Client = ClientOf(Listener.Port());
  RequestStop();
  EXPECT_EQ(ErrorOf([&] { Client.Connect(); }), StoppedText);
  EXPECT_FALSE(Listener.HasClient());
}

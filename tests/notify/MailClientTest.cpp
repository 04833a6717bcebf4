#include "notify/MailClient.h"
#include "ErrorOf.h"
#include "notify/MailMessage.h"
#include "support/SmtpRecorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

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

// A loopback listener for the misbehaving servers that no real one plays.
class TRawListener {
public:
  TRawListener() : FFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof Address;
    if (FFd < 0 || bind(FFd, reinterpret_cast<sockaddr *>(&Address), sizeof Address) != 0 ||
        listen(FFd, 4) != 0 ||
        getsockname(FFd, reinterpret_cast<sockaddr *>(&Address), &Length) != 0)
      throw std::runtime_error("no loopback listener");
    FPort = ntohs(Address.sin_port);
  }
  ~TRawListener() { close(FFd); }
  int Fd() const { return FFd; }
  int Port() const { return FPort; }

private:
  int FFd;
  int FPort = 0;
};

TEST(MailClient, OverLongReplyLineIsAnError) {
  TRawListener Listener;
  std::thread Server([&] {
    int Client = accept(Listener.Fd(), nullptr, nullptr);
    if (Client < 0)
      return;
    const std::string Greeting = "220 " + std::string(20000, 'x') + "\r\n";
    [[maybe_unused]] ssize_t Sent = send(Client, Greeting.data(), Greeting.size(), MSG_NOSIGNAL);
    char Byte;
    [[maybe_unused]] ssize_t Got = recv(Client, &Byte, 1, 0); // until the client closes
    close(Client);
  });
  TMailClient Client;
  Client.SetHost("127.0.0.1");
  Client.SetPort(Listener.Port());
  EXPECT_THAT(ErrorOf([&] { Client.Connect(); }), HasSubstr("line length"));
  EXPECT_FALSE(Client.Connected());
  Server.join();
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

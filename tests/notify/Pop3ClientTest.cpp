/*
 * Tests a POP3 client that logs in with USER and PASS during Connect and sends QUIT on Disconnect.
 * The peers are a real dovecot server, a scripted peer that sends one crafted refusal, a port
 * nothing listens on and a raw listener. Every failure surfaces as ETransportError, and the text
 * of the server's reply is carried in it. The stop test depends on the order of its two parts: the
 * request made in the first part is still set when the second Connect runs.
 */
#include "notify/Pop3Client.h"
#include "ErrorOf.h"
#include "platform/StopRequest.h"
#include "support/DovecotPop3.h"
#include "support/RawListener.h"
#include "support/ScriptedPeer.h"
#include "support/StopHelpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::HasSubstr;

namespace {

// No limits are set here, and the password is passed in so the failure test can send a wrong one.
TPop3Client ClientFor(const TDovecotPop3 &Peer, const std::string &Password) {
  TPop3Client Client;
  Client.SetHost("127.0.0.1");
  Client.SetPort(Peer.Port());
  Client.SetUserName("alice");
  Client.SetPassword(Password);
  return Client;
}

// The 8-second limits bound the wait if a peer never answers; the stop test's 4-second check stays
// below them, so it is the stop that ends the wait, not a limit.
TPop3Client ClientOf(int Port) {
  TPop3Client Client;
  Client.SetHost("127.0.0.1");
  Client.SetPort(Port);
  Client.SetUserName("alice");
  Client.SetPassword("secret");
  TTransferLimits Limits;
  Limits.Connect = std::chrono::seconds(8);
  Limits.Read = std::chrono::seconds(8);
  Client.SetLimits(Limits);
  return Client;
}

} // namespace

TEST(Pop3Client, LogsInWithUserPassAndLogsOut) {
  TDovecotPop3 Peer;
  TPop3Client Client = ClientFor(Peer, "secret");
  Client.Connect();
  EXPECT_TRUE(Client.Connected());
  Client.Disconnect();
  EXPECT_FALSE(Client.Connected());
  EXPECT_TRUE(Peer.WaitForLog("Login: user=<alice>")) << Peer.Log();
  // "Logged out" is dovecot's word for a session that ended with QUIT.
  EXPECT_TRUE(Peer.WaitForLog("Disconnected: Logged out")) << Peer.Log();
}

TEST(Pop3Client, WrongPasswordFailsTheConnectWithTheServersReply) {
  TDovecotPop3 Peer;
  TPop3Client Client = ClientFor(Peer, "wrong");
  try {
    Client.Connect();
    FAIL() << "the login succeeded";
  } catch (const ETransportError &Error) {
    EXPECT_THAT(Error.what(), HasSubstr("-ERR"));
  }
  EXPECT_FALSE(Client.Connected());
  EXPECT_TRUE(Peer.WaitForLog("auth failed")) << Peer.Log();
  // A refused password must leave no login line in dovecot's log.
  EXPECT_EQ(Peer.Log().find("Login: user=<alice>"), std::string::npos);
}

TEST(Pop3Client, UnreachableServerFailsTheConnect) {
  TPop3Client Client;
  Client.SetHost("127.0.0.1");
  // FreeLoopbackPort gives a port with no listener, so the connect is refused.
  Client.SetPort(FreeLoopbackPort());
  Client.SetUserName("alice");
  EXPECT_THROW(Client.Connect(), ETransportError);
  EXPECT_FALSE(Client.Connected());
  Client.Disconnect(); // harmless without a connection
}

TEST(Pop3Client, LineBreakInTheUserNameIsRefused) {
  TPop3Client Client;
  Client.SetHost("127.0.0.1");
  Client.SetPort(110);
  // The CR LF would put a second command (DELE 1) after USER, so Connect must throw rather than
  // send it.
  Client.SetUserName("alice\r\nDELE 1");
  EXPECT_THROW(Client.Connect(), ETransportError);
}

// The server's refusal reaches the error with its control characters shown
// as escapes and what follows a NUL kept.
TEST(Pop3Client, ServerTextInTheErrorIsEscaped) {
  using namespace std::string_literals;
  TScriptedPeer Server([](TScriptedPeer::TConnection &Client) {
    // The s suffix keeps the NUL inside the string, so the tail after it reaches the client. The
    // peer waits for the close only when Send succeeds.
    if (Client.Send("-ERR \x1b]0;title\a\x1b[2J\rLogged in.\0 tail\r\n"s))
      Client.WaitForClose();
  });
  TPop3Client Client = ClientOf(Server.Port());
  // ESC becomes \x1B, BEL \x07 and NUL \x00, a bare CR shows as \r, and the closing CR LF is
  // dropped.
  EXPECT_EQ(ErrorOf([&] { Client.Connect(); }),
            R"(-ERR \x1B]0;title\x07\x1B[2J\rLogged in.\x00 tail)");
}

TEST(Pop3Client, StopEndsTheWaitForAReplyAndPreventsAConnect) {
  TStopRequestGuard Guard;
  {
    // This peer never sends a greeting, so Connect waits until the stop at 300 ms.
    TScriptedPeer Server([](TScriptedPeer::TConnection &Client) { Client.WaitForClose(); });
    TPop3Client Client = ClientOf(Server.Port());
    const auto Start = std::chrono::steady_clock::now();
    {
      TDelayed Asker(std::chrono::milliseconds(300), [] { RequestStop(); });
      EXPECT_EQ(ErrorOf([&] { Client.Connect(); }), StoppedText);
      EXPECT_LT(SecondsSince(Start), 4.0);
    }
    EXPECT_FALSE(Client.Connected());
  }
  // The stop still asked for: no connection is tried.
  TRawListener Listener;
  TPop3Client Client = ClientOf(Listener.Port());
  EXPECT_EQ(ErrorOf([&] { Client.Connect(); }), StoppedText);
  // No client reached the listener, so the stop is checked before any connection is tried.
  EXPECT_FALSE(Listener.HasClient());
}

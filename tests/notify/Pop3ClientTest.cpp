#include "notify/Pop3Client.h"
#include "support/DovecotPop3.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::HasSubstr;

namespace {

TPop3Client ClientFor(const TDovecotPop3 &Peer, const std::string &Password) {
  TPop3Client Client;
  Client.SetHost("127.0.0.1");
  Client.SetPort(Peer.Port());
  Client.SetUserName("alice");
  Client.SetPassword(Password);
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
  EXPECT_EQ(Peer.Log().find("Login: user=<alice>"), std::string::npos);
}

TEST(Pop3Client, UnreachableServerFailsTheConnect) {
  TPop3Client Client;
  Client.SetHost("127.0.0.1");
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
  Client.SetUserName("alice\r\nDELE 1");
  EXPECT_THROW(Client.Connect(), ETransportError);
}

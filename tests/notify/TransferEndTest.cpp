// How every libcurl transfer of the program ends, whatever peer it meets:
// within the total limit against a peer that trickles, and at once when a
// stop is asked for. Each row is one of the transfers: the page fetch and
// the HTTP action (the module's HTTP client, GET and POST), the web folder,
// the UPnP query (SOAP) and the FTP upload.
#include "FtpSetupScript.h"
#include "notify/FtpClient.h"
#include "notify/WebDavClient.h"
#include "platform/StopRequest.h"
#include "sources/HttpClient.h"
#include "sources/SoapTransport.h"
#include "support/PeerProcess.h"
#include "support/ScriptedPeer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

using namespace std::chrono_literals;
using ::testing::HasSubstr;

namespace {

using TClock = std::chrono::steady_clock;

// One transfer against the peer at Port with Limits; raises on failure.
using TTransfer = std::function<void(uint16_t Port, const TTransferLimits &Limits)>;

struct TTransferCase {
  const char *Name;
  bool Ftp; // the peer speaks FTP, else HTTP
  TTransfer Run;
};

std::string UrlOf(uint16_t Port) {
  return "http://127.0.0.1:" + std::to_string(Port) + "/page";
}

const std::string &UploadFile() {
  static TPeerFolder Folder("brv-transfer-end");
  static const std::string File = [] {
    WriteWholeFile(Folder / "page.htm", "<p>203.0.113.7</p>\r\n");
    return (Folder / "page.htm").string();
  }();
  return File;
}

const TTransferCase Transfers[] = {
    {"HTTP GET", false,
     [](uint16_t Port, const TTransferLimits &Limits) {
       THttpClient Client;
       Client.SetLimits(Limits);
       Client.Get(UrlOf(Port));
     }},
    {"HTTP POST", false,
     [](uint16_t Port, const TTransferLimits &Limits) {
       THttpClient Client;
       Client.SetLimits(Limits);
       Client.Post(UrlOf(Port), "Address1=203.0.113.7");
     }},
    {"web folder", false,
     [](uint16_t Port, const TTransferLimits &Limits) {
       TWebDavClient Client;
       Client.SetLimits(Limits);
       Client.Put(UrlOf(Port), "alice", "secret", UploadFile());
     }},
    {"SOAP", false,
     [](uint16_t Port, const TTransferLimits &Limits) {
       TSoapTransport Transport;
       Transport.SetLimits(Limits);
       Transport.SetURL(UrlOf(Port));
       Transport.Execute("<request/>");
     }},
    {"FTP", true,
     [](uint16_t Port, const TTransferLimits &Limits) {
       TFtpClient Client;
       Client.SetHost("127.0.0.1");
       Client.SetPort(Port);
       Client.SetUserName("alice");
       Client.SetPassword("secret");
       Client.SetLimits(Limits);
       Client.Connect();
       Client.Put(UploadFile(), "page.htm");
       Client.Disconnect();
     }},
};

// The message of what Run raised; "(no error)" when it raised nothing.
std::string ErrorOf(const TTransferCase &Case, uint16_t Port, const TTransferLimits &Limits) {
  try {
    Case.Run(Port, Limits);
  } catch (const std::exception &Error) {
    return Error.what();
  }
  return "(no error)";
}

// A peer that sends bytes now and then, fast enough that the stall limit
// never ends the transfer, for about 6 s at most: an HTTP reply that
// promises more than it sends, or an FTP greeting that never ends.
TScriptedPeer::TScript Trickle(bool Ftp) {
  return [Ftp](TScriptedPeer::TConnection &Connection) {
    if (!Ftp) {
      if (!Connection.ReadRequest() ||
          !Connection.Send("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n"
                           "Content-Length: 100000\r\n\r\n"))
        return;
    }
    for (int Round = 0; Round < 30; ++Round)
      if (!Connection.Send(Ftp ? "220-wait\r\n" : "<x/>") || !Connection.Pause(200ms))
        return;
  };
}

// A peer that takes the connection (and an HTTP request) and says nothing.
TScriptedPeer::TScript Silent(bool Ftp) {
  return [Ftp](TScriptedPeer::TConnection &Connection) {
    if (!Ftp && !Connection.ReadRequest())
      return;
    Connection.WaitForClose(10s);
  };
}

class TransferEnd : public ::testing::Test {
protected:
  void SetUp() override { ClearStopRequest(); }
  void TearDown() override { ClearStopRequest(); }
};

} // namespace

TEST_F(TransferEnd, ATricklingPeerHoldsNoTransferPastTheTotalLimit) {
  const TTransferLimits Limits{.Connect = 5000ms, .Read = 5s, .Total = 1s};
  for (const TTransferCase &Case : Transfers) {
    SCOPED_TRACE(Case.Name);
    TScriptedPeer Peer(Trickle(Case.Ftp));
    const auto Start = TClock::now();
    EXPECT_EQ(ErrorOf(Case, Peer.Port(), Limits),
              "The transfer took longer than 1 s, the limit of a transfer");
    const auto Took = TClock::now() - Start;
    EXPECT_GE(Took, 990ms); // libcurl counts whole milliseconds
    EXPECT_LT(Took, 4s);
  }
}

TEST_F(TransferEnd, AStopEndsTheTransferInProgress) {
  const TTransferLimits Limits{.Connect = 5000ms, .Read = 5s, .Total = 8s};
  for (const TTransferCase &Case : Transfers) {
    SCOPED_TRACE(Case.Name);
    TScriptedPeer Peer(Silent(Case.Ftp));
    std::string Error;
    const auto Start = TClock::now();
    {
      TDelayed Stop(300ms, [] { RequestStop(); });
      Error = ErrorOf(Case, Peer.Port(), Limits);
    }
    EXPECT_LT(TClock::now() - Start, 3s);
    EXPECT_EQ(Error, StoppedText);
    EXPECT_EQ(Peer.Connections(), 1);
    ClearStopRequest();
  }
}

TEST_F(TransferEnd, NoTransferStartsWhileAStopIsAskedFor) {
  RequestStop();
  for (const TTransferCase &Case : Transfers) {
    SCOPED_TRACE(Case.Name);
    TScriptedPeer Peer(Silent(Case.Ftp));
    EXPECT_EQ(ErrorOf(Case, Peer.Port(), {}), StoppedText);
    EXPECT_EQ(Peer.Connections(), 0);
  }
}

TEST_F(TransferEnd, TheTotalLimitEndsAnFtpUploadThatTrickles) {
  // The greeting and the login answer at once; the data connection takes
  // the file but the server's answer to it trickles in.
  TScriptedPeer Peer([](TScriptedPeer::TConnection &Connection) {
    if (!Connection.Send("220 ready\r\n"))
      return;
    while (const std::optional<std::string> Line = Connection.ReadLine()) {
      const std::string Verb = FtpVerb(*Line);
      if (AnswerFtpSetup(Connection, Verb))
        continue;
      if (Verb == "STOR") {
        for (int Round = 0; Round < 30; ++Round)
          if (!Connection.Send("150-wait\r\n") || !Connection.Pause(200ms))
            return;
        return;
      } else
        Connection.Send("502 no\r\n");
    }
  });
  TFtpClient Client;
  Client.SetHost("127.0.0.1");
  Client.SetPort(Peer.Port());
  Client.SetPassive(false);
  Client.SetLimits({.Connect = 5000ms, .Read = 5s, .Total = 1s});
  Client.Connect();
  const auto Start = TClock::now();
  try {
    Client.Put(UploadFile(), "page.htm");
    ADD_FAILURE() << "no error";
  } catch (const ETransportError &Error) {
    EXPECT_STREQ(Error.what(), "The transfer took longer than 1 s, the limit of a transfer");
  }
  EXPECT_LT(TClock::now() - Start, 4s);
  Client.Disconnect();
}

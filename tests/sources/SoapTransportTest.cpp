#include "sources/SoapTransport.h"

#include "support/HttpPeer.h"
#include "support/ScriptedPeer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::HasSubstr;
using testing::Not;

namespace {

const char *const GetAddressAction =
    "urn:schemas-upnp-org:device:WANConnectionDevice:1#GetExternalIPAddress";
const std::string AddressReply =
    "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
    "<s:Body><u:GetExternalIPAddressResponse><NewExternalIPAddress>203.0.113.9"
    "</NewExternalIPAddress></u:GetExternalIPAddressResponse></s:Body></s:Envelope>";
const THeaderList XmlType = {{"Content-Type", "text/xml; charset=\"utf-8\""}};

TEST(SoapTransport, PostsTheRequestWithTheSoapHeaders) {
  struct TCase {
    bool Utf8;
    std::string Request;
    std::string ContentType;
  };
  const TCase Cases[] = {
      {true, "", "text/xml; charset=\"utf-8\""},
      {false, "<s:Envelope>\xC3\xA9</s:Envelope>", "text/xml"},
  };
  for (const TCase &Case : Cases) {
    SCOPED_TRACE(Case.ContentType);
    THttpPeer Peer({{.Path = "/ctl/IPConn", .Body = AddressReply, .Headers = XmlType}});
    TSoapTransport Transport;
    Transport.SetURL(Peer.Url("/ctl/IPConn"));
    Transport.SetSoapAction(GetAddressAction);
    Transport.SetUseUTF8InHeader(Case.Utf8);

    EXPECT_EQ(Transport.Execute(Case.Request), AddressReply);
    EXPECT_EQ(Transport.ResponseCode(), 200);

    const auto Requests = Peer.Requests();
    ASSERT_EQ(Requests.size(), 1u);
    const TRecordedRequest &Request = Requests[0];
    EXPECT_EQ(Request.Method, "POST");
    EXPECT_EQ(Request.Target, "/ctl/IPConn");
    EXPECT_EQ(Request.Header("SOAPAction"), std::string("\"") + GetAddressAction + "\"");
    EXPECT_EQ(Request.Header("Content-Type"), Case.ContentType);
    EXPECT_EQ(Request.Header("User-Agent"), "Borland SOAP 1.2");
    EXPECT_EQ(Request.Header("Content-Length"), std::to_string(Case.Request.size()));
    EXPECT_EQ(Request.Body, Case.Request);
    EXPECT_FALSE(Request.HasHeader("Authorization"));
  }
}

TEST(SoapTransport, AFaultWithStatus500IsReadLikeAReply) {
  const std::string Fault = "<s:Envelope><s:Body><s:Fault>UPnPError 401</s:Fault></s:Body>"
                            "</s:Envelope>";
  THttpPeer Peer({{.Path = "/ctl", .Status = 500, .Body = Fault, .Headers = XmlType}});
  TSoapTransport Transport;
  Transport.SetURL(Peer.Url("/ctl"));

  EXPECT_EQ(Transport.Execute(""), Fault);
  EXPECT_EQ(Transport.ResponseCode(), 500);
}

TEST(SoapTransport, ErrorStatusesAndPageRepliesFail) {
  struct TCase {
    int Status;
    THeaderList Headers;
    std::string Message;
  };
  const TCase Cases[] = {
      {404, XmlType, "HTTP/1.1 404 Not Found"},
      {302, {{"Location", "/other"}}, "HTTP/1.1 302 Found"},
      {401, {{"WWW-Authenticate", "Basic realm=\"gw\""}}, "HTTP/1.1 401 Unauthorized"},
      {503, XmlType, "HTTP/1.1 503 Service Unavailable"},
      {200, {{"Content-Type", "text/html"}}, "text/html"},
      {200, {{"Content-Type", "Text/Plain; charset=us-ascii"}}, "text/plain"},
  };
  for (const TCase &Case : Cases) {
    SCOPED_TRACE(Case.Message);
    THttpPeer Peer({{.Path = "/ctl", .Status = Case.Status, .Body = "x", .Headers = Case.Headers},
                    {.Path = "/other", .Body = AddressReply, .Headers = XmlType}});
    TSoapTransport Transport;
    Transport.SetURL(Peer.Url("/ctl"));

    try {
      Transport.Execute("");
      ADD_FAILURE() << "no error";
    } catch (const EHttpError &Error) {
      EXPECT_THAT(Error.what(), HasSubstr(Case.Message));
    }
    EXPECT_EQ(Peer.Requests().size(), 1u); // no redirect followed
  }
}

TEST(SoapTransport, AnswersTheServersChallengeWithItsCredentials) {
  THttpPeer Peer({{.Path = "/ctl",
                   .Body = AddressReply,
                   .Headers = XmlType,
                   .User = "admin",
                   .Password = "gw-pass"}});
  TSoapTransport Transport;
  Transport.SetURL(Peer.Url("/ctl"));
  Transport.SetUserName("admin");
  Transport.SetPassword("gw-pass");

  EXPECT_EQ(Transport.Execute("<request/>"), AddressReply);

  const auto Requests = Peer.Requests();
  ASSERT_EQ(Requests.size(), 2u);
  EXPECT_FALSE(Requests[0].HasHeader("Authorization"));
  EXPECT_EQ(Requests[1].Header("Authorization"), "Basic YWRtaW46Z3ctcGFzcw==");
  EXPECT_EQ(Requests[1].Body, "<request/>");
}

TEST(SoapTransport, OnlyHttpAndHttpsUrlsAreUsed) {
  TSoapTransport Transport;
  // A text without a scheme is no http URL either, even when a server
  // listens where it points.
  THttpPeer Peer({{.Path = "/ctl", .Body = AddressReply, .Headers = XmlType}});
  const std::string Schemeless = Peer.Url("/ctl").substr(std::string("http://").size());
  for (const std::string &Url : {std::string(), std::string("ftp://127.0.0.1/ctl"),
                                 std::string("file:///ctl"), Schemeless, std::string("/ctl")}) {
    SCOPED_TRACE(Url);
    Transport.SetURL(Url);
    EXPECT_THROW(Transport.Execute(""), EHttpError);
    EXPECT_EQ(Transport.ResponseCode(), 0);
  }
  EXPECT_TRUE(Peer.Requests().empty());
}

TEST(SoapTransport, AUserNameWithALineBreakIsRefusedBeforeAnythingIsSent) {
  // Digest authentication would send the name as it is, in a header line
  // of its own making: the line break would start another header.
  TDigestChallenger Peer;
  TSoapTransport Transport;
  Transport.SetURL(Peer.Url("/ctl"));
  Transport.SetUserName("admin\r\nX-Injected: 1");
  Transport.SetPassword("gw-pass");

  try {
    Transport.Execute("");
    ADD_FAILURE() << "no error";
  } catch (const EHttpError &Error) {
    EXPECT_STREQ(Error.what(), "The user name holds a line break");
  }
  for (const std::string &Head : Peer.Heads())
    EXPECT_THAT(Head, Not(HasSubstr("\r\nX-Injected")));
  EXPECT_EQ(Peer.Connections(), 0);
}

} // namespace

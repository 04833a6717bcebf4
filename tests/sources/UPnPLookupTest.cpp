// The UPnP discovery and the UPnP router lookup against a fake gateway. Each
// test makes two network namespaces of its own joined by a veth pair: the
// test runs in one (192.0.2.2, default route via the gateway), the gateway
// in the other (192.0.2.1). The search broadcast never leaves them.
#include "LookupFixture.h"

#include "platform/AsciiText.h"
#include "platform/StopRequest.h"
#include "sources/IPUnit.h"
#include "sources/UPnP.h"
#include "support/GatewayLan.h"
#include "support/WaitUntil.h"

#include <gmock/gmock.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

using testing::ElementsAre;
using testing::ElementsAreArray;

namespace {

const std::string GatewayHost = TGatewayLan::GatewayHost;

const std::string SearchReply = "HTTP/1.1 200 OK\r\n"
                                "CACHE-CONTROL: max-age=120\r\n"
                                "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
                                "USN: uuid:0f1e2d3c-0000-1000-8000-00005e005301::urn:schemas-"
                                "upnp-org:device:InternetGatewayDevice:1\r\n"
                                "EXT:\r\n"
                                "SERVER: Linux/6.1 UPnP/1.0 fakegw/1.0\r\n"
                                "LOCATION: http://@HOST@:@PORT@/rootDesc.xml\r\n"
                                "\r\n";

std::string DeviceDescription(
    const std::string &ControlURL,
    const std::string &ServiceType = "urn:schemas-upnp-org:service:WANIPConnection:1") {
  return "<?xml version=\"1.0\"?>\r\n"
         "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
         "<specVersion><major>1</major><minor>0</minor></specVersion>"
         "<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
         "<serviceList><service>"
         "<serviceType>urn:schemas-upnp-org:service:Layer3Forwarding:1</serviceType>"
         "<controlURL>/ctl/L3F</controlURL></service></serviceList>"
         "<deviceList><device>"
         "<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType><deviceList><device>"
         "<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>"
         "<serviceList><service><serviceType>" +
         ServiceType +
         "</serviceType><serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>"
         "<controlURL>" +
         ControlURL +
         "</controlURL><eventSubURL>/evt/IPConn</eventSubURL><SCPDURL>/WANIPCn.xml</SCPDURL>"
         "</service></serviceList></device></deviceList></device></deviceList></device></root>";
}

std::string SoapReply(const std::string &Inner) {
  return "<?xml version=\"1.0\"?>\r\n"
         "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>" +
         Inner + "</s:Body></s:Envelope>\r\n";
}

std::string AddressReply(const std::string &Address) {
  return SoapReply("<u:GetExternalIPAddressResponse "
                   "xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">"
                   "<NewExternalIPAddress>" +
                   Address + "</NewExternalIPAddress></u:GetExternalIPAddressResponse>");
}

const std::string FaultReply =
    SoapReply("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"
              "<detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\">"
              "<errorCode>401</errorCode><errorDescription>Invalid Action</errorDescription>"
              "</UPnPError></detail></s:Fault>");

const std::string DiscoveryFailed = "GetAnAddress error:  running UPnP discovery.";
const std::string SoapFailed = "GetAnAddress error:  getting UPnP address (SOAP).";
const std::string ParsingFailed = "GetAnAddress error:  getting UPnP address (parsing).";

// A gateway whose search answer points to its description, whose
// description names ControlURL, and whose control URL answers Reply.
TGatewaySetup Gateway(const std::string &ControlURL = "http://@HOST@:@PORT@/ctl/IPConn",
                      const std::string &Reply = AddressReply("203.0.113.77"),
                      int ReplyStatus = 200) {
  return {.SsdpReplies = {SearchReply},
          .Routes = {{.Path = "/rootDesc.xml", .Body = DeviceDescription(ControlURL)},
                     {.Path = "/ctl/IPConn",
                      .Body = Reply,
                      .Status = ReplyStatus,
                      .ContentType = "text/xml; charset=\"utf-8\"",
                      .Method = "POST"}}};
}

class UPnPLookup : public TLookupTest {
protected:
  void SetUp() override {
    TLookupTest::SetUp();
    try {
      FLan.emplace();
    } catch (const TNetNsUnavailable &E) {
      GTEST_SKIP() << "no network namespace for this test: " << E.what();
    }

    RouterType = UPnPRouterUID;
    RediscoverUPnP = true;
    UseFormAuth = false;
    RouterURL = "";
    WANIPConnection = "";
    RouterAccount = "";
    RouterPassword = "";
  }

  void TearDown() override { FLan.reset(); }

  TUPnPGateway &StartGateway(const TGatewaySetup &Setup) { return FLan->StartGateway(Setup); }
  std::string Filled(std::string Text) const { return FLan->Filled(std::move(Text)); }

private:
  std::optional<TGatewayLan> FLan;
};

TEST_F(UPnPLookup, DiscoversTheGatewayAndAsksItForTheAddress) {
  TUPnPGateway &Gw = StartGateway(Gateway());
  RouterAccount = "admin";
  RouterPassword = "pw";

  EXPECT_EQ(Service->GetRouterAddress(""), StrToIP("203.0.113.77"));

  EXPECT_EQ(Service->FLookupName, "Router");
  EXPECT_EQ(Service->FLastAddress, StrToIP("203.0.113.77"));
  EXPECT_EQ(Service->FLastDocument, AddressReply("203.0.113.77"));
  EXPECT_EQ(RouterURL.Get(), Gw.Url("/rootDesc.xml"));
  EXPECT_EQ(WANIPConnection.Get(), Gw.Url("/ctl/IPConn"));
  EXPECT_THAT(Log(),
              ElementsAre(Debug("DiscoverUPnP received: " + EscapeControls(Filled(SearchReply))),
                          Debug("UPnP \"GetExternalIPAddress\" returned: " +
                                EscapeControls(AddressReply("203.0.113.77")))));

  // One search, byte for byte, sent to the broadcast address.
  const auto Searches = Gw.Events("ssdp");
  ASSERT_EQ(Searches.size(), 1u);
  EXPECT_EQ(Searches[0].Data, UPnPSearchDatagram());
  EXPECT_EQ(Searches[0].Data.size(), 133u);
  EXPECT_EQ(Searches[0].Destination, "255.255.255.255");

  const auto Requests = Gw.Events("http");
  ASSERT_EQ(Requests.size(), 2u);
  EXPECT_EQ(Requests[0].Method, "GET");
  EXPECT_EQ(Requests[0].Path, "/rootDesc.xml");
  const TGatewayEvent &Soap = Requests[1];
  EXPECT_EQ(Soap.Method, "POST");
  EXPECT_EQ(Soap.Path, "/ctl/IPConn");
  EXPECT_EQ(Soap.Header("SOAPAction"),
            "\"urn:schemas-upnp-org:service:WANIPConnection:1#GetExternalIPAddress\"");
  EXPECT_EQ(Soap.Header("Content-Type"), "text/xml; charset=\"utf-8\"");
  EXPECT_EQ(Soap.Body, UPnPGetExternalIPRequest());
}

struct OutcomeCase {
  const char *Name;
  TGatewaySetup Setup;
  std::string Address;     // empty: the lookup fails
  std::string FailureLine; // the information line of a failure
  bool Received = true;    // a search answer came and is logged
  std::string Reply = "";  // the SOAP reply logged and kept, when there is one
  std::string Location = "/rootDesc.xml";
  std::string ControlURL = ""; // the control URL found, when there is one
  std::string Warning = "";    // the warning line before the failure line, when there is one
};

TEST_F(UPnPLookup, EachStepThatFailsNamesItself) {
  const OutcomeCase Cases[] = {
      {"relative control URL", Gateway("/ctl/IPConn"), "203.0.113.77", "", true,
       AddressReply("203.0.113.77"), "/rootDesc.xml", "/ctl/IPConn"},
      {"no answer to the search", {.SsdpReplies = {}}, "", DiscoveryFailed, false, "", ""},
      {"answer without a location",
       {.SsdpReplies = {"HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\n\r\n"}},
       "",
       DiscoveryFailed,
       true,
       "",
       ""},
      {"description without the service",
       {.SsdpReplies = {SearchReply},
        .Routes = {{.Path = "/rootDesc.xml",
                    .Body = DeviceDescription("/ctl/IPConn",
                                              "urn:schemas-upnp-org:service:WANIPConnection:2")}}},
       "",
       DiscoveryFailed,
       true,
       "",
       "/rootDesc.xml",
       "",
       "The UPnP gateway's description \"http://@HOST@:@PORT@/rootDesc.xml\" holds no service "
       "\"urn:schemas-upnp-org:service:WANIPConnection:1\" with a control URL; the connection "
       "services it offers: urn:schemas-upnp-org:service:WANIPConnection:2."},
      {"description not found", {.SsdpReplies = {SearchReply}}, "", DiscoveryFailed},
      {"SOAP fault", Gateway("/ctl/IPConn", FaultReply, 500), "", ParsingFailed, true, FaultReply,
       "/rootDesc.xml", "/ctl/IPConn"},
      {"reply without the address",
       Gateway("/ctl/IPConn", SoapReply("<u:GetExternalIPAddressResponse/>")), "", ParsingFailed,
       true, SoapReply("<u:GetExternalIPAddressResponse/>"), "/rootDesc.xml", "/ctl/IPConn"},
      {"address 0.0.0.0", Gateway("/ctl/IPConn", AddressReply("0.0.0.0")), "", ParsingFailed, true,
       AddressReply("0.0.0.0"), "/rootDesc.xml", "/ctl/IPConn"},
      {"empty address", Gateway("/ctl/IPConn", AddressReply("")), "", ParsingFailed, true,
       AddressReply(""), "/rootDesc.xml", "/ctl/IPConn"},
      {"reply is not XML", Gateway("/ctl/IPConn", "203.0.113.77"), "", ParsingFailed, true,
       "203.0.113.77", "/rootDesc.xml", "/ctl/IPConn"},
      {"control URL not served", Gateway("/ctl/Other"), "", SoapFailed, true, "", "/rootDesc.xml",
       "/ctl/Other"},
  };
  for (const OutcomeCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::filesystem::remove(LogFileName());
    TUPnPGateway &Gw = StartGateway(Case.Setup);

    const uint32_t Address = Service->GetRouterAddress("");

    EXPECT_EQ(Address, Case.Address.empty() ? LookupFailed : StrToIP(Case.Address));
    EXPECT_EQ(Service->FLastDocument, Case.Reply);
    EXPECT_EQ(RouterURL.Get(), Case.Location.empty() ? "" : Gw.Url(Case.Location));
    EXPECT_EQ(WANIPConnection.Get(), Case.ControlURL.empty() ? "" : Gw.Url(Case.ControlURL));
    std::vector<TLogEntry> Expected;
    if (Case.Received)
      Expected.push_back(
          Debug("DiscoverUPnP received: " + EscapeControls(Filled(Case.Setup.SsdpReplies.at(0)))));
    if (!Case.Reply.empty())
      Expected.push_back(
          Debug("UPnP \"GetExternalIPAddress\" returned: " + EscapeControls(Case.Reply)));
    if (!Case.Warning.empty())
      Expected.push_back(Warning(Filled(Case.Warning)));
    if (!Case.FailureLine.empty())
      Expected.push_back(Info(Case.FailureLine));
    EXPECT_THAT(Log(), ElementsAreArray(Expected));
  }
}

// An Internet gateway device of version 2 as miniupnpd describes itself when
// it describes version 2 only: its connection service is WANIPConnection:2,
// beside the interface configuration and the IPv6 firewall control.
// ExtraType, when not empty, adds a further service of that type.
std::string IgdV2Description(
    const std::string &ConnectionType = "urn:schemas-upnp-org:service:WANIPConnection:2",
    const std::string &ExtraType = "") {
  const auto Service = [](const std::string &Type, const std::string &Id, const std::string &Name) {
    return "<service><serviceType>" + Type +
           "</serviceType><serviceId>urn:upnp-org:serviceId:" + Id + "</serviceId><SCPDURL>/" +
           Name + ".xml</SCPDURL><controlURL>/ctl/" + Name + "</controlURL><eventSubURL>/evt/" +
           Name + "</eventSubURL></service>";
  };
  return "<?xml version=\"1.0\"?>\r\n"
         "<root xmlns=\"urn:schemas-upnp-org:device-1-0\" configId=\"1337\">"
         "<specVersion><major>1</major><minor>1</minor></specVersion><device>"
         "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:2</deviceType>"
         "<serviceList>" +
         Service("urn:schemas-upnp-org:service:Layer3Forwarding:1", "L3Forwarding1", "L3F") +
         "</serviceList><deviceList><device>"
         "<deviceType>urn:schemas-upnp-org:device:WANDevice:2</deviceType><serviceList>" +
         Service("urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1", "WANCommonIFC1",
                 "CmnIfCfg") +
         "</serviceList><deviceList><device>"
         "<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:2</deviceType>"
         "<serviceList>" +
         Service(ConnectionType, "WANIPConn1", "IPConn") +
         Service("urn:schemas-upnp-org:service:WANIPv6FirewallControl:1", "WANIPv6Firewall1",
                 "IP6FCtl") +
         (ExtraType.empty() ? "" : Service(ExtraType, "Extra1", "Extra")) +
         "</serviceList></device></deviceList></device></deviceList>"
         "<presentationURL>http://@HOST@/</presentationURL></device></root>";
}

struct PassedOverCase {
  const char *Name;
  std::string Description;
  std::string Offered; // as the warning shows them
};

// A gateway that answers the search but whose description holds no
// WANIPConnection:1 is named in a warning with what it offers instead; the
// lookup still fails at the discovery. With the control URL of its version 2
// service stored and rediscovery off, the query reaches that service.
TEST_F(UPnPLookup, AGatewayPassedOverIsNamedWithTheServicesItOffers) {
  const PassedOverCase Cases[] = {
      {"version 2 only", IgdV2Description(), "urn:schemas-upnp-org:service:WANIPConnection:2"},
      {"version 2 and PPP",
       IgdV2Description("urn:schemas-upnp-org:service:WANIPConnection:2",
                        "urn:schemas-upnp-org:service:WANPPPConnection:1"),
       "urn:schemas-upnp-org:service:WANIPConnection:2, "
       "urn:schemas-upnp-org:service:WANPPPConnection:1"},
      {"control characters escaped",
       IgdV2Description("urn:schemas-upnp-org:service:WANIPConnection:2&#x1B;[2J&#10;\\x"),
       "urn:schemas-upnp-org:service:WANIPConnection:2\\x1B[2J\\n\\\\x"},
      {"no connection service", DeviceDescription("/ctl/L3F", "urn:x:service:Other:1"), "none"},
  };
  for (const PassedOverCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::filesystem::remove(LogFileName());
    RediscoverUPnP = true;
    TUPnPGateway &Gw =
        StartGateway({.SsdpReplies = {SearchReply},
                      .Routes = {{.Path = "/rootDesc.xml", .Body = Case.Description},
                                 {.Path = "/ctl/IPConn", .Body = AddressReply("203.0.113.77")}}});

    EXPECT_EQ(Service->GetRouterAddress(""), LookupFailed);
    EXPECT_THAT(
        Log(), ElementsAre(
                   Debug("DiscoverUPnP received: " + EscapeControls(Filled(SearchReply))),
                   Warning("The UPnP gateway's description \"" + Gw.Url("/rootDesc.xml") +
                           "\" holds no service \"urn:schemas-upnp-org:service:WANIPConnection:1\" "
                           "with a control URL; the connection services it offers: " +
                           Case.Offered + "."),
                   Info(DiscoveryFailed)));

    RediscoverUPnP = false;
    WANIPConnection = Gw.Url("/ctl/IPConn");
    EXPECT_EQ(Service->GetRouterAddress(""), StrToIP("203.0.113.77"));
  }
}

TEST_F(UPnPLookup, TheQueryAnswersAChallengeWithTheRouterCredentials) {
  TGatewaySetup Setup = Gateway();
  Setup.Routes[1].NeedsAuth = true;
  Setup.Routes[1].User = "admin";
  Setup.Routes[1].Password = "pw";
  TUPnPGateway &Gw = StartGateway(Setup);

  RouterAccount = "admin";
  RouterPassword = "wrong";
  EXPECT_EQ(Service->GetRouterAddress(""), LookupFailed);
  EXPECT_EQ(Log().back(), Info(SoapFailed));

  RouterPassword = "pw";
  EXPECT_EQ(Service->GetRouterAddress(""), StrToIP("203.0.113.77"));
  EXPECT_TRUE(Gw.Events("http").back().HasHeader("Authorization"));
}

TEST_F(UPnPLookup, WithoutRediscoveryTheStoredControlURLIsAsked) {
  TUPnPGateway &Gw = StartGateway(Gateway());
  RediscoverUPnP = false;

  // Nothing stored: the query fails at the request.
  EXPECT_EQ(Service->GetRouterAddress(""), LookupFailed);
  EXPECT_THAT(Log(), ElementsAre(Info(SoapFailed)));

  WANIPConnection = Gw.Url("/ctl/IPConn");
  EXPECT_EQ(Service->GetRouterAddress(""), StrToIP("203.0.113.77"));

  EXPECT_TRUE(Gw.Events("ssdp").empty());
  EXPECT_EQ(Gw.Events("http").size(), 1u);
}

TEST_F(UPnPLookup, ASavedPageIsNotReadForUPnP) {
  StartGateway(Gateway());
  const std::string File = Dir.File("saved.htm");
  std::ofstream(File) << "IP address is \"198.51.100.1\"";

  EXPECT_EQ(Service->GetRouterAddress(File), StrToIP("203.0.113.77"));
  EXPECT_EQ(Service->FLastDocument, AddressReply("203.0.113.77"));
}

TEST_F(UPnPLookup, TheFormLoginRunsBeforeTheQuery) {
  TGatewaySetup Setup = Gateway();
  Setup.Routes.push_back({.Path = "/login.cgi", .Body = "ok", .ContentType = "text/html"});
  TUPnPGateway &Gw = StartGateway(Setup);
  UseFormAuth = true;
  RouterHttpMethod = "Get";
  RouterFormURL = Gw.Url("/login.cgi");
  RouterFormParam = "pw=1";

  EXPECT_EQ(Service->GetRouterAddress(""), StrToIP("203.0.113.77"));

  const auto Requests = Gw.Events("http");
  ASSERT_EQ(Requests.size(), 3u);
  EXPECT_EQ(Requests[1].Target, "/login.cgi?pw=1");
  EXPECT_EQ(Requests[2].Path, "/ctl/IPConn");
}

TEST_F(UPnPLookup, OnlyTheFirstAnswerOfEachSearchIsRead) {
  // Two devices answer every search; the second answer of the first search
  // must not be taken for the answer of the next one.
  const std::string Second = "HTTP/1.1 200 OK\r\nLOCATION: http://@HOST@:@PORT@/other.xml\r\n\r\n";
  TGatewaySetup Setup = Gateway();
  Setup.SsdpReplies = {
      "HTTP/1.1 200 OK\r\nLocation: http://@HOST@:@PORT@/rootDesc.xml?search=@SEARCH@\r\n\r\n",
      Second};
  Setup.Routes.push_back({.Path = "/other.xml", .Body = DeviceDescription("/ctl/Other")});
  TUPnPGateway &Gw = StartGateway(Setup);

  for (const char *Search : {"1", "2"}) {
    SCOPED_TRACE(Search);
    std::string Location = "stale", ControlURL = "stale";
    EXPECT_TRUE(Service->DiscoverUPnP(Location, ControlURL));
    EXPECT_EQ(Location, Gw.Url("/rootDesc.xml?search=") + Search);
    EXPECT_EQ(ControlURL, Gw.Url("/ctl/IPConn"));
  }
  EXPECT_EQ(Gw.Events("ssdp").size(), 2u);
}

TEST_F(UPnPLookup, AFailedDiscoveryEmptiesItsResults) {
  StartGateway({.SsdpReplies = {SearchReply}});
  std::string Location = "old", ControlURL = "old";

  EXPECT_FALSE(Service->DiscoverUPnP(Location, ControlURL));

  EXPECT_EQ(Location, Filled("http://@HOST@:@PORT@/rootDesc.xml"));
  EXPECT_EQ(ControlURL, "");
}

// A stop of the program ends the wait for an answer to the search: the
// lookup fails at once with the discovery's line, not after the 3 s wait.
TEST_F(UPnPLookup, AStopEndsTheWaitForAnAnswer) {
  TUPnPGateway &Gw = StartGateway({.SsdpReplies = {}});
  std::thread Stopper([&] {
    WaitUntil([&] { return !Gw.Events("ssdp").empty(); });
    RequestStop();
  });
  const auto Start = std::chrono::steady_clock::now();
  const uint32_t Address = Service->GetRouterAddress("");
  const auto Took = std::chrono::steady_clock::now() - Start;
  Stopper.join();
  ClearStopRequest();

  EXPECT_EQ(Address, LookupFailed);
  EXPECT_LT(Took, std::chrono::milliseconds(UPnPReplyTimeoutMs - 500));
  EXPECT_THAT(Log(), ElementsAre(Info(DiscoveryFailed)));
}

} // namespace

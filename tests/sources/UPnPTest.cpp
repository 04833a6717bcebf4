// The parts of the UPnP lookup that read and write texts: the search
// datagram, the location of a search answer, the device description, the
// control URL and the SOAP reply.
#include "sources/UPnP.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// The six expected lines are 21, 27, 56, 21, 6 and 2 bytes long, 133 in all, so any change in
// letter case, spacing or line ends fails both checks.
TEST(UPnPSearch, DatagramIsTheExact133Bytes) {
  const std::string Expected = "M-SEARCH * HTTP/1.1\r\n"
                               "Host:239.255.255.250:1900\r\n"
                               "ST:urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
                               "Man:\"ssdp:discover\"\r\n"
                               "MX:3\r\n"
                               "\r\n";
  EXPECT_EQ(UPnPSearchDatagram(), Expected);
  EXPECT_EQ(UPnPSearchDatagram().size(), 133u);
}

// Location nullopt means the reply must yield no location at all, which differs from an empty
// string.
struct LocationCase {
  const char *Name;
  std::string Reply;
  std::optional<std::string> Location;
};

TEST(UPnPSearch, FindsTheLocationOfAnAnswer) {
  // The cases fix the rules: the header name is matched in any letter case, even inside a longer
  // name such as X-Location, and the first match wins. Blanks and tabs around the value are
  // trimmed. The value must end with CR LF, so a last line without it, or bare line feeds, give no
  // location.
  const LocationCase Cases[] = {
      {"capitals", "HTTP/1.1 200 OK\r\nLOCATION: http://192.0.2.1:5000/Desc.XML\r\nEXT:\r\n\r\n",
       "http://192.0.2.1:5000/Desc.XML"},
      {"first letter capital", "HTTP/1.1 200 OK\r\nLocation:http://gw/d.xml\r\n\r\n",
       "http://gw/d.xml"},
      {"blanks and tabs trimmed", "HTTP/1.1 200 OK\r\nlocation: \t http://gw/d.xml \t\r\n",
       "http://gw/d.xml"},
      {"first of two", "HTTP/1.1 200 OK\r\nLocation: http://a/1\r\nLocation: http://b/2\r\n",
       "http://a/1"},
      {"inside another header name", "X-Location: http://a/x\r\nLocation: http://b/y\r\n",
       "http://a/x"},
      {"empty value", "HTTP/1.1 200 OK\r\nLocation:\r\n\r\n", ""},
      {"no location header", "HTTP/1.1 200 OK\r\nST:upnp:rootdevice\r\n\r\n", std::nullopt},
      {"no CR LF after it", "HTTP/1.1 200 OK\r\nLocation: http://gw/d.xml", std::nullopt},
      {"bare line feed only", "HTTP/1.1 200 OK\nLocation: http://gw/d.xml\n\n", std::nullopt},
  };
  for (const LocationCase &Case : Cases) {
    // Labels a failure with the case name, since all cases share one assertion.
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(FindUPnPLocation(Case.Reply), Case.Location);
  }
}

// ControlURL is inserted as whole markup, so passing "" leaves the entry without a controlURL
// element.
std::string Service(const std::string &Type, const std::string &ControlURL) {
  return "<service><serviceType>" + Type + "</serviceType><serviceId>id</serviceId>" + ControlURL +
         "<eventSubURL>/evt</eventSubURL></service>";
}

// Wraps the services in a root device with a nested connection device; Extra goes inside root
// before the outer device, which is where a URLBase element is placed.
std::string Description(const std::string &Services, const std::string &Extra = "") {
  return "<?xml version=\"1.0\"?>\r\n"
         "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">" +
         Extra +
         "<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
         "<deviceList><device>"
         "<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>"
         "<serviceList>" +
         Services + "</serviceList></device></deviceList></device></root>";
}

// An empty ControlURL means the text was XML but held no usable entry; URLBase is the raw text
// expected from the URLBase element.
struct ControlCase {
  const char *Name;
  std::string Description;
  std::optional<std::string> ControlURL; // none: not XML
  std::string URLBase = "";
};

TEST(UPnPDescription, PicksTheControlURLOfTheWANIPConnection) {
  const std::string WanIp = "urn:schemas-upnp-org:service:WANIPConnection:1";
  // The cases show that only a service whose trimmed type equals WANIPConnection:1, ignoring
  // letter case, counts, and that its control URL must lie in the same service element. A later
  // entry replaces an earlier one only if its trimmed control URL is non-empty, and prefixed
  // element names are not matched.
  const ControlCase Cases[] = {
      {"one service", Description(Service(WanIp, "<controlURL>/ctl/IPConn</controlURL>")),
       "/ctl/IPConn"},
      {"the last of two wins",
       Description(Service(WanIp, "<controlURL>http://gw/first</controlURL>") +
                   Service(WanIp, "<controlURL>http://gw/second</controlURL>")),
       "http://gw/second"},
      {"a later one without a control URL does not replace",
       Description(Service(WanIp, "<controlURL>/first</controlURL>") + Service(WanIp, "") +
                   Service(WanIp, "<controlURL>  </controlURL>")),
       "/first"},
      {"service type in other letter case",
       Description(Service("URN:schemas-upnp-org:SERVICE:wanipconnection:1",
                           "<controlURL>/ctl</controlURL>")),
       "/ctl"},
      {"white space around the texts",
       Description(Service("\r\n  " + WanIp + "  \r\n", "<controlURL>\n /ctl \n</controlURL>")),
       "/ctl"},
      {"version 2 only",
       Description(Service("urn:schemas-upnp-org:service:WANIPConnection:2",
                           "<controlURL>/ctl</controlURL>")),
       ""},
      {"PPP connection only",
       Description(Service("urn:schemas-upnp-org:service:WANPPPConnection:1",
                           "<controlURL>/ppp</controlURL>")),
       ""},
      {"prefixed element names are other names",
       Description("<service><u:serviceType>" + WanIp +
                   "</u:serviceType><u:controlURL>/ctl</u:controlURL></service>"),
       ""},
      {"control URL of another entry is not taken",
       Description("<service><serviceType>" + WanIp + "</serviceType></service>" +
                   Service("urn:x:service:Other:1", "<controlURL>/other</controlURL>")),
       ""},
      {"URL base",
       Description(Service(WanIp, "<controlURL>ctl</controlURL>"),
                   "<URLBase>http://192.0.2.1:49152/</URLBase>"),
       "ctl", "http://192.0.2.1:49152/"},
      {"not XML", "<html><body>Router</body>", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const ControlCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::optional<TUPnPControl> Control = FindUPnPControl(Case.Description);
    // Presence is compared first, so the expected value is dereferenced below only when both sides
    // hold one.
    ASSERT_EQ(Control.has_value(), Case.ControlURL.has_value());
    if (Control) {
      EXPECT_EQ(Control->ControlURL, *Case.ControlURL);
      // URLBase comes back unresolved; joining it with the control URL is the separate step
      // ResolveUPnPControlURL.
      EXPECT_EQ(Control->URLBase, Case.URLBase);
    }
  }
}

struct OfferCase {
  const char *Name;
  std::string Services;
  std::vector<std::string> Offered;
};

// What a gateway offers instead of WANIPConnection:1, for the warning about
// a gateway that is passed over.
TEST(UPnPDescription, NamesTheConnectionServicesOffered) {
  const std::string WanIp2 = "urn:schemas-upnp-org:service:WANIPConnection:2";
  const std::string Ppp = "urn:schemas-upnp-org:service:WANPPPConnection:1";
  const std::string Ctl = "<controlURL>/ctl</controlURL>";
  // Each WANIPConnection or WANPPPConnection type is named, of any version and domain, once each,
  // in first-seen order. It is trimmed but keeps its written letter case, with or without a
  // control URL; a longer name such as WANIPConnectionX is not.
  const OfferCase Cases[] = {
      {"version 2 beside services of other kinds",
       Service("urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1", Ctl) +
           Service(WanIp2, Ctl) +
           Service("urn:schemas-upnp-org:service:WANIPv6FirewallControl:1", Ctl),
       {WanIp2}},
      {"IP and PPP, each once, in document order",
       Service(Ppp, Ctl) + Service(WanIp2, Ctl) + Service(Ppp, ""),
       {Ppp, WanIp2}},
      {"version 1 too, also without a control URL",
       Service("urn:schemas-upnp-org:service:WANIPConnection:1", ""),
       {"urn:schemas-upnp-org:service:WANIPConnection:1"}},
      {"as the description writes them",
       Service(" urn:dslforum-org:SERVICE:wanipconnection:2 ", Ctl),
       {"urn:dslforum-org:SERVICE:wanipconnection:2"}},
      {"a name that only begins so",
       Service("urn:schemas-upnp-org:service:WANIPConnectionX:1", Ctl),
       {}},
      {"no connection service",
       Service("urn:schemas-upnp-org:service:Layer3Forwarding:1", Ctl),
       {}},
  };
  for (const OfferCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::optional<TUPnPControl> Control = FindUPnPControl(Description(Case.Services));
    // A value is expected even without a usable WANIPConnection:1 entry, because the text is XML.
    ASSERT_TRUE(Control.has_value());
    EXPECT_EQ(Control->ConnectionServices, Case.Offered);
  }
}

// The root holds 200000 nested elements, so the test passes only if the parser walks them without
// running out of stack and still finds a valid document with no control URL.
TEST(UPnPDescription, DeepNestingIsNoDanger) {
  std::string Deep;
  for (int I = 0; I < 200000; ++I)
    Deep += "<a>";
  for (int I = 0; I < 200000; ++I)
    Deep += "</a>";
  const std::optional<TUPnPControl> Control = FindUPnPControl(Description("", Deep));
  ASSERT_TRUE(Control.has_value());
  EXPECT_EQ(Control->ControlURL, "");
}

struct ResolveCase {
  const char *Name;
  std::string ControlURL, URLBase, Location, Expected;
};

TEST(UPnPDescription, ResolvesARelativeControlURL) {
  const std::string Location = "http://192.0.2.1:5000/rootDesc.xml";
  // In the relative case the location's path ends in /dev/, so ctl/IPConn lands under /dev/; an
  // absolute path keeps only the base's scheme, host and port. A non-empty URL base is used before
  // the location, and an absolute URL is kept whatever the letter case of its scheme. With no
  // base, or an empty control URL, the text comes back as given.
  const ResolveCase Cases[] = {
      {"absolute stays as written", "HTTP://192.0.2.9:80/Ctl", "", Location,
       "HTTP://192.0.2.9:80/Ctl"},
      {"absolute path", "/ctl/IPConn", "", Location, "http://192.0.2.1:5000/ctl/IPConn"},
      {"relative path", "ctl/IPConn", "", "http://192.0.2.1:5000/dev/desc.xml",
       "http://192.0.2.1:5000/dev/ctl/IPConn"},
      {"URL base first", "/upnp/control", "http://192.0.2.7:49152", Location,
       "http://192.0.2.7:49152/upnp/control"},
      {"no usable base", "/ctl", "", "", "/ctl"},
      {"empty stays empty", "", "", Location, ""},
  };
  for (const ResolveCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(ResolveUPnPControlURL(Case.ControlURL, Case.URLBase, Case.Location), Case.Expected);
  }
}

// The action is the service type, a hash sign and the action name, the form a SOAPAction header
// carries; the request is checked only for the envelope and the action element in that namespace.
TEST(UPnPQuery, RequestNamesTheActionInTheServiceNamespace) {
  EXPECT_EQ(UPnPGetExternalIPAction(),
            "urn:schemas-upnp-org:service:WANIPConnection:1#GetExternalIPAddress");
  const std::string &Request = UPnPGetExternalIPRequest();
  EXPECT_NE(Request.find("<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\""),
            std::string::npos);
  EXPECT_NE(Request.find("<u:GetExternalIPAddress "
                         "xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">"),
            std::string::npos);
}

struct ReplyCase {
  const char *Name;
  std::string Reply;
  std::optional<std::string> Address;
};

TEST(UPnPQuery, ReadsNewExternalIPAddress) {
  // Head and Tail form the SOAP envelope, so the cases differ only in the body.
  const std::string Head = "<?xml version=\"1.0\"?><s:Envelope "
                           "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>";
  const std::string Tail = "</s:Body></s:Envelope>";
  // Only an unprefixed NewExternalIPAddress counts, and the first wins; an empty element gives an
  // empty address, while a fault, a prefixed name, plain text or an empty reply give none.
  const ReplyCase Cases[] = {
      {"usual reply",
       Head +
           "<u:GetExternalIPAddressResponse xmlns:u=\"urn:schemas-upnp-org:service:"
           "WANIPConnection:1\"><NewExternalIPAddress>203.0.113.9</NewExternalIPAddress>"
           "</u:GetExternalIPAddressResponse>" +
           Tail,
       "203.0.113.9"},
      {"first of two",
       Head +
           "<NewExternalIPAddress>203.0.113.1</NewExternalIPAddress>"
           "<NewExternalIPAddress>203.0.113.2</NewExternalIPAddress>" +
           Tail,
       "203.0.113.1"},
      {"empty element", Head + "<NewExternalIPAddress/>" + Tail, ""},
      {"prefixed name is another name",
       Head + "<u:NewExternalIPAddress>203.0.113.3</u:NewExternalIPAddress>" + Tail, std::nullopt},
      {"fault", Head + "<s:Fault><faultstring>UPnPError</faultstring></s:Fault>" + Tail,
       std::nullopt},
      {"not XML", "203.0.113.4", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const ReplyCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(FindNewExternalIPAddress(Case.Reply), Case.Address);
  }
}

} // namespace

#include "sources/UPnP.h"

#include "platform/AsciiText.h"
#include "settings/RegUnit.h"
#include "settings/Util.h"
#include "sources/HttpClient.h"
#include "sources/HttpTransfer.h"
#include "sources/IPUnit.h"
#include "sources/ServiceLookups.h"

#include <pugixml.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <functional>
#include <set>

namespace {

// The most bytes of a gateway's text (its description's URL, its service
// types) that the warning about a gateway without the service shows.
constexpr size_t MaxShownGatewayText = 1024;

// Collects the text of every text and CDATA node below an element. The
// walk is pugixml's own, without recursion, so deep nesting is harmless.
class TTextCollector : public pugi::xml_tree_walker {
public:
  std::string Text;
  bool for_each(pugi::xml_node &Node) override {
    if (Node.type() == pugi::node_pcdata || Node.type() == pugi::node_cdata)
      Text += Node.value();
    return true;
  }
};

// An element's text as a DOM gives it: all the text inside it, white space
// around it dropped.
std::string ElementText(pugi::xml_node Element) {
  TTextCollector Collector;
  Element.traverse(Collector);
  std::string &Text = Collector.Text;
  const auto Space = [](char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; };
  const auto First = std::find_if_not(Text.begin(), Text.end(), Space);
  const auto Last = std::find_if_not(Text.rbegin(), Text.rend(), Space).base();
  return First < Last ? std::string(First, Last) : std::string();
}

// Every element named Name, in document order. Names are compared as
// written, prefix included: no namespace processing.
void ForEachElement(pugi::xml_node Root, const char *Name,
                    const std::function<void(const pugi::xml_node &)> &Visit) {
  class TWalker : public pugi::xml_tree_walker {
  public:
    TWalker(const char *Name, const std::function<void(const pugi::xml_node &)> &Visit)
        : FName(Name), FVisit(Visit) {}
    bool for_each(pugi::xml_node &Node) override {
      if (Node.type() == pugi::node_element && FName == Node.name())
        FVisit(Node);
      return true;
    }

  private:
    std::string_view FName;
    const std::function<void(const pugi::xml_node &)> &FVisit;
  };
  TWalker Walker(Name, Visit);
  Root.traverse(Walker);
}

pugi::xml_node FirstElement(const pugi::xml_node &Root, const char *Name) {
  return Root.find_node([Name](const pugi::xml_node &Node) {
    return Node.type() == pugi::node_element && std::string_view(Node.name()) == Name;
  });
}

bool Parse(pugi::xml_document &Document, std::string_view Text) {
  return static_cast<bool>(Document.load_buffer(Text.data(), Text.size()));
}

// Base and Relative joined as a browser joins them; empty when Base does not
// read as a URL.
std::string JoinUrl(const std::string &Base, const std::string &Relative) {
  TCurlUrl Url = NewCurlUrl();
  if (curl_url_set(Url.get(), CURLUPART_URL, Base.c_str(), 0) != CURLUE_OK)
    return {};
  if (curl_url_set(Url.get(), CURLUPART_URL, Relative.c_str(), 0) != CURLUE_OK)
    return {};
  char *Joined = nullptr;
  if (curl_url_get(Url.get(), CURLUPART_URL, &Joined, 0) != CURLUE_OK)
    return {};
  std::string Result = Joined;
  curl_free(Joined);
  return Result;
}

// Whether a service type names a connection service: the name after
// ":service:" is WANIPConnection or WANPPPConnection (letter case ignored),
// whatever the version after it.
bool IsConnectionService(std::string_view Type) {
  static constexpr std::string_view Marker = ":service:";
  const auto Found = std::search(Type.begin(), Type.end(), Marker.begin(), Marker.end(),
                                 [](char X, char Y) { return UpperAscii(X) == UpperAscii(Y); });
  if (Found == Type.end())
    return false;
  std::string_view Name = Type.substr(static_cast<size_t>(Found - Type.begin()) + Marker.size());
  Name = Name.substr(0, Name.find(':'));
  return SameText(Name, "WANIPConnection") || SameText(Name, "WANPPPConnection");
}

} // namespace

const std::string &UPnPSearchDatagram() {
  static const std::string Datagram = "M-SEARCH * HTTP/1.1\r\n"
                                      "Host:239.255.255.250:1900\r\n"
                                      "ST:urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
                                      "Man:\"ssdp:discover\"\r\n"
                                      "MX:3\r\n"
                                      "\r\n";
  return Datagram;
}

std::optional<std::string> FindUPnPLocation(std::string_view Reply) {
  static constexpr std::string_view Name = "location:";
  const auto Found = std::search(Reply.begin(), Reply.end(), Name.begin(), Name.end(),
                                 [](char X, char Y) { return UpperAscii(X) == UpperAscii(Y); });
  if (Found == Reply.end())
    return std::nullopt;
  const std::string_view Rest =
      Reply.substr(static_cast<size_t>(Found - Reply.begin()) + Name.size());
  const size_t End = Rest.find("\r\n");
  if (End == std::string_view::npos)
    return std::nullopt;
  return Trim(Rest.substr(0, End));
}

std::optional<TUPnPControl> FindUPnPControl(std::string_view Description) {
  pugi::xml_document Document;
  if (!Parse(Document, Description))
    return std::nullopt;
  TUPnPControl Control;
  std::set<std::string> Seen;
  ForEachElement(Document, "serviceType", [&Control, &Seen](const pugi::xml_node &ServiceType) {
    std::string Type = ElementText(ServiceType);
    if (IsConnectionService(Type) && Seen.insert(Type).second)
      Control.ConnectionServices.push_back(Type);
    if (!SameText(Type, WANIPConnectionService))
      return;
    const pugi::xml_node ControlURL = ServiceType.parent().child("controlURL");
    if (!ControlURL)
      return;
    std::string Text = ElementText(ControlURL);
    if (!Text.empty())
      Control.ControlURL = std::move(Text);
  });
  if (const pugi::xml_node URLBase = FirstElement(Document, "URLBase"))
    Control.URLBase = ElementText(URLBase);
  return Control;
}

std::string ResolveUPnPControlURL(const std::string &ControlURL, const std::string &URLBase,
                                  const std::string &Location) {
  if (ControlURL.empty() || StartsWithText(ControlURL, "http://") ||
      StartsWithText(ControlURL, "https://"))
    return ControlURL;
  for (const std::string *Base : {&URLBase, &Location}) {
    if (Base->empty())
      continue;
    std::string Joined = JoinUrl(*Base, ControlURL);
    if (!Joined.empty())
      return Joined;
  }
  return ControlURL;
}

const std::string &UPnPGetExternalIPAction() {
  static const std::string Action = std::string(WANIPConnectionService) + "#GetExternalIPAddress";
  return Action;
}

const std::string &UPnPGetExternalIPRequest() {
  static const std::string Request =
      "<?xml version=\"1.0\"?>\r\n"
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
      "<s:Body>"
      "<u:GetExternalIPAddress xmlns:u=\"" +
      std::string(WANIPConnectionService) +
      "\"></u:GetExternalIPAddress>"
      "</s:Body>"
      "</s:Envelope>\r\n";
  return Request;
}

std::optional<std::string> FindNewExternalIPAddress(std::string_view Reply) {
  pugi::xml_document Document;
  if (!Parse(Document, Reply))
    return std::nullopt;
  const pugi::xml_node Element = FirstElement(Document, "NewExternalIPAddress");
  if (!Element)
    return std::nullopt;
  return ElementText(Element);
}

bool TBRVLookups::DiscoverUPnP(std::string &Location, std::string &ControlURL) {
  Location.clear();
  ControlURL.clear();
  bool Result = false;
  // Each search reads from a socket of its own, so that late answers to an
  // earlier search are never taken for the answer to this one.
  struct TCloseAfter {
    TUdpClient &Client;
    ~TCloseAfter() { Client.Close(); }
  } CloseAfter{IdUDPClient1};
  try {
    IdUDPClient1.Close();
    IdUDPClient1.SetBroadcastEnabled(true);
    IdUDPClient1.SetHost(UPnPSearchHost);
    IdUDPClient1.SetPort(UPnPSearchPort);
    IdUDPClient1.Send(UPnPSearchDatagram());
    const std::string Reply = IdUDPClient1.ReceiveString(UPnPReplyTimeoutMs);
    if (Reply.empty())
      return false;
    LogIt("DiscoverUPnP received: " + EscapeControls(Reply), DebugEventType);

    std::optional<std::string> Found = FindUPnPLocation(Reply);
    if (!Found)
      return false;
    Location = std::move(*Found);

    // The description comes over a client of its own: the module's client
    // keeps the cookies and credentials of the page lookups.
    THttpClient Fetch;
    Fetch.SetContentType("");
    Fetch.SetAccept("text/xml, */*");
    const std::string Description = Fetch.Get(Location);
    const std::optional<TUPnPControl> Control = FindUPnPControl(Description);
    if (Control && !Control->ControlURL.empty()) {
      ControlURL = ResolveUPnPControlURL(Control->ControlURL, Control->URLBase, Location);
      Result = true;
    } else if (Control) {
      // A gateway answered but offers nothing this lookup asks: say what it
      // offers, so that its owner can point WANIPConnection at it by hand.
      const std::vector<std::string> &Services = Control->ConnectionServices;
      const std::string Offered =
          Services.empty() ? "none" : fmt::format("{}", fmt::join(Services, ", "));
      LogIt(fmt::format("The UPnP gateway's description \"{}\" holds no service \"{}\" with a "
                        "control URL; the connection services it offers: {}.",
                        EscapeControls(Location, MaxShownGatewayText), WANIPConnectionService,
                        EscapeControls(Offered, MaxShownGatewayText)),
            EVENTLOG_WARNING_TYPE);
    }
  } catch (...) {
    // The discovery ends here and reports what it found so far.
  }
  return Result;
}

void TBRVLookups::GetUPnPAddress(bool &Failed, std::string &ErrorText) {
  ErrorText = "GetAnAddress error:  UPnP address.";
  FLastDocument.clear();
  Failed = false;
  try {
    if (RediscoverUPnP) {
      ErrorText = "GetAnAddress error:  running UPnP discovery.";
      std::string Location, ControlURL;
      const bool Found = DiscoverUPnP(Location, ControlURL);
      RouterURL = std::move(Location);
      WANIPConnection = std::move(ControlURL);
      if (!Found) {
        Failed = true;
        return;
      }
    }

    ErrorText = "GetAnAddress error:  getting UPnP address (SOAP).";
    Failed = true;
    if (UseFormAuth)
      FormAuth();
    HTTPReqResp1.SetURL(WANIPConnection.Get());
    HTTPReqResp1.SetUserName(RouterAccount.Get());
    HTTPReqResp1.SetPassword(RouterPassword.Get());
    HTTPReqResp1.SetUseUTF8InHeader(true);
    HTTPReqResp1.SetSoapAction(UPnPGetExternalIPAction());
    std::string Reply = HTTPReqResp1.Execute(UPnPGetExternalIPRequest());
    FLastDocument = std::move(Reply);
    LogIt("UPnP \"GetExternalIPAddress\" returned: " + EscapeControls(FLastDocument),
          DebugEventType);

    ErrorText = "GetAnAddress error:  getting UPnP address (parsing).";
    if (const std::optional<std::string> Text = FindNewExternalIPAddress(FLastDocument)) {
      FLastAddress = StrToIP(*Text);
      if (FLastAddress != 0) {
        Failed = false;
        ErrorText.clear();
      }
    }
  } catch (...) {
    // Failed and the error text name the step that went wrong.
  }
}

// UPnP: finding the Internet gateway on the local network and asking it for
// its public address. The steps that do no network work live here as plain
// functions; TBRVLookups::DiscoverUPnP and the UPnP branch of
// TBRVLookups::GetAnAddress (UPnP.cpp) put them together with the module's
// UDP client and SOAP transport.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The router definition whose lookup asks the gateway over UPnP.
inline constexpr int32_t UPnPRouterUID = 16;

// Where the search goes: the limited broadcast address, SSDP's port.
inline constexpr const char *UPnPSearchHost = "255.255.255.255";
inline constexpr unsigned short UPnPSearchPort = 1900;
// How long the search waits for the first answer.
inline constexpr int UPnPReplyTimeoutMs = 3000;

// The service whose control URL the discovery looks for.
inline constexpr std::string_view WANIPConnectionService =
    "urn:schemas-upnp-org:service:WANIPConnection:1";

// The SSDP search for an Internet gateway device: six CR LF ended lines, the
// last one empty, no blank after any colon.
const std::string &UPnPSearchDatagram();

// The location named by an SSDP reply: the text after the first "location:"
// (letter case ignored) up to the next CR LF, blanks and control characters
// trimmed from both ends. None when the reply has no "location:" or no CR LF
// after it.
std::optional<std::string> FindUPnPLocation(std::string_view Reply);

// What a device description says about the WANIPConnection:1 service.
struct TUPnPControl {
  std::string ControlURL; // as the description writes it; empty when none
  std::string URLBase;    // the description's URLBase, empty when it has none
  // The connection service types that the description names (WANIPConnection
  // or WANPPPConnection, any version), each once, in document order: what a
  // gateway without a usable WANIPConnection:1 offers instead.
  std::vector<std::string> ConnectionServices;
};

// Searches a device description: of the service entries whose serviceType
// is WANIPConnection:1 (letter case ignored) and that have a non-empty
// controlURL, the last one in document order gives the control URL. None
// when Description is not well-formed XML.
std::optional<TUPnPControl> FindUPnPControl(std::string_view Description);

// ControlURL made absolute: an http or https URL stays as it is; anything
// else is taken relative to URLBase when that is not empty, else to
// Location (the URL the description came from). Unchanged when no base
// reads as a URL.
std::string ResolveUPnPControlURL(const std::string &ControlURL, const std::string &URLBase,
                                  const std::string &Location);

// The GetExternalIPAddress action: its SOAPAction (without the quotes) and
// its request envelope.
const std::string &UPnPGetExternalIPAction();
const std::string &UPnPGetExternalIPRequest();

// The text of the first element named NewExternalIPAddress of a SOAP reply
// (white space around it dropped). None when the reply is not well-formed
// XML or holds no such element.
std::optional<std::string> FindNewExternalIPAddress(std::string_view Reply);

// TUPnPGateway: a fake UPnP Internet gateway for tests
// (tests/peers/upnp_gateway.py on Debian's python3), started inside a
// network namespace of the test's own. It answers SSDP searches on UDP port
// 1900 with the configured datagrams, serves the device description and the
// SOAP replies over HTTP on a free port of Host, records everything it gets,
// and is stopped by its process id when the object goes.
//
// In the configured texts @HOST@ stands for Host, @PORT@ for the HTTP port
// and @SEARCH@ for the number of the search being answered (from 1).
#pragma once

#include "support/HttpPeer.h" // THeaderList
#include "support/NetNs.h"
#include "support/PeerProcess.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TGatewayRoute {
  std::string Path{};
  std::string Body{};
  int Status = 200;
  std::string ContentType = "text/xml";
  std::string Method{};   // empty: any
  bool NeedsAuth = false; // basic authentication with User and Password, else 401
  std::string User{};
  std::string Password{};
};

struct TGatewaySetup {
  std::vector<std::string> SsdpReplies{}; // sent back to each search, in order
  std::vector<TGatewayRoute> Routes{};
};

// One thing the gateway received.
struct TGatewayEvent {
  std::string Kind; // "ssdp" or "http"
  // ssdp: the datagram, its sender and the address it was sent to.
  std::string Data;
  std::string Source;
  std::string Destination;
  // http: the request.
  std::string Method;
  std::string Target;
  std::string Path;
  THeaderList Headers;
  std::string Body;

  // The first header of that name (case ignored); empty when absent.
  std::string Header(std::string_view Name) const;
  bool HasHeader(std::string_view Name) const;
};

class TUPnPGateway {
public:
  // Starts the gateway inside Ns, its HTTP server on Host (an address of a
  // card in Ns). Raises std::runtime_error when it does not come up.
  TUPnPGateway(const TNetNs &Ns, const std::string &Host, const TGatewaySetup &Setup);
  TUPnPGateway(const TUPnPGateway &) = delete;
  TUPnPGateway &operator=(const TUPnPGateway &) = delete;
  ~TUPnPGateway();

  uint16_t Port() const { return FPeer.Port; }
  // "http://<Host>:<port>" + Path.
  std::string Url(std::string_view Path) const;
  // Everything received so far, oldest first; Kind selects one kind.
  std::vector<TGatewayEvent> Events(std::string_view Kind = {}) const;

private:
  TPeerFolder FFolder{"brv-upnpgw"}; // setup, event log, stderr
  std::string FHost;
  TPortPeer FPeer;
};

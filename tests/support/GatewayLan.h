// A home network of a test's own for UPnP: two network namespaces joined by a
// veth pair. The calling thread works in the client's namespace (192.0.2.2,
// default route via the gateway), and so do the threads and processes it
// starts meanwhile; a fake gateway runs in the other (192.0.2.1). The search
// broadcast never leaves them.
#pragma once

#include "support/NetNs.h"
#include "support/UPnPGateway.h"

#include <memory>
#include <optional>
#include <string>

class TGatewayLan {
public:
  static constexpr const char *GatewayHost = "192.0.2.1";

  // Builds the network and moves the calling thread into the client's
  // namespace. Throws TNetNsUnavailable where namespaces cannot be made.
  TGatewayLan();
  // Stops the gateway, then brings the calling thread back and removes both
  // namespaces.
  ~TGatewayLan();
  TGatewayLan(const TGatewayLan &) = delete;
  TGatewayLan &operator=(const TGatewayLan &) = delete;

  // (Re)starts the gateway with Setup.
  TUPnPGateway &StartGateway(const TGatewaySetup &Setup);
  // A configured text as the running gateway sends it to the first search.
  std::string Filled(std::string Text) const;

private:
  std::unique_ptr<TNetNs> FClient;
  std::unique_ptr<TNetNs> FGatewayNs;
  std::optional<TNetNs::TInside> FInside;
  std::optional<TUPnPGateway> FGateway;
};

/*
 * Builds two namespaces joined by a veth pair, gives each end an address, routes the client's
 * traffic via the gateway and only then moves the calling thread into the client namespace.
 */
#include "support/GatewayLan.h"

#include <utility>

TGatewayLan::TGatewayLan()
    : FClient(std::make_unique<TNetNs>()), FGatewayNs(std::make_unique<TNetNs>()) {
  const std::string Gateway = GatewayHost;
  FClient->AddVeth("brvlan0", "brvwan0", FGatewayNs.get());
  FClient->AddAddress("brvlan0", "192.0.2.2/24");
  FGatewayNs->AddAddress("brvwan0", Gateway + "/24");
  FClient->Ip({"route", "add", "default", "via", Gateway});
  FInside.emplace(FClient->Enter());
}

// Reverse order of building: the gateway stops before its namespace goes, and the thread leaves
// the client namespace before that one is removed.
TGatewayLan::~TGatewayLan() {
  FGateway.reset();
  FInside.reset();
  FGatewayNs.reset();
  FClient.reset();
}

TUPnPGateway &TGatewayLan::StartGateway(const TGatewaySetup &Setup) {
  FGateway.reset();
  FGateway.emplace(*FGatewayNs, GatewayHost, Setup);
  return *FGateway;
}

std::string TGatewayLan::Filled(std::string Text) const {
  const std::pair<std::string, std::string> Values[] = {
      {"@HOST@", GatewayHost}, {"@PORT@", std::to_string(FGateway->Port())}, {"@SEARCH@", "1"}};
  for (const auto &[Key, Value] : Values)
    for (size_t At = Text.find(Key); At != std::string::npos; At = Text.find(Key, At))
      Text.replace(At, Key.size(), Value);
  return Text;
}

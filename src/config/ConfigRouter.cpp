// The Router and External pages' handlers: which router controls show, the
// definition's defaults, the live tests and UPnP discovery, and the
// dynamic-DNS wizard of the HTTP page.
#include "config/ConfigForm.h"

void TBRVConfig::cbRouterTypeChange() {}

void TBRVConfig::cbFormAuthClick() {}

void TBRVConfig::btnRouterDefaultsClick() {}

void TBRVConfig::btnRouterTestClick() {}

void TBRVConfig::btnTestFileClick() {}

void TBRVConfig::TestRouter(const std::string &) {}

void TBRVConfig::btnClearTestClick() {}

void TBRVConfig::btnDiscoverClick() {}

void TBRVConfig::btnExternalTestClick() {}

void TBRVConfig::btnDynDNSClick() {}

// A fixture for the address lookups: a registry file of the test's own
// (BRV_REGISTRY) whose log settings send every line, debug included, to a
// log file in the test's folder and nothing to the event log; the settings
// loaded from it; the router definitions built; a fresh service module.
#pragma once

#include "settings/RegUnit.h"
#include "settings/Routers.h"
#include "sources/ServiceLookups.h"

#include "support/LogEntries.h"
#include "support/TestRegistry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class TLookupTest : public ::testing::Test, protected TLoggedRegistry {
protected:
  void SetUp() override {
    InitRouters();
    LoadSettings();
    Service = std::make_unique<TBRVLookups>();
  }

  std::unique_ptr<TBRVLookups> Service;
};

constexpr uint32_t LookupFailed = 0xFFFFFFFFu;

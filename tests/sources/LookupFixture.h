// A fixture for the address lookups: a registry file of the test's own
// (BRV_REGISTRY) whose log settings send every line, debug included, to a
// log file in the test's folder and nothing to the event log; the settings
// loaded from it; the router definitions built; a fresh service module.
#pragma once

#include "service/ServiceForm.h"
#include "settings/RegUnit.h"
#include "sources/Routers.h"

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
    Service = std::make_unique<TBRVService>();
  }

  std::unique_ptr<TBRVService> Service;
};

constexpr uint32_t LookupFailed = 0xFFFFFFFFu;

// A registry file of the test's own (BRV_REGISTRY), the router definitions
// built, and every setting at its default before and after each test.
#pragma once

#include "platform/Registry.h"
#include "settings/RegUnit.h"
#include "settings/Routers.h"

#include "support/ScopedEnv.h"
#include "support/TestRegistry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

class TSettingsTest : public ::testing::Test, protected TRegistryFile {
protected:
  void SetUp() override {
    InitRouters();
    ShowDefaults = false;
    SetDefaults();
  }
  void TearDown() override {
    ShowDefaults = false;
    SetDefaults();
  }

  // Stores one value of any type under the settings key.
  static void Put(const std::string &Name, DWORD Type, const std::string &Bytes,
                  const char *Key = "SOFTWARE\\Tamsorin\\Brisvane") {
    HKEY Handle = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, Key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                             &Handle, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueEx(Handle, Name.c_str(), 0, Type,
                            reinterpret_cast<const BYTE *>(Bytes.data()),
                            static_cast<DWORD>(Bytes.size())),
              ERROR_SUCCESS);
    RegCloseKey(Handle);
  }
  static void PutDword(const std::string &Name, int32_t Value) {
    Put(Name, REG_DWORD, std::string(reinterpret_cast<const char *>(&Value), 4));
  }
  static void PutText(const std::string &Name, const std::string &Value, DWORD Type = REG_SZ) {
    Put(Name, Type, Value + '\0');
  }

  TScopedEnv EventLog{"BRV_EVENTLOG_SOCKET", Dir.File("no-eventlog")};
};

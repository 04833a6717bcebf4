// A fixture for the address lookups: a registry file of the test's own
// (BRV_REGISTRY) whose log settings send every line, debug included, to a
// log file in the test's folder and nothing to the event log; the settings
// loaded from it; the router definitions built; a fresh service module.
#pragma once

#include "service/ServiceForm.h"
#include "settings/RegUnit.h"
#include "sources/Routers.h"

#include "support/LogFile.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

class TLookupTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::ofstream(Dir.File("registry.reg"), std::ios::binary)
        << "Windows Registry Editor Version 5.00\r\n\r\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tamsorin\\Brisvane]\r\n"
           "\"LogToFile\"=dword:00000000\r\n"
           "\"LogToEvent\"=dword:00000004\r\n"
           "\"LogFileName\"=\""
        << LogFileName() << "\"\r\n\r\n";
    InitRouters();
    LoadSettings();
    Service = std::make_unique<TBRVService>();
  }

  std::string LogFileName() const { return Dir.File("brv.log"); }
  std::vector<TLogEntry> Log() const { return ReadLogEntries(LogFileName()); }

  TTempDir Dir;
  TScopedEnv Registry{"BRV_REGISTRY", Dir.File("registry.reg")};
  TScopedEnv EventLog{"BRV_EVENTLOG_SOCKET", Dir.File("eventlog")};
  std::unique_ptr<TBRVService> Service;
};

// Debug and other entries, as the tests write what they expect.
inline TLogEntry Debug(std::string Message) {
  return {0, std::move(Message)};
}
inline TLogEntry Info(std::string Message) {
  return {1, std::move(Message)};
}
inline TLogEntry Error(std::string Message) {
  return {3, std::move(Message)};
}

constexpr uint32_t LookupFailed = 0xFFFFFFFFu;

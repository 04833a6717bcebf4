// A fixture for the notification actions on their own: the settings at their
// defaults, a registry file, a temporary folder (TMPDIR) and a log file of
// the test's own (every level goes to the file, nothing to the event log),
// and a service module in place.
#pragma once

#include "notify/ServiceNotify.h"
#include "settings/RegUnit.h"

#include "support/LogFile.h"
#include "support/NotifyModule.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

// The names of the files "BRV..." in Folder: temporary files of this program.
inline std::vector<std::string> BrvTempFiles(const std::string &Folder) {
  std::vector<std::string> Names;
  for (const auto &Entry : std::filesystem::directory_iterator(Folder)) {
    const std::string Name = Entry.path().filename().string();
    if (Name.rfind("BRV", 0) == 0)
      Names.push_back(Name);
  }
  return Names;
}

class TActionTest : public ::testing::Test {
protected:
  TActionTest() {
    // Peers started during the test make their folders in TMPDIR; dovecot's
    // unprivileged processes must be able to reach them.
    std::filesystem::permissions(Dir.Path(), std::filesystem::perms(0755));
    std::filesystem::create_directory(TempFolder());
  }

  void SetUp() override { ResetSettings(); }

  // Every setting to its default, but the log goes to the test's file.
  void ResetSettings() {
    SetDefaults();
    LogToFile = 0;
    LogToEvent = LogLevelNone;
    LogFileName = Dir.File("brv.log");
  }

  std::vector<TLogEntry> Log() const { return ReadLogEntries(Dir.File("brv.log")); }

  // The folder that TMPDIR names during the test.
  std::string TempFolder() const { return Dir.File("tmp"); }
  // The temporary files of this program left in that folder.
  std::vector<std::string> LeftTempFiles() const { return BrvTempFiles(TempFolder()); }

  TTempDir Dir;
  TScopedEnv RegistryFile{"BRV_REGISTRY", Dir.File("registry.reg")};
  TScopedEnv EventLogSocket{"BRV_EVENTLOG_SOCKET", Dir.File("eventlog")};
  TScopedEnv Temp{"TMPDIR", Dir.File("tmp")};
  TNotifyModule Module;
  TBRVNotify &Service = Module.Service();
};

inline TLogEntry DebugLine(std::string Message) {
  return {0, std::move(Message)};
}
inline TLogEntry WarningLine(std::string Message) {
  return {2, std::move(Message)};
}
inline TLogEntry ErrorLine(std::string Message) {
  return {3, std::move(Message)};
}

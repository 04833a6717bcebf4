/*
 * Helpers over test registry files: listing value names, and the log settings TLoggedRegistry
 * writes when it is built.
 */
#include "support/TestRegistry.h"

#include "settings/RegUnit.h"

#include <gtest/gtest.h>

#include <stdexcept>

std::vector<std::string> TRegistryFile::EnumValueNames(HKEY Key) {
  std::vector<std::string> Names;
  char Name[256];
  for (DWORD I = 0;; ++I) {
    // Reset on each pass because RegEnumValue takes the buffer size in and gives back the name
    // length.
    DWORD Size = sizeof Name;
    LONG R = RegEnumValue(Key, I, Name, &Size, nullptr, nullptr, nullptr, nullptr);
    if (R == ERROR_NO_MORE_ITEMS)
      break;
    // Records a failure but goes on, so the names read so far are still returned.
    EXPECT_EQ(R, ERROR_SUCCESS);
    if (R != ERROR_SUCCESS)
      break;
    Names.emplace_back(Name, Size);
  }
  return Names;
}

TLoggedRegistry::TLoggedRegistry() {
  TRegistry Registry;
  if (!Registry.OpenKey(SettingsKey, true))
    throw std::runtime_error("cannot create the settings key in " + StoreName());
  Registry.WriteInteger("LogToFile", 0);
  Registry.WriteInteger("LogToEvent", 4);
  Registry.WriteString("LogFileName", LogFileName());
}

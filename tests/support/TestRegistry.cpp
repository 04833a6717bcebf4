#include "support/TestRegistry.h"

#include "platform/Registry.h"
#include "settings/RegUnit.h"

#include <stdexcept>

TLoggedRegistry::TLoggedRegistry() {
  TRegistry Registry;
  if (!Registry.OpenKey(SettingsKey, true))
    throw std::runtime_error("cannot create the settings key in " + StoreName());
  Registry.WriteInteger("LogToFile", 0);
  Registry.WriteInteger("LogToEvent", 4);
  Registry.WriteString("LogFileName", LogFileName());
}

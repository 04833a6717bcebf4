// Registry files of a test's own.
#pragma once

#include "platform/Registry.h"
#include "support/LogFile.h"
#include "support/PeerProcess.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <string>
#include <vector>

// BRV_REGISTRY names registry.reg in a temporary folder for the object's
// life; the file itself is made by the first write.
class TRegistryFile {
public:
  std::string StoreName() const { return Dir.File("registry.reg"); }
  // The file's text; empty while there is no file.
  std::string StoreText() const { return ReadWholeFile(StoreName()); }
  void WriteStore(const std::string &Text) const { WriteWholeFile(StoreName(), Text); }

  // The value names of an open key in enumeration order (RegEnumValue); a
  // failure other than the end of the list fails the test.
  static std::vector<std::string> EnumValueNames(HKEY Key);
  // Sets a REG_DWORD value through the registry calls; what they return.
  static LONG SetDword(HKEY Key, const std::string &Name, DWORD Value) {
    return RegSetValueEx(Key, Name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&Value),
                         4);
  }

  TTempDir Dir;

private:
  TScopedEnv FRegistry{"BRV_REGISTRY", StoreName()};
};

// A registry file of the test's own whose log settings send every line,
// debug included, to brv.log in its folder and none to the event log, whose
// socket is looked for in that folder too.
class TLoggedRegistry : public TRegistryFile {
public:
  TLoggedRegistry();

  std::string LogFileName() const { return Dir.File("brv.log"); }
  std::vector<TLogEntry> Log() const { return ReadLogEntries(LogFileName()); }

private:
  TScopedEnv FEventLog{"BRV_EVENTLOG_SOCKET", Dir.File("eventlog")};
};

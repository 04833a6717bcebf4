// A fixture for the check and its records: the test runs inside a network
// namespace of its own (so its cards are real and its own), with a registry
// file of its own (BRV_REGISTRY) whose log settings send every line, debug
// included, to a log file in the test's folder and nothing to the event log,
// with the router definitions built and a service module in place.
#pragma once

#include "notify/Records.h"
#include "notify/ServiceNotify.h"
#include "platform/Registry.h"
#include "settings/RegUnit.h"
#include "settings/Routers.h"
#include "sources/IPUnit.h"

#include "support/LogEntries.h"
#include "support/NetNs.h"
#include "support/NotifyModule.h"
#include "support/TestRegistry.h"

#include <gtest/gtest.h>
#include <net/if.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The values of a records subkey in registry order: name and REG_DWORD data.
using TRegList = std::vector<std::pair<std::string, int32_t>>;

// The address value of a dotted text (first octet in the lowest byte), as a
// registry DWORD holds it.
inline int32_t Addr(const std::string &Dotted) {
  return static_cast<int32_t>(StrToIP(Dotted));
}

// Writing and reading the registry file of the running test.
inline void SetInt(const std::string &Name, int32_t Value) {
  TRegistry Registry;
  ASSERT_TRUE(Registry.OpenKey(SettingsKey, true));
  Registry.WriteInteger(Name, Value);
}
inline void SetString(const std::string &Name, const std::string &Value) {
  TRegistry Registry;
  ASSERT_TRUE(Registry.OpenKey(SettingsKey, true));
  Registry.WriteString(Name, Value);
}
// Replaces a records subkey (MonitorIPsKey or SavedIPsKey) with Values.
inline void SetList(const char *Key, const TRegList &Values) {
  TRegistry Registry;
  Registry.DeleteKey(Key);
  ASSERT_TRUE(Registry.OpenKey(Key, true));
  for (const auto &[Name, Data] : Values)
    Registry.WriteInteger(Name, Data);
}
// A records subkey as the registry holds it; nothing when it is missing.
inline std::optional<TRegList> GetList(const char *Key) {
  TRegistry Registry;
  if (!Registry.OpenKey(Key, false))
    return std::nullopt;
  std::vector<std::string> Names;
  Registry.GetValueNames(Names);
  TRegList Values;
  for (const auto &Name : Names)
    Values.emplace_back(Name, Registry.ReadInteger(Name));
  return Values;
}

// A registry file and a log file in a folder of the test's own; every log
// line, debug included, goes to the file and none to the event log.
struct TTestRegistry : TLoggedRegistry {
  // Mail is on by default; every test chooses its actions itself.
  TTestRegistry() { SetInt("DoMail", 0); }
};

class TCheckTest : public TNetNsTest {
protected:
  void SetUp() override {
    TNetNsTest::SetUp();
    if (IsSkipped())
      return;
    InitRouters();
    Module.emplace();
  }

  void TearDown() override {
    Module.reset();
    TNetNsTest::TearDown();
  }

  // A card of the test's namespace (a veth whose far end lies in another
  // namespace, so it brings no card of its own here), shown under Alias.
  void AddCard(const std::string &Card, const std::string &Alias) {
    if (!FFar)
      FFar = std::make_unique<TNetNs>();
    Ns().AddVeth(Card, Card + "f", FFar.get());
    Ns().Ip({"link", "set", Card, "alias", Alias});
  }
  // The card index (address index) of a card of the namespace.
  static int32_t CardIndex(const std::string &Card) {
    return FriendlyIfIndex(::if_nametoindex(Card.c_str()));
  }

  TTestRegistry Reg;
  const TTempDir &Dir = Reg.Dir;
  std::optional<TNotifyModule> Module;

private:
  std::unique_ptr<TNetNs> FFar;
};

inline std::string Name(int32_t Index) {
  return std::to_string(Index);
}

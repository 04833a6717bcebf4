// The watched and notified records against a real registry file.
#include "CheckFixture.h"

#include "support/FileSizeLimit.h"
#include "support/OtherUser.h"

#include <atomic>
#include <sys/stat.h>
#include <thread>

namespace {

using TEntries = std::vector<std::pair<int32_t, uint32_t>>;

TEntries EntriesOf(const TSavedIPsSnapshot &List) {
  TEntries Entries;
  for (const TSavedIP &Entry : *List)
    Entries.emplace_back(Entry.Index, Entry.Address);
  return Entries;
}

// Writes a whole registry file: the log settings of TTestRegistry, Settings
// (lines under the settings key) and, when given, a records subkey.
void WriteRegistry(const TTestRegistry &Reg, const std::string &Settings, const char *SubKey,
                   const std::string &SubKeyLines) {
  std::string Text = "Windows Registry Editor Version 5.00\r\n\r\n"
                     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tamsorin\\Brisvane]\r\n"
                     "\"LogToFile\"=dword:00000004\r\n"
                     "\"LogToEvent\"=dword:00000004\r\n" +
                     Settings + "\r\n";
  if (SubKey != nullptr)
    Text += "[HKEY_LOCAL_MACHINE" + std::string(SubKey) + "]\r\n" + SubKeyLines + "\r\n";
  Reg.WriteStore(Text);
}

struct TLoadCase {
  const char *Name;
  bool SubKey;
  const char *Lines;
  TEntries Expected;
};

// Both lists load by the same rules, each from its own subkey.
TEST(Records, LoadEveryValueInRegistryOrder) {
  const TLoadCase Cases[] = {
      {"no subkey", false, "", {}},
      {"empty subkey", true, "", {}},
      {"in order",
       true,
       "\"5\"=dword:0b0200c0\r\n\"-1\"=dword:ffffffff\r\n\"-2\"=dword:00000000\r\n"
       "\"3\"=dword:00000001\r\n",
       {{5, 0x0B0200C0u}, {-1, 0xFFFFFFFFu}, {-2, 0}, {3, 1}}},
      {"name not a number",
       true,
       "\"card\"=dword:00000005\r\n\"7\"=dword:00000009\r\n",
       {{0, 0}, {7, 9}}},
      {"name not in decimal form", true, "\"03\"=dword:00000001\r\n", {{3, 0}}},
      {"name out of range", true, "\"2147483648\"=dword:00000001\r\n", {{0, 0}}},
      {"data not a number",
       true,
       "\"8\"=\"192.0.2.1\"\r\n\"9\"=dword:00000002\r\n",
       {{8, 0}, {9, 2}}},
  };
  for (const auto &C : Cases) {
    for (const char *Key : {MonitorIPsKey, SavedIPsKey}) {
      TTestRegistry Reg;
      WriteRegistry(Reg, "", C.SubKey ? Key : nullptr, C.Lines);
      LoadMonitorIPs();
      LoadSavedIPs();
      const bool Monitor = Key == MonitorIPsKey;
      EXPECT_EQ(EntriesOf(Monitor ? MonitorIPs() : SavedIPs()), C.Expected) << C.Name << " " << Key;
      EXPECT_EQ(EntriesOf(Monitor ? SavedIPs() : MonitorIPs()), TEntries{}) << C.Name << " " << Key;
    }
  }
}

struct TWatchCase {
  const char *Name;
  const char *Settings;
  bool SubKey;
  const char *Lines;
  std::vector<std::pair<int32_t, bool>> Expected;
};

TEST(Records, MonitorItWatchesCardsByFlagAndRouterAndExternalBySettings) {
  const char *Linksys = "\"RouterType\"=\"Linksys\"\r\n";
  const TWatchCase Cases[] = {
      {"defaults, no subkey", "", false, "", {{0, true}, {3, true}, {-1, false}, {-2, false}}},
      {"router chosen, external on",
       "\"RouterType\"=\"Linksys\"\r\n\"DoExternal\"=dword:00000001\r\n",
       false,
       "",
       {{-1, true}, {-2, true}}},
      {"flags",
       Linksys,
       true,
       "\"3\"=dword:00000001\r\n\"4\"=dword:00000000\r\n\"5\"=dword:00000002\r\n"
       "\"-1\"=dword:00000000\r\n\"-2\"=dword:00000001\r\n",
       {{3, true}, {4, false}, {5, false}, {6, true}, {-1, true}, {-2, false}}},
      // The first entry with an index decides: a name that does not read
      // gives an entry for card 0 with the flag 0, ahead of the value "0".
      {"first entry decides",
       "",
       true,
       "\"card\"=dword:00000001\r\n\"0\"=dword:00000001\r\n",
       {{0, false}, {1, true}}},
  };
  for (const auto &C : Cases) {
    TTestRegistry Reg;
    InitRouters();
    WriteRegistry(Reg, C.Settings, C.SubKey ? MonitorIPsKey : nullptr, C.Lines);
    LoadSettings();
    LoadMonitorIPs();
    for (const auto &[Index, Watched] : C.Expected)
      EXPECT_EQ(MonitorIt(Index), Watched) << C.Name << ": " << Index;
  }
}

TEST(Records, FirstEntryOfAnIndexDecidesInMemoryToo) {
  auto Entry = [](int32_t Index, uint32_t Flag) {
    TSavedIP Result;
    Result.Index = Index;
    Result.Address = Flag;
    return Result;
  };
  SetMonitorIPs({Entry(3, 0), Entry(3, 1), Entry(4, 1)});
  EXPECT_FALSE(MonitorIt(3));
  EXPECT_TRUE(MonitorIt(4));
  SetMonitorIPs({});
}

TEST(Records, SaveMonitorIPsRewritesTheSubkeyFromTheList) {
  TTestRegistry Reg;
  SetList(MonitorIPsKey, {{"7", 1}});
  auto Entry = [](int32_t Index, uint32_t Flag) {
    TSavedIP E;
    E.Index = Index;
    E.Address = Flag;
    return E;
  };
  SetMonitorIPs({Entry(3, 1), Entry(-1, 0), Entry(3, 0), Entry(-2, 2)});
  SaveMonitorIPs();
  // The later entry of an index wins; only 1 watches.
  EXPECT_EQ(GetList(MonitorIPsKey), (TRegList{{"3", 0}, {"-1", 0}, {"-2", 0}}));

  SetMonitorIPs({});
  SaveMonitorIPs();
  EXPECT_EQ(GetList(MonitorIPsKey), TRegList{});
}

TEST(Records, DeleteSavedIPsRemovesTheSubkeyAndIsQuietWithoutOne) {
  TTestRegistry Reg;
  SetList(SavedIPsKey, {{"3", 5}, {"-1", -1}});
  SetList(MonitorIPsKey, {{"3", 1}});
  DeleteSavedIPs();
  EXPECT_EQ(GetList(SavedIPsKey), std::nullopt);
  EXPECT_EQ(GetList(MonitorIPsKey), (TRegList{{"3", 1}}));
  DeleteSavedIPs();
  EXPECT_EQ(GetList(SavedIPsKey), std::nullopt);
}

// The window's save into a folder that the user cannot write, before the
// subkey MonitorIPs exists: it fails at its first change, whether that sets
// a flag or removes one, with the folder named and the system's reason.
TEST(Records, SaveThatCannotMakeTheSubkeyNamesTheFolder) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to act as another user";
  TTestRegistry Reg;
  ASSERT_EQ(chmod(Reg.StoreName().c_str(), 0644), 0);
  ASSERT_EQ(chmod(Reg.Dir.Path().c_str(), 0755), 0);
  const struct {
    std::vector<std::string> Settings;
    std::vector<TWatchFlagChange> Flags;
    const char *Named;
  } Cases[] = {{{}, {{7, 1}}, "7"}, {{"DoMail"}, {{-1, std::nullopt}, {7, 1}}, "-1"}};
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Named);
    const std::string Expected = std::string("Failed to set data for '") + C.Named +
                                 "': cannot write the registry file's folder " + Reg.Dir.Path() +
                                 ": Permission denied";
    EXPECT_EQ(brvtest::InChild([&] {
                if (!brvtest::BecomeOtherUser())
                  return 3;
                try {
                  SaveSettingsAndMonitorIPs(C.Settings, C.Flags);
                  return 2;
                } catch (const ERegistryException &E) {
                  return E.what() == Expected ? 0 : 1;
                }
              }),
              0);
  }
}

// A reader on another thread sees a whole list, never one half reloaded.
TEST(Records, ReaderOnAnotherThreadSeesWholeLists) {
  TTestRegistry RegA, RegB;
  TEntries A, B;
  std::string LinesA, LinesB;
  for (int32_t I = 0; I < 40; ++I) {
    A.emplace_back(I, 1);
    B.emplace_back(100 + I, 0);
    LinesA += "\"" + std::to_string(I) + "\"=dword:00000001\r\n";
    LinesB += "\"" + std::to_string(100 + I) + "\"=dword:00000000\r\n";
  }
  WriteRegistry(RegA, "", MonitorIPsKey, LinesA);
  WriteRegistry(RegB, "", MonitorIPsKey, LinesB);
  SetMonitorIPs({});

  std::atomic<bool> Done = false;
  std::atomic<int> Torn = 0, Seen = 0;
  std::thread Reader([&] {
    while (!Done) {
      TEntries Got = EntriesOf(MonitorIPs());
      if (!Got.empty() && Got != A && Got != B)
        ++Torn;
      ++Seen;
    }
  });
  // At least 100 rounds, and more (a bounded number) until the reader has
  // looked a few times: loads from the cache are quick enough to end before
  // the reader's thread first runs.
  for (int Round = 0; Round < 100 || (Seen < 10 && Round < 100000); ++Round) {
    {
      TScopedEnv File("BRV_REGISTRY", RegA.Dir.File("registry.reg"));
      LoadMonitorIPs();
    }
    TScopedEnv File("BRV_REGISTRY", RegB.Dir.File("registry.reg"));
    LoadMonitorIPs();
  }
  Done = true;
  Reader.join();
  EXPECT_EQ(Torn, 0);
  EXPECT_GT(Seen, 0);
  EXPECT_EQ(EntriesOf(MonitorIPs()), B);
}

class SaveSavedIPsTest : public TCheckTest {};

// Each save replaces the subkey: one value per watched current source, in
// the order of the current list.
TEST_F(SaveSavedIPsTest, WritesEveryWatchedCurrentSource) {
  AddCard("brv0", "LAN");
  AddCard("brv1", "Spare");
  AddCard("brv2", "WAN");
  Ns().AddAddress("brv0", "192.0.2.10/24");
  Ns().AddAddress("brv2", "198.51.100.7/24");
  const std::string Lan = Name(CardIndex("brv0")), Wan = Name(CardIndex("brv2"));
  SetInt("DoExternal", 1);
  SetList(MonitorIPsKey, {{Name(CardIndex("brv1")), 0}});
  SetList(SavedIPsKey, {{"4000", 5}});
  LoadSettings();
  LoadMonitorIPs();
  GetCurrentIPs(true); // the external entry comes with the address 0

  SaveSavedIPs(true);
  EXPECT_EQ(GetList(SavedIPsKey), (TRegList{{Lan, -1}, {Wan, -1}, {"-2", -1}}));

  SaveSavedIPs(false);
  EXPECT_EQ(GetList(SavedIPsKey),
            (TRegList{{Lan, Addr("192.0.2.10")}, {Wan, Addr("198.51.100.7")}, {"-2", 0}}));
}

// A save whose file cannot be written (here the file size limit makes the
// write of the new file fail, also for root) raises instead of passing
// silently; the file stays as it was.
TEST_F(SaveSavedIPsTest, SavesThatCannotReachTheFileRaise) {
  AddCard("brv0", "LAN");
  const std::string Lan = Name(CardIndex("brv0"));
  SetList(MonitorIPsKey, {{"-1", 1}});
  SetList(SavedIPsKey, {{"4000", 5}});
  LoadSettings();
  LoadMonitorIPs();
  GetCurrentIPs(true);
  TSavedIP Watched;
  Watched.Index = 7;
  Watched.Address = 1;
  SetMonitorIPs({Watched});
  const std::string SavedPath = "SOFTWARE\\Tamsorin\\Brisvane\\SavedIPs";
  const struct {
    const char *What;
    void (*Save)();
    std::string Named; // what the message names
  } Cases[] = {
      {"SaveSavedIPs", [] { SaveSavedIPs(false); }, Lan},
      {"SaveMonitorIPs", SaveMonitorIPs, "7"},
      // The settings and the flags go in one replace: neither is written.
      {"SaveSettingsAndMonitorIPs",
       [] {
         SaveSettingsAndMonitorIPs({"Mail_Server", "DoMail"}, {{7, 1}});
       },
       "DoMail"},
      {"SaveSettingsAndMonitorIPs, flags only",
       [] {
         SaveSettingsAndMonitorIPs({}, {{7, 1}});
       },
       "7"},
      {"DeleteSavedIPs", DeleteSavedIPs, SavedPath},
  };
  const std::string Before = Reg.StoreText();
  const std::string TooLarge =
      "cannot write the registry file " + Reg.StoreName() + ": File too large";
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.What);
    EXPECT_EQ(RaisedWithinFileSize<ERegistryException>(16, C.Save),
              "Failed to set data for '" + C.Named + "': " + TooLarge);
    EXPECT_EQ(Reg.StoreText(), Before);
  }
  EXPECT_EQ(GetList(SavedIPsKey), (TRegList{{"4000", 5}}));
  EXPECT_EQ(GetList(MonitorIPsKey), (TRegList{{"-1", 1}}));

  // Nothing current is watched: only the emptying is left to write, and the
  // message names the subkey.
  TSavedIPs Unwatched;
  for (const TSavedIP &Entry : *CurrentIPs()) {
    Unwatched.emplace_back();
    Unwatched.back().Index = Entry.Index; // flag 0
  }
  SetMonitorIPs(std::move(Unwatched));
  EXPECT_EQ(RaisedWithinFileSize<ERegistryException>(16, [] { SaveSavedIPs(false); }),
            "Failed to set data for '" + SavedPath + "': " + TooLarge);
  EXPECT_EQ(Reg.StoreText(), Before);
}

} // namespace

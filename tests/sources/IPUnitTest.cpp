// The current address list on real rtnetlink, inside a network namespace that
// each test creates (documentation address ranges only), and the address
// conversions.
#include "sources/IPUnit.h"

#include "platform/IpHelper.h"
#include "settings/RegUnit.h"
#include "settings/Routers.h"
#include "sources/ServiceLookups.h"

#include "support/HttpPeer.h"
#include "support/LogFile.h"
#include "support/LookupModule.h"
#include "support/NetNs.h"
#include "support/TestRegistry.h"

#include <algorithm>
#include <atomic>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <net/if.h>
#include <string>
#include <thread>
#include <vector>

// How gtest shows an entry in a failure.
void PrintTo(const TSavedIP &IP, std::ostream *Out) {
  *Out << "{" << IP.Index << ", " << IPToStr(IP.Address) << ", " << IP.IfType << ", \"" << IP.Name
       << "\", \"" << IP.Description << "\"}";
}

namespace {

uint32_t Dotted(uint8_t A, uint8_t B, uint8_t C, uint8_t D) {
  return uint32_t(A) | uint32_t(B) << 8 | uint32_t(C) << 16 | uint32_t(D) << 24;
}

// ---------------------------------------------------------------------------
// Conversions

TEST(IPToStrTest, ShowsTheLowestByteFirst) {
  const struct {
    uint32_t Address;
    const char *Text;
  } Cases[] = {
      {0, "0.0.0.0"},
      {0xFFFFFFFFu, "255.255.255.255"},
      {Dotted(1, 2, 3, 4), "1.2.3.4"},
      {Dotted(192, 168, 0, 10), "192.168.0.10"},
      {Dotted(10, 0, 200, 0), "10.0.200.0"},
  };
  for (const auto &Case : Cases)
    EXPECT_EQ(IPToStr(Case.Address), Case.Text) << Case.Text;
}

TEST(StrToIPTest, ReadsEachPartAsAnInteger) {
  const struct {
    const char *Text;
    const char *Dotted; // IPToStr of the result
  } Cases[] = {
      {"1.2.3.4", "1.2.3.4"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      // Four parts, no more and no fewer.
      {"1.2.3", "0.0.0.0"},
      {"1.2.3.4.5", "0.0.0.0"},
      {"1.2.3.4.", "0.0.0.0"},
      {"", "0.0.0.0"},
      {"...", "0.0.0.0"},
      {"1..3.4", "0.0.0.0"},
      // Blanks: any before a part, none after it; spaces only.
      {" 1. 2. 3. 4", "1.2.3.4"},
      {"   1.2.3.4", "1.2.3.4"},
      {"1.2.3.4 ", "0.0.0.0"},
      {"1 .2.3.4", "0.0.0.0"},
      {"1. .3.4", "0.0.0.0"},
      {"\t1.2.3.4", "0.0.0.0"},
      {"1.2.3.4\r", "0.0.0.0"},
      // Signs: at most one, right before the digits.
      {"-1.0.0.0", "255.0.0.0"},
      {"+1.+2.-0.4", "1.2.0.4"},
      {"--1.0.0.0", "0.0.0.0"},
      {"+-1.0.0.0", "0.0.0.0"},
      {"- 1.0.0.0", "0.0.0.0"},
      {"+.0.0.0", "0.0.0.0"},
      // Only the low byte of a part counts.
      {"256.1.1.1", "0.1.1.1"},
      {"257.513.-2.1000", "1.1.254.232"},
      {"2147483647.0.0.0", "255.0.0.0"},
      {"-2147483648.1.1.1", "0.1.1.1"},
      {"2147483648.1.1.1", "0.0.0.0"},
      {"-2147483649.1.1.1", "0.0.0.0"},
      {"99999999999999999999.1.1.1", "0.0.0.0"},
      // Leading zeros are decimal, not octal.
      {"010.001.0008.09", "10.1.8.9"},
      {"000000000000000000001.1.1.1", "1.1.1.1"},
      // Hexadecimal after "$", "x", "X", "0x" or "0X".
      {"$C0.$A8.1.1", "192.168.1.1"},
      {"0xC0.0Xa8.xFf.X1", "192.168.255.1"},
      {"-$1.+0x2.3.4", "255.2.3.4"},
      {"$FFFFFFFF.1.1.1", "255.1.1.1"},
      {"$80000001.1.1.1", "1.1.1.1"},
      {"$0000000012.1.1.1", "18.1.1.1"},
      {"$100000000.1.1.1", "0.0.0.0"},
      {"$.1.1.1", "0.0.0.0"},
      {"0x.1.1.1", "0.0.0.0"},
      {"$G.1.1.1", "0.0.0.0"},
      {"0x1g.1.1.1", "0.0.0.0"},
      {"$ 1.1.1.1", "0.0.0.0"},
      {"1a.1.1.1", "0.0.0.0"},
      {"0b1.1.1.1", "0.0.0.0"},
  };
  for (const auto &Case : Cases)
    EXPECT_EQ(IPToStr(StrToIP(Case.Text)), Case.Dotted) << '"' << Case.Text << '"';
}

TEST(StrToIPTest, TurnsBackWhatIPToStrShows) {
  for (uint32_t Address : {Dotted(1, 2, 3, 4), Dotted(203, 0, 113, 7), 0xFFFFFFFFu, 0u})
    EXPECT_EQ(StrToIP(IPToStr(Address)), Address) << IPToStr(Address);
}

TEST(FriendlyIfIndexTest, KeepsTheLow16Bits) {
  for (uint32_t IfIndex : {1u, 65535u, 65536u, 70000u, 0xFFFFFFFFu})
    EXPECT_EQ(FriendlyIfIndex(IfIndex), static_cast<int32_t>(IfIndex & 0xFFFF)) << IfIndex;
}

// ---------------------------------------------------------------------------
// The list on real netlink

// A test inside a fresh network namespace, with a registry file of its own
// whose log settings send every line, debug included, to a log file in the
// test's folder; router and external sources off.
class TCurrentIPsTest : public TNetNsTest, protected TLoggedRegistry {
protected:
  void SetUp() override {
    TNetNsTest::SetUp();
    if (IsSkipped())
      return;
    InitRouters();
    LoadSettings();
  }

  // The entry that a card of a veth pair gets from the interface table.
  static TSavedIP Card(const std::string &Name, uint32_t Address) {
    return {IndexOf(Name), Address, static_cast<int32_t>(IF_TYPE_ETHERNET_CSMACD), Name,
            Name + " (veth)"};
  }
  static int32_t IndexOf(const std::string &Name) {
    const unsigned IfIndex = if_nametoindex(Name.c_str());
    EXPECT_NE(IfIndex, 0u) << Name;
    return static_cast<int32_t>(IfIndex & 0xFFFF);
  }
  static TLogEntry CardLine(const TSavedIP &IP) {
    return {1, fmt::format("Card {} ({}) returned an address of {}.", IP.Index, IP.Description,
                           IPToStr(IP.Address))};
  }
};

TEST_F(TCurrentIPsTest, LoopbackOnlyGivesNoEntries) {
  GetCurrentIPs(false);
  EXPECT_TRUE(CurrentIPs()->empty());
  EXPECT_TRUE(Log().empty());
}

TEST_F(TCurrentIPsTest, CardsWithoutAddressGetAnEntryWithAddressZero) {
  Ns().AddVeth("brv0", "brv1");
  GetCurrentIPs(false);
  // In the interface table's order: the far end of a veth pair is made first.
  const TSavedIPs Expected{Card("brv1", 0), Card("brv0", 0)};
  EXPECT_EQ(*CurrentIPs(), Expected);
  // From the last entry to the first.
  EXPECT_EQ(Log(), (std::vector<TLogEntry>{CardLine(Expected[1]), CardLine(Expected[0])}));
}

TEST_F(TCurrentIPsTest, TwoAddressesOnOneCardGiveTwoEntries) {
  Ns().AddVeth("brv0", "brv1");
  Ns().AddAddress("brv0", "192.0.2.1/24");
  Ns().AddAddress("brv0", "192.0.2.2/24");
  GetCurrentIPs(false);
  // The interface table's name, description and type go to the later entry
  // only; the earlier keeps the description of its own interface entry.
  const TSavedIPs Expected{
      {IndexOf("brv0"), Dotted(192, 0, 2, 1), 0, "", "brv0 (veth)"},
      Card("brv0", Dotted(192, 0, 2, 2)),
      Card("brv1", 0),
  };
  EXPECT_EQ(*CurrentIPs(), Expected);
  EXPECT_EQ(Log(), (std::vector<TLogEntry>{CardLine(Expected[2]), CardLine(Expected[1]),
                                           CardLine(Expected[0])}));
}

TEST_F(TCurrentIPsTest, AnAddressAddedBetweenRebuildsShowsInTheNextList) {
  Ns().AddVeth("brv0", "brv1");
  Ns().AddAddress("brv1", "198.51.100.20/24");
  GetCurrentIPs(false);
  const TSavedIPsSnapshot Before = CurrentIPs();
  const TSavedIPs Expected{Card("brv1", Dotted(198, 51, 100, 20)), Card("brv0", 0)};
  EXPECT_EQ(*Before, Expected);

  Ns().AddAddress("brv0", "192.0.2.7/24");
  GetCurrentIPs(false);
  EXPECT_EQ(*CurrentIPs(), (TSavedIPs{Card("brv1", Dotted(198, 51, 100, 20)),
                                      Card("brv0", Dotted(192, 0, 2, 7))}));
  // A list taken earlier stays as it was.
  EXPECT_EQ(*Before, Expected);
}

TEST_F(TCurrentIPsTest, NamesOnlyAddsRouterAndExternalWithoutLookup) {
  Ns().AddVeth("brv0", "brv1");
  Ns().AddAddress("brv0", "192.0.2.1/24");
  RouterType = 16;
  DoExternal = true;
  // No service module exists: a lookup would fail the rebuild.
  ASSERT_EQ(BRVLookups, nullptr);
  GetCurrentIPs(true);
  const TSavedIPs Expected{
      Card("brv0", Dotted(192, 0, 2, 1)),
      Card("brv1", 0),
      {RouterIndex, 0, 0, "Router", "Router"},
      {ExternalIndex, 0, 0, "External", "External"},
  };
  EXPECT_EQ(*CurrentIPs(), Expected);
  EXPECT_TRUE(Log().empty());
}

TEST_F(TCurrentIPsTest, LookupsFollowTheCardsWithTheirLines) {
  Ns().AddVeth("brv0", "brv1");
  Ns().AddAddress("brv0", "192.0.2.1/24");
  // Inside the namespace: the router's page fails, the external page answers.
  THttpPeer Peer({{.Path = "/status.htm", .Status = 500},
                  {.Path = "/ip", .Body = "Your IP address is \"203.0.113.7\""}});
  RouterType = 5; // a model whose address is read from its status page
  RouterURL = Peer.Url("/status.htm");
  DoExternal = true;
  ExternalURL = Peer.Url("/ip");
  ExternalPreceding = "IP address is \"";
  ExternalFollowing = "\"";
  TLookupModule Module;
  GetCurrentIPs(false);

  const TSavedIPs Expected{
      Card("brv0", Dotted(192, 0, 2, 1)),
      Card("brv1", 0),
      {RouterIndex, 0xFFFFFFFFu, 0, "Router", "Router"},
      {ExternalIndex, Dotted(203, 0, 113, 7), 0, "External", "External"},
  };
  EXPECT_EQ(*CurrentIPs(), Expected);
  // The lookups log lines of their own; these are the list's.
  std::vector<TLogEntry> Lines = Log();
  std::erase_if(Lines, [](const TLogEntry &Entry) {
    return !Entry.Message.starts_with("Card ") && !Entry.Message.starts_with("The ");
  });
  EXPECT_EQ(Lines, (std::vector<TLogEntry>{
                       CardLine(Expected[1]),
                       CardLine(Expected[0]),
                       {1, "The router returned an address of 255.255.255.255."},
                       {1, "The external address detection returned an address of 203.0.113.7."},
                   }));
}

TEST_F(TCurrentIPsTest, ReaderOnAnotherThreadSeesOnlyWholeLists) {
  Ns().AddVeth("brv0", "brv1");
  Ns().AddAddress("brv0", "192.0.2.1/24");
  RouterType = 16;
  DoExternal = true;
  GetCurrentIPs(true);
  const TSavedIPs Without = *CurrentIPs();
  Ns().AddAddress("brv0", "192.0.2.2/24");
  GetCurrentIPs(true);
  const TSavedIPs With = *CurrentIPs();
  ASSERT_EQ(With.size(), Without.size() + 1);

  std::atomic<bool> Done{false};
  std::atomic<int> Torn{0};
  std::thread Reader([&] {
    while (!Done) {
      const TSavedIPsSnapshot List = CurrentIPs();
      if (*List != With && *List != Without)
        ++Torn;
    }
  });
  for (int I = 0; I < 20; ++I) {
    if (I % 2 == 0)
      Ns().DeleteAddress("brv0", "192.0.2.2/24");
    else
      Ns().AddAddress("brv0", "192.0.2.2/24");
    GetCurrentIPs(true);
  }
  Done = true;
  Reader.join();
  EXPECT_EQ(Torn, 0);
  EXPECT_EQ(*CurrentIPs(), With);
}

// ---------------------------------------------------------------------------
// Failures, made real by acting between two calls of the rebuild

enum class TTable { Address, Interface };
enum class TFault { ProbeRefused, GrowsAfterProbe };

struct TTableFailureCase {
  const char *Name;
  TTable Table;
  TFault Fault;
};

void PrintTo(const TTableFailureCase &Case, std::ostream *Out) {
  *Out << Case.Name;
}

class TTableFailureTest : public TCurrentIPsTest,
                          public ::testing::WithParamInterface<TTableFailureCase> {};

TEST_P(TTableFailureTest, StopsTheRebuildWithTheTablesMessage) {
  const TTableFailureCase &Case = GetParam();
  Ns().AddVeth("brv0", "brv1");
  Ns().AddAddress("brv0", "192.0.2.1/24");

  TIpHelperCalls Calls;
  // The probe either answers another code, or the table grows right after it.
  auto Fault = [&](DWORD Probed) -> DWORD {
    if (Case.Fault == TFault::ProbeRefused)
      return ERROR_INVALID_PARAMETER;
    if (Case.Table == TTable::Address)
      Ns().AddAddress("brv1", "198.51.100.1/24");
    else
      Ns().AddVeth("brv2", "brv3");
    return Probed;
  };
  if (Case.Table == TTable::Address)
    Calls.GetIpAddrTable = [&](MIB_IPADDRTABLE *Table, DWORD *Size, BOOL Order) {
      const DWORD Code = GetIpAddrTable(Table, Size, Order);
      return Table == nullptr ? Fault(Code) : Code;
    };
  else
    Calls.GetIfTable = [&](MIB_IFTABLE *Table, DWORD *Size, BOOL Order) {
      const DWORD Code = GetIfTable(Table, Size, Order);
      return Table == nullptr ? Fault(Code) : Code;
    };

  const std::string Message = Case.Table == TTable::Address
                                  ? "\"GetIpAddrTable\" returned an invalid code."
                                  : "\"GetIfTable\" returned an invalid code.";
  try {
    GetCurrentIPs(false, Calls);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error &E) {
    EXPECT_EQ(std::string(E.what()), Message);
  }

  // Only the address table's probe logs (at debug level) before it fails.
  std::vector<TLogEntry> Lines;
  if (Case.Table == TTable::Address && Case.Fault == TFault::ProbeRefused)
    Lines.push_back({0, Message});
  EXPECT_EQ(Log(), Lines);

  // The list holds what was entered before the failure: nothing, or the
  // address rows with the descriptions of their entries, loopback still in.
  TSavedIPs Entered;
  if (Case.Table == TTable::Interface)
    Entered = {{IndexOf("lo"), Dotted(127, 0, 0, 1), 0, "", "lo"},
               {IndexOf("brv0"), Dotted(192, 0, 2, 1), 0, "", "brv0 (veth)"}};
  EXPECT_EQ(*CurrentIPs(), Entered);
}

INSTANTIATE_TEST_SUITE_P(
    CurrentIPs, TTableFailureTest,
    ::testing::Values(
        TTableFailureCase{"AddressProbeRefused", TTable::Address, TFault::ProbeRefused},
        TTableFailureCase{"AddressTableGrows", TTable::Address, TFault::GrowsAfterProbe},
        TTableFailureCase{"InterfaceProbeRefused", TTable::Interface, TFault::ProbeRefused},
        TTableFailureCase{"InterfaceTableGrows", TTable::Interface, TFault::GrowsAfterProbe}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST_F(TCurrentIPsTest, ACardGoneBeforeItsEntryIsReadKeepsItsAddressRow) {
  Ns().AddVeth("brv0", "brv1");
  Ns().AddAddress("brv0", "192.0.2.1/24");
  const int32_t Index = IndexOf("brv0");
  const DWORD IfIndex = if_nametoindex("brv0");

  TIpHelperCalls Calls;
  Calls.GetIfEntry = [&](MIB_IFROW *Row) {
    if (Row->dwIndex == IfIndex)
      Ns().Ip({"link", "del", "brv0"}); // takes brv1 with it
    return GetIfEntry(Row);
  };
  GetCurrentIPs(false, Calls);

  const TSavedIP Orphan{Index, Dotted(192, 0, 2, 1), 0, "", ""};
  EXPECT_EQ(*CurrentIPs(), TSavedIPs{Orphan});
  EXPECT_EQ(Log(),
            (std::vector<TLogEntry>{
                {1, fmt::format("\"GetIfEntry\" returned an invalid code: {}", ERROR_INVALID_DATA)},
                CardLine(Orphan)}));
}

// ---------------------------------------------------------------------------
// The 100-row room of each table

struct TRowLimitCase {
  const char *Name;
  int RowsAtStart; // rows of that table with loopback and brv0/brv1
  // The ip batch line that adds row I (counted from 1) of that table.
  std::string (*AddRow)(int I, const std::string &PeerNs);
  // Whether Entry came from row I.
  bool (*FromRow)(const TSavedIP &Entry, int I);
};

void PrintTo(const TRowLimitCase &Case, std::ostream *Out) {
  *Out << Case.Name;
}

class TRowLimitTest : public TCurrentIPsTest, public ::testing::WithParamInterface<TRowLimitCase> {
protected:
  void SetUp() override {
    TCurrentIPsTest::SetUp();
    if (!IsSkipped())
      Peers = std::make_unique<TNetNs>();
  }

  // Adds rows From to To of the table in one batch.
  void AddRows(int From, int To) {
    const std::string Batch = Dir.File("rows.batch");
    {
      std::ofstream Out(Batch);
      for (int I = From; I <= To; ++I)
        Out << GetParam().AddRow(I, Peers->Name()) << "\n";
    }
    Ns().Ip({"-batch", Batch});
  }

  // Where the far ends of added veth pairs go.
  std::unique_ptr<TNetNs> Peers;
};

TEST_P(TRowLimitTest, HundredRowsAreReadWholeAndTheNextOneIsARangeError) {
  const TRowLimitCase &Case = GetParam();
  Ns().AddVeth("brv0", "brv1");
  const int Added = 100 - Case.RowsAtStart;
  AddRows(1, Added);
  GetCurrentIPs(true);
  const TSavedIPsSnapshot Whole = CurrentIPs();
  for (int I = 1; I <= Added; ++I)
    EXPECT_TRUE(std::any_of(Whole->begin(), Whole->end(),
                            [&](const TSavedIP &IP) { return Case.FromRow(IP, I); }))
        << "row " << I;

  AddRows(Added + 1, Added + 1);
  EXPECT_THROW(GetCurrentIPs(true), ERangeError);
  // The first 100 rows were entered; loopback comes first and is still in.
  const TSavedIPsSnapshot Partial = CurrentIPs();
  ASSERT_EQ(Partial->size(), 100u);
  EXPECT_EQ(Partial->front().Index, IndexOf("lo"));
  EXPECT_EQ(Partial->front().Address, Dotted(127, 0, 0, 1));
  EXPECT_TRUE(Case.FromRow(Partial->back(), Added));
}

INSTANTIATE_TEST_SUITE_P(
    CurrentIPs, TRowLimitTest,
    ::testing::Values(TRowLimitCase{"AddressTable", 1,
                                    [](int I, const std::string &) {
                                      return fmt::format("address add 192.0.2.{}/24 dev brv0", I);
                                    },
                                    [](const TSavedIP &IP, int I) {
                                      return IP.Address ==
                                             Dotted(192, 0, 2, static_cast<uint8_t>(I));
                                    }},
                      TRowLimitCase{"InterfaceTable", 3,
                                    [](int I, const std::string &PeerNs) {
                                      return fmt::format(
                                          "link add brvx{} type veth peer name brvy{} netns {}", I,
                                          I, PeerNs);
                                    },
                                    [](const TSavedIP &IP, int I) {
                                      return IP.Name == fmt::format("brvx{}", I);
                                    }}),
    [](const auto &Info) { return std::string(Info.param.Name); });

} // namespace

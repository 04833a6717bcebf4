// The IP Helper calls on real rtnetlink, inside a network namespace that each
// test creates (documentation address ranges only).
#include "platform/IpHelper.h"
#include "platform/Events.h"
#include "support/NetNs.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <string>
#include <sys/ioctl.h>
#include <vector>

namespace {

// Packs the four octets with A in the lowest byte, so on a little-endian host the bytes in memory
// read A.B.C.D, as the table rows store them; Dotted(127, 0, 0, 1) is 0x0100007F.
DWORD Dotted(uint8_t A, uint8_t B, uint8_t C, uint8_t D) {
  return DWORD(A) | DWORD(B) << 8 | DWORD(C) << 16 | DWORD(D) << 24;
}

// Copies the wide name up to its terminator and casts each character to char, so names are
// compared as single-byte text.
std::string NameOf(const MIB_IFROW &Row) {
  std::string Name;
  for (const wchar_t *C = Row.wszName; *C != L'\0'; ++C)
    Name.push_back(static_cast<char>(*C));
  return Name;
}

// Takes exactly dwDescrLen bytes of bDescr, so a terminator after them is left out of the string.
std::string DescriptionOf(const MIB_IFROW &Row) {
  return {reinterpret_cast<const char *>(Row.bDescr), Row.dwDescrLen};
}

// if_nametoindex returns 0 for an unknown name; the expectation records that as a failure, but the
// 0 is still returned.
DWORD IndexOf(const std::string &Card) {
  DWORD Index = if_nametoindex(Card.c_str());
  EXPECT_NE(Index, 0u) << Card;
  return Index;
}

// Reads a whole table by the size probe and hands back its rows.
template <typename TTable, typename TRow>
std::vector<TRow> ReadTable(DWORD (*Get)(TTable *, DWORD *, BOOL), BOOL Order = false) {
  // The first call, with no table and a size of 0, must refuse with ERROR_INSUFFICIENT_BUFFER and
  // write the needed size into Size; the second call fills a buffer of exactly that size.
  DWORD Size = 0;
  EXPECT_EQ(Get(nullptr, &Size, Order), ERROR_INSUFFICIENT_BUFFER);
  std::vector<BYTE> Buffer(Size);
  auto *Table = reinterpret_cast<TTable *>(Buffer.data());
  EXPECT_EQ(Get(Table, &Size, Order), ERROR_SUCCESS);
  // Rows begin at the offset of the table member, after the count. They are copied into the
  // result, so it outlives Buffer.
  const auto *Rows = reinterpret_cast<const TRow *>(Buffer.data() + offsetof(TTable, table));
  return {Rows, Rows + Table->dwNumEntries};
}

std::vector<MIB_IPADDRROW> AddressRows(BOOL Order = false) {
  return ReadTable<MIB_IPADDRTABLE, MIB_IPADDRROW>(GetIpAddrTable, Order);
}

std::vector<MIB_IFROW> InterfaceRows() {
  return ReadTable<MIB_IFTABLE, MIB_IFROW>(GetIfTable);
}

const MIB_IFROW *FindCard(const std::vector<MIB_IFROW> &Rows, const std::string &Card) {
  auto It = std::find_if(Rows.begin(), Rows.end(),
                         [&](const MIB_IFROW &Row) { return NameOf(Row) == Card; });
  return It == Rows.end() ? nullptr : &*It;
}
// The row points into Rows, which must outlive it.
const MIB_IFROW *FindCard(std::vector<MIB_IFROW> &&Rows, const std::string &Card) = delete;

struct TAddress {
  DWORD Addr, Index, Mask;
  // The defaulted comparison covers all three fields, so comparing vectors checks every row and
  // also the row order.
  bool operator==(const TAddress &) const = default;
};

// Keeps only address, index and mask, so no other field of a row takes part in the comparisons.
std::vector<TAddress> Simplified(const std::vector<MIB_IPADDRROW> &Rows) {
  std::vector<TAddress> Out;
  for (const auto &Row : Rows)
    Out.push_back({Row.dwAddr, Row.dwIndex, Row.dwMask});
  return Out;
}

// gtest uses this overload to print a TAddress when an expectation fails; addresses and masks
// print in hex, the index in decimal.
void PrintTo(const TAddress &A, std::ostream *Out) {
  *Out << std::hex << "{addr " << A.Addr << ", index " << std::dec << A.Index << ", mask "
       << std::hex << A.Mask << "}";
}

using IpHelperTest = TNetNsTest;

TEST_F(IpHelperTest, LoopbackOnlyGivesOneAddressAndOneInterface) {
  DWORD Lo = IndexOf("lo");
  EXPECT_EQ(Simplified(AddressRows()),
            (std::vector<TAddress>{{Dotted(127, 0, 0, 1), Lo, Dotted(255, 0, 0, 0)}}));

  auto Interfaces = InterfaceRows();
  ASSERT_EQ(Interfaces.size(), 1u);
  EXPECT_EQ(NameOf(Interfaces[0]), "lo");
  EXPECT_EQ(Interfaces[0].dwIndex, Lo);
  EXPECT_EQ(Interfaces[0].dwType, IF_TYPE_SOFTWARE_LOOPBACK);
  // The loopback description is the bare name, unlike the veth and tun cards below, which also
  // carry their kind.
  EXPECT_EQ(DescriptionOf(Interfaces[0]), "lo");
}

TEST_F(IpHelperTest, CardWithoutAddressIsListedOnlyAmongInterfaces) {
  Ns().AddVeth("brv0", "brv1");
  // Neither veth end has an address, so every address row must still belong to lo.
  for (const auto &Row : AddressRows())
    EXPECT_EQ(Row.dwIndex, IndexOf("lo"));

  auto Interfaces = InterfaceRows();
  for (const char *Card : {"brv0", "brv1"}) {
    const MIB_IFROW *Row = FindCard(Interfaces, Card);
    ASSERT_NE(Row, nullptr) << Card;
    EXPECT_EQ(Row->dwIndex, IndexOf(Card));
    EXPECT_EQ(Row->dwType, IF_TYPE_ETHERNET_CSMACD);
    EXPECT_EQ(DescriptionOf(*Row), std::string(Card) + " (veth)");
    // The byte just past the described length is zero: the text is terminated there, though
    // dwDescrLen leaves the terminator out.
    EXPECT_EQ(Row->bDescr[Row->dwDescrLen], 0);
  }
}

TEST_F(IpHelperTest, CardWithTwoAddressesGivesTwoRowsOfOneIndex) {
  Ns().AddVeth("brv0", "brv1");
  Ns().AddAddress("brv0", "198.51.100.7/25");
  Ns().AddAddress("brv0", "192.0.2.1/24");
  DWORD Lo = IndexOf("lo"), Card = IndexOf("brv0");
  TAddress Loopback{Dotted(127, 0, 0, 1), Lo, Dotted(255, 0, 0, 0)};
  TAddress First{Dotted(198, 51, 100, 7), Card, Dotted(255, 255, 255, 128)};
  TAddress Second{Dotted(192, 0, 2, 1), Card, Dotted(255, 255, 255, 0)};

  // Unordered, the card's rows are expected after the loopback row, in the order their addresses
  // were added.
  EXPECT_EQ(Simplified(AddressRows()), (std::vector<TAddress>{Loopback, First, Second}));
  // Ordered, the rows go by address as the dotted form reads.
  EXPECT_EQ(Simplified(AddressRows(true)), (std::vector<TAddress>{Loopback, Second, First}));
}

TEST_F(IpHelperTest, SizeProbeAnswers122UntilTheBufferIsLargeEnough) {
  Ns().AddVeth("brv0", "brv1");
  Ns().AddAddress("brv0", "192.0.2.1/24");

  DWORD Size = 0;
  ASSERT_EQ(GetIpAddrTable(nullptr, &Size, false), ERROR_INSUFFICIENT_BUFFER);
  // The size must cover the header up to the table member plus two rows: the loopback address and
  // the one added above.
  EXPECT_GE(Size, offsetof(MIB_IPADDRTABLE, table) + 2 * sizeof(MIB_IPADDRROW));
  std::vector<BYTE> Buffer(Size);
  auto *Addresses = reinterpret_cast<MIB_IPADDRTABLE *>(Buffer.data());
  // A buffer one byte short of the probed size is still refused, and the call writes the full size
  // back into Short.
  DWORD Short = Size - 1;
  EXPECT_EQ(GetIpAddrTable(Addresses, &Short, false), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(Short, Size);
  EXPECT_EQ(GetIpAddrTable(Addresses, &Size, false), ERROR_SUCCESS);
  EXPECT_EQ(Addresses->dwNumEntries, 2u);
  // A missing size pointer is rejected even when the table is large enough.
  EXPECT_EQ(GetIpAddrTable(Addresses, nullptr, false), ERROR_INVALID_PARAMETER);

  Size = 0;
  ASSERT_EQ(GetIfTable(nullptr, &Size, false), ERROR_INSUFFICIENT_BUFFER);
  // Three interface rows are needed: lo and both veth ends.
  EXPECT_GE(Size, offsetof(MIB_IFTABLE, table) + 3 * sizeof(MIB_IFROW));
  // assign both resizes and zeroes the buffer that held the address table.
  Buffer.assign(Size, 0);
  auto *Interfaces = reinterpret_cast<MIB_IFTABLE *>(Buffer.data());
  Short = Size - 1;
  EXPECT_EQ(GetIfTable(Interfaces, &Short, false), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(GetIfTable(Interfaces, &Size, false), ERROR_SUCCESS);
  EXPECT_EQ(Interfaces->dwNumEntries, 3u);
  EXPECT_EQ(GetIfTable(Interfaces, nullptr, false), ERROR_INVALID_PARAMETER);
}

TEST_F(IpHelperTest, TableThatGrewAfterTheProbeAnswers122Again) {
  Ns().AddVeth("brv0", "brv1");
  // These sizes are probed before the changes below, when there is one address row (loopback) and
  // there are three interface rows.
  DWORD AddressSize = 0, InterfaceSize = 0;
  ASSERT_EQ(GetIpAddrTable(nullptr, &AddressSize, false), ERROR_INSUFFICIENT_BUFFER);
  ASSERT_EQ(GetIfTable(nullptr, &InterfaceSize, false), ERROR_INSUFFICIENT_BUFFER);

  Ns().AddAddress("brv0", "192.0.2.1/24");
  Ns().AddVeth("brv2", "brv3");

  // A buffer of the earlier probed size is now too small, and the refusal reports the new size.
  std::vector<BYTE> Buffer(AddressSize);
  DWORD Size = AddressSize;
  EXPECT_EQ(GetIpAddrTable(reinterpret_cast<MIB_IPADDRTABLE *>(Buffer.data()), &Size, false),
            ERROR_INSUFFICIENT_BUFFER);
  // One address was added, so the need grows by exactly one row.
  EXPECT_EQ(Size, AddressSize + sizeof(MIB_IPADDRROW));

  Buffer.assign(InterfaceSize, 0);
  Size = InterfaceSize;
  EXPECT_EQ(GetIfTable(reinterpret_cast<MIB_IFTABLE *>(Buffer.data()), &Size, false),
            ERROR_INSUFFICIENT_BUFFER);
  // The new veth pair adds two interfaces, so the need grows by two rows.
  EXPECT_EQ(Size, InterfaceSize + 2 * sizeof(MIB_IFROW));
}

// A tun card whose hardware type is set at will; it goes when the object goes.
class TTunCard {
public:
  // TUNSETIFF creates the tun card under Name with no packet-information header, and TUNSETLINK
  // then sets its ARP hardware type; if either fails, the constructor throws with the errno text.
  TTunCard(const std::string &Name, unsigned short HardwareType)
      : FFd(open("/dev/net/tun", O_RDWR | O_CLOEXEC)) {
    if (!FFd)
      throw std::runtime_error("no /dev/net/tun");
    ifreq Request{};
    Request.ifr_flags = IFF_TUN | IFF_NO_PI;
    // At most IFNAMSIZ - 1 bytes are copied, and the zeroed request keeps the last byte as the
    // terminator.
    std::strncpy(Request.ifr_name, Name.c_str(), IFNAMSIZ - 1);
    if (ioctl(FFd.Get(), TUNSETIFF, &Request) < 0 ||
        ioctl(FFd.Get(), TUNSETLINK, static_cast<unsigned long>(HardwareType)) < 0)
      throw std::runtime_error("cannot set up tun card " + Name + ": " + strerror(errno));
  }

private:
  UniqueFd FFd;
};

TEST_F(IpHelperTest, InterfaceTypesFollowTheHardwareType) {
  // The tun cards cannot be made without read and write access to the tun device, so the test is
  // skipped rather than failed.
  if (access("/dev/net/tun", R_OK | W_OK) != 0)
    GTEST_SKIP() << "/dev/net/tun is not available";
  Ns().AddVeth("brv0", "brv1");
  struct TCase {
    const char *Card;
    unsigned short HardwareType; // for tun cards; 0 for the cards made above
    DWORD Expected;
  };
  // ARPHRD_NONE and ARPHRD_SIT both map to the tunnel type, and the CAN hardware type is expected
  // as IF_TYPE_OTHER.
  const TCase Cases[] = {
      {"lo", 0, IF_TYPE_SOFTWARE_LOOPBACK},   {"brv0", 0, IF_TYPE_ETHERNET_CSMACD},
      {"brvppp", ARPHRD_PPP, IF_TYPE_PPP},    {"brvtun", ARPHRD_NONE, IF_TYPE_TUNNEL},
      {"brvsit", ARPHRD_SIT, IF_TYPE_TUNNEL}, {"brvwlan", ARPHRD_IEEE80211, IF_TYPE_IEEE80211},
      {"brvslip", ARPHRD_SLIP, IF_TYPE_SLIP}, {"brvcan", ARPHRD_CAN, IF_TYPE_OTHER},
  };
  // The cards stay in Tuns until the test ends, so they still exist when the table is read.
  std::vector<std::unique_ptr<TTunCard>> Tuns;
  for (const auto &Case : Cases)
    if (Case.HardwareType != 0)
      Tuns.push_back(std::make_unique<TTunCard>(Case.Card, Case.HardwareType));

  auto Rows = InterfaceRows();
  for (const auto &Case : Cases) {
    const MIB_IFROW *Row = FindCard(Rows, Case.Card);
    ASSERT_NE(Row, nullptr) << Case.Card;
    EXPECT_EQ(Row->dwType, Case.Expected) << Case.Card;
    if (Case.HardwareType != 0) {
      // A tun card is described by its name and the tun kind, whatever hardware type was set.
      EXPECT_EQ(DescriptionOf(*Row), std::string(Case.Card) + " (tun)");
    }
  }
}

TEST_F(IpHelperTest, EntryOfOneInterfaceMatchesItsTableRow) {
  Ns().AddVeth("brv0", "brv1");
  // Only brv1 gets an alias, so its description can be told apart from the name-based ones.
  Ns().Ip({"link", "set", "brv1", "alias", "Office uplink"});
  auto Rows = InterfaceRows();
  // The three rows are lo, brv0 and brv1.
  ASSERT_EQ(Rows.size(), 3u);
  for (const auto &TableRow : Rows) {
    // GetIfEntry is keyed only by dwIndex in an otherwise zeroed row, and it must fill in the same
    // name, type and description that the table gave.
    MIB_IFROW Entry{};
    Entry.dwIndex = TableRow.dwIndex;
    ASSERT_EQ(GetIfEntry(&Entry), ERROR_SUCCESS) << NameOf(TableRow);
    EXPECT_EQ(NameOf(Entry), NameOf(TableRow));
    EXPECT_EQ(Entry.dwType, TableRow.dwType);
    EXPECT_EQ(DescriptionOf(Entry), DescriptionOf(TableRow));
  }
  // A card with an alias is described by it.
  EXPECT_EQ(DescriptionOf(*FindCard(Rows, "brv1")), "Office uplink");

  MIB_IFROW Missing{};
  // Index 0, an unused small index and an index with the top bit set all report
  // ERROR_INVALID_DATA, not a parameter error.
  for (DWORD Index : {0u, 4242u, 0x80000000u}) {
    Missing.dwIndex = Index;
    EXPECT_EQ(GetIfEntry(&Missing), ERROR_INVALID_DATA) << Index;
  }
  EXPECT_EQ(GetIfEntry(nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(IpHelperTest, FriendlyIndexKeepsTheLow16Bits) {
  // The link is made with the fixed index 70000, which is above the 16-bit range.
  Ns().Ip({"link", "add", "brv0", "index", "70000", "type", "veth", "peer", "name", "brv1"});
  const auto Rows = InterfaceRows(); // the row found below points into it
  const MIB_IFROW *Row = FindCard(Rows, "brv0");
  ASSERT_NE(Row, nullptr);
  EXPECT_EQ(Row->dwIndex, 70000u);
  // 70000 is 0x11170; keeping the low 16 bits gives 0x1170, which is 70000 - 65536 = 4464.
  EXPECT_EQ(GetFriendlyIfIndex(Row->dwIndex), 70000u - 65536u);
  // lo's index already fits in 16 bits, so it comes back unchanged.
  EXPECT_EQ(GetFriendlyIfIndex(IndexOf("lo")), IndexOf("lo"));
}

class AddrChangeTest : public TNetNsTest {
protected:
  void SetUp() override {
    // The base class sets up the namespace first; if it skipped the test, none of the setup below
    // may run.
    TNetNsTest::SetUp();
    if (IsSkipped())
      return;
    Ns().AddVeth("brv0", "brv1");
    // The event must come from CreateAddrChangeEvent: NotifyAddrChange refuses an overlapped whose
    // event was made any other way, as the last test shows.
    FEvent = THandle(CreateAddrChangeEvent());
    ASSERT_TRUE(FEvent);
    FOverlapped = {};
    FOverlapped.hEvent = FEvent.Get();
  }

  // Arms one notification through the shared overlapped and does not keep the handle the call may
  // return; ERROR_IO_PENDING means it is armed and waiting.
  DWORD Arm() {
    HANDLE Handle = nullptr;
    return NotifyAddrChange(&Handle, &FOverlapped);
  }
  // A wait of 0 checks the event without blocking.
  bool Signalled(DWORD Milliseconds) {
    return WaitForSingleObject(FEvent.Get(), Milliseconds) == WAIT_OBJECT_0;
  }

  static constexpr DWORD Bound = 10000; // only a limit against a hang
  THandle FEvent;
  // The same overlapped is reused for every arming, and its hEvent is FEvent.
  OVERLAPPED FOverlapped;
};

TEST_F(AddrChangeTest, SignalledOncePerArmingByIPv4AddressChanges) {
  ASSERT_EQ(Arm(), ERROR_IO_PENDING);
  EXPECT_FALSE(Signalled(0));

  Ns().AddAddress("brv0", "192.0.2.1/24");
  EXPECT_TRUE(Signalled(Bound));
  // Reported once: the next change waits for the next arming.
  Ns().AddAddress("brv0", "198.51.100.1/24");
  EXPECT_FALSE(Signalled(0));
  // A change made before re-arming is reported when armed again.
  ASSERT_EQ(Arm(), ERROR_IO_PENDING);
  EXPECT_TRUE(Signalled(Bound));
  // The wait that saw the signal is expected to leave the event unset again.
  EXPECT_FALSE(Signalled(0));

  ASSERT_EQ(Arm(), ERROR_IO_PENDING);
  Ns().DeleteAddress("brv0", "192.0.2.1/24");
  // Removing an IPv4 address signals just as adding one does.
  EXPECT_TRUE(Signalled(Bound));
}

TEST_F(AddrChangeTest, OtherChangesDoNotSignal) {
  ASSERT_EQ(Arm(), ERROR_IO_PENDING);
  // A new card, an IPv6 address and a link going down all happen while armed, and none of them may
  // signal.
  Ns().AddVeth("brv2", "brv3");
  Ns().Ip({"-6", "addr", "add", "2001:db8::1/64", "dev", "brv0"});
  Ns().Ip({"link", "set", "brv0", "down"});
  EXPECT_FALSE(Signalled(0));
}

TEST_F(AddrChangeTest, WakesItsSlotInAWaitOverSeveralEvents) {
  // This auto-reset event in slot 0 stands for another reason to wake, and it is never set.
  THandle Terminate(CreateEvent(nullptr, false, false, nullptr));
  ASSERT_TRUE(Terminate);
  ASSERT_EQ(Arm(), ERROR_IO_PENDING);
  HANDLE Slots[] = {Terminate.Get(), FEvent.Get()};
  // With a zero timeout and alertable waiting, neither slot is ready yet.
  EXPECT_EQ(WaitForMultipleObjectsEx(2, Slots, false, 0, true), WAIT_TIMEOUT);
  Ns().AddAddress("brv0", "203.0.113.9/24");
  // Only the address event in slot 1 is set, so the wait returns WAIT_OBJECT_0 + 1.
  EXPECT_EQ(WaitForMultipleObjectsEx(2, Slots, false, Bound, true), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjectsEx(2, Slots, false, 0, true), WAIT_TIMEOUT);
}

TEST_F(AddrChangeTest, RefusesCallsWithoutItsEvent) {
  THandle Plain(CreateEvent(nullptr, false, false, nullptr));
  OVERLAPPED WithPlainEvent{};
  WithPlainEvent.hEvent = Plain.Get();
  OVERLAPPED WithoutEvent{};
  HANDLE Handle = nullptr;
  // A null overlapped is a parameter error; an overlapped with a plain event, or with none, is a
  // handle error.
  EXPECT_EQ(NotifyAddrChange(&Handle, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(NotifyAddrChange(&Handle, &WithPlainEvent), ERROR_INVALID_HANDLE);
  EXPECT_EQ(NotifyAddrChange(&Handle, &WithoutEvent), ERROR_INVALID_HANDLE);
  // The failed calls leave the handle out-parameter untouched.
  EXPECT_EQ(Handle, nullptr);
}

} // namespace

// The current address list: one entry per IPv4 address of the machine's
// network cards (loopback left out), one per card without an address, then the
// router and the external page when those sources are on. Also the address
// conversions and the fixed address indexes that every address handler uses.
//
// Address values are 32-bit numbers in network byte order: the first octet of
// the dotted form is the lowest byte. 0 means no address was found, all bits
// set (-1) that a lookup failed.
#pragma once

#include "platform/IpHelper.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Address index of the router entry and of the external page entry; network
// cards have their friendly interface index (0 to 65535).
constexpr int32_t RouterIndex = -1;
constexpr int32_t ExternalIndex = -2;

// One address source. The same record serves the watched and notified lists,
// where only Index and Address are used and Address has their own meaning.
struct TSavedIP {
  int32_t Index = 0;       // address index
  uint32_t Address = 0;    // address value
  int32_t IfType = 0;      // interface type (IF_TYPE_*); 0 for router and external
  std::string Name;        // interface name; "Router" or "External"
  std::string Description; // shown in the log, change lines and replies

  bool operator==(const TSavedIP &) const = default;
};

using TSavedIPs = std::vector<TSavedIP>;

// One whole list as it was published; never null, never changed afterwards.
using TSavedIPsSnapshot = std::shared_ptr<const TSavedIPs>;

// The current address list of the latest rebuild (empty before the first).
// Safe on any thread: a reader keeps the list it got, whole, however often the
// list is rebuilt meanwhile. Take it once and work on that one snapshot.
TSavedIPsSnapshot CurrentIPs();

// Rebuilds the current address list. NamesOnly False (the check) also looks up
// the router and external addresses through the lookup part BRVLookups
// (std::logic_error when there is none) and logs every address found;
// NamesOnly True adds those two entries with the address 0, without lookup or
// log line.
// Raises std::runtime_error when the interface tables cannot be read, and
// ERangeError on a table of more than 100 rows. Readers see the previous list
// until the rebuild ends; when it fails part-way, what was entered before the
// failure becomes the list. One rebuild at a time (the caller's thread runs it).
void GetCurrentIPs(bool NamesOnly);

// The IP Helper calls that a rebuild makes. Tests pass their own, which call
// the platform's and act between two calls (an address added after the size
// probe, a card removed before its entry is read).
struct TIpHelperCalls {
  std::function<DWORD(MIB_IPADDRTABLE *, DWORD *, BOOL)> GetIpAddrTable = ::GetIpAddrTable;
  std::function<DWORD(MIB_IFTABLE *, DWORD *, BOOL)> GetIfTable = ::GetIfTable;
  std::function<DWORD(MIB_IFROW *)> GetIfEntry = ::GetIfEntry;
};

// GetCurrentIPs with the given calls in place of the platform's.
void GetCurrentIPs(bool NamesOnly, const TIpHelperCalls &Calls);

// Dotted form, lowest byte first: 0 gives "0.0.0.0", -1 "255.255.255.255".
std::string IPToStr(uint32_t Address);

// The address value of a dotted text; 0 when it does not read as four parts.
// Each part is an integer (leading blanks, one sign, decimal digits or
// hexadecimal after "$", "x", "X", "0x" or "0X"), of which the low byte is
// taken: "256.1.1.1" gives 0.1.1.1, "$C0.$A8.1.1" 192.168.1.1.
uint32_t StrToIP(const std::string &Text);

// The card index of an interface: its friendly index, low 16 bits kept.
int32_t FriendlyIfIndex(uint32_t IfIndex);

// The IP Helper calls on rtnetlink: the IPv4 address table, the interface
// table and entries, the friendly interface index and the address-change
// notification. Every call works in the network namespace of the calling
// thread.
//
// The tables follow the size-probe protocol: called with no table, or with a
// size too small for the rows present at the time of the call, they answer
// ERROR_INSUFFICIENT_BUFFER (122) and store the number of bytes needed; with
// room enough they fill the table and answer 0.
#pragma once

#include "platform/Handles.h"
#include "platform/WinTypes.h"

#include <cstdint>

constexpr DWORD MAX_INTERFACE_NAME_LEN = 256;
constexpr DWORD MAXLEN_IFDESCR = 256;

// Interface types (dwType).
constexpr DWORD IF_TYPE_OTHER = 1;
constexpr DWORD IF_TYPE_ETHERNET_CSMACD = 6;
constexpr DWORD IF_TYPE_PPP = 23;
constexpr DWORD IF_TYPE_SOFTWARE_LOOPBACK = 24;
constexpr DWORD IF_TYPE_SLIP = 28;
constexpr DWORD IF_TYPE_ATM = 37;
constexpr DWORD IF_TYPE_IEEE80211 = 71;
constexpr DWORD IF_TYPE_TUNNEL = 131;
constexpr DWORD IF_TYPE_IEEE1394 = 144;
constexpr DWORD IF_TYPE_IB = 199;

// One IPv4 address. Addresses and masks are in network byte order: the first
// octet of the dotted form is the lowest byte of the value.
struct MIB_IPADDRROW {
  DWORD dwAddr;
  DWORD dwIndex; // interface index
  DWORD dwMask;
};

// The address table: one row per IPv4 address, in the kernel's order (by
// interface, then the interface's own order of its addresses).
struct MIB_IPADDRTABLE {
  DWORD dwNumEntries;
  MIB_IPADDRROW table[1]; // dwNumEntries rows
};

// One network interface.
struct MIB_IFROW {
  // The interface name, e.g. L"eth0", each byte of the kernel's name widened
  // to one character.
  wchar_t wszName[MAX_INTERFACE_NAME_LEN];
  DWORD dwIndex;
  DWORD dwType;                // IF_TYPE_*
  DWORD dwDescrLen;            // bytes of bDescr before its terminating null
  BYTE bDescr[MAXLEN_IFDESCR]; // null-terminated; see GetIfEntry
};

// The interface table: one row per interface, in the kernel's order.
struct MIB_IFTABLE {
  DWORD dwNumEntries;
  MIB_IFROW table[1]; // dwNumEntries rows
};

// Fills Table with the IPv4 addresses of all interfaces, loopback included.
// Order True sorts the rows by address. 87 when Size is null.
DWORD GetIpAddrTable(MIB_IPADDRTABLE *Table, DWORD *Size, BOOL Order);

// Fills Table with all interfaces. Order True sorts the rows by index.
// 87 when Size is null.
DWORD GetIfTable(MIB_IFTABLE *Table, DWORD *Size, BOOL Order);

// Fills Row for the interface whose index Row->dwIndex holds. 87 for a null
// Row, ERROR_INVALID_DATA (13) when no interface has that index.
//
// The description in bDescr tells the cards apart: the interface's alias when
// one is set ("ip link set eth0 alias ..."), else the name followed by the
// driver or the kind of virtual link in parentheses ("eth0 (virtio_net)",
// "br0 (bridge)"), else the name alone ("lo").
// The type comes from the link's hardware type: loopback 24, Ethernet 6
// (71 when the card is wireless), PPP 23, tunnels 131, others as listed above,
// 1 for the rest.
DWORD GetIfEntry(MIB_IFROW *Row);

// The friendly index of an interface index: its low 16 bits.
DWORD GetFriendlyIfIndex(DWORD IfIndex);

// The record of an overlapped call; only hEvent is used here.
struct OVERLAPPED {
  uintptr_t Internal;
  uintptr_t InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};

// Creates the event that NotifyAddrChange signals: a waitable object for
// WaitForMultipleObjectsEx, auto-reset and initially off. Null with the last
// error set on failure. Close it with CloseHandle.
HANDLE CreateAddrChangeEvent();

// Arms the address-change notification whose event is Overlapped->hEvent (made
// by CreateAddrChangeEvent): the event is signalled once, when an IPv4 address
// is added, removed or changed after this call. A change that comes after the
// event was reported and before it is armed again is reported as soon as it is
// armed again, so that no change goes unseen. Answers ERROR_IO_PENDING (997)
// when armed; Handle (when not null) receives the event, which stays owned by
// its creator. ERROR_INVALID_PARAMETER (87) without Overlapped,
// ERROR_INVALID_HANDLE (6) when hEvent is not such an event, another code
// when the kernel refused the notification socket.
DWORD NotifyAddrChange(HANDLE *Handle, const OVERLAPPED *Overlapped);

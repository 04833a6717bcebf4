#include "platform/IpHelper.h"

#include "platform/RtNetlink.h"
#include "platform/SysError.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <mutex>
#include <net/if.h>
#include <net/if_arp.h>
#include <string>
#include <string_view>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <vector>

namespace {

// The code for a failed system call; never 0, so that no failure reads as
// success.
DWORD ErrnoCode() {
  DWORD Code = WinErrorFromErrno(errno);
  return Code != ERROR_SUCCESS ? Code : ERROR_INVALID_DATA;
}

// The address value of four octets in network order: the first octet goes
// into the lowest byte.
DWORD FromOctets(const uint8_t *Octets) {
  return DWORD(Octets[0]) | DWORD(Octets[1]) << 8 | DWORD(Octets[2]) << 16 | DWORD(Octets[3]) << 24;
}

DWORD MaskOfPrefix(unsigned Prefix) {
  uint32_t Bits = Prefix == 0 ? 0 : ~uint32_t(0) << (32 - std::min(Prefix, 32u));
  uint8_t Octets[4] = {uint8_t(Bits >> 24), uint8_t(Bits >> 16), uint8_t(Bits >> 8), uint8_t(Bits)};
  return FromOctets(Octets);
}

// An address value as a number that orders like the dotted form.
uint32_t SortKey(DWORD Address) {
  return (Address & 0xFF) << 24 | (Address & 0xFF00) << 8 | (Address >> 8 & 0xFF00) | Address >> 24;
}

constexpr unsigned short ArphrdIp6Gre = 823; // not in the C library's list

DWORD IfTypeOf(unsigned short HardwareType, bool Wireless) {
  switch (HardwareType) {
  case ARPHRD_LOOPBACK:
    return IF_TYPE_SOFTWARE_LOOPBACK;
  case ARPHRD_ETHER:
  case ARPHRD_EETHER:
  case ARPHRD_IEEE802:
    return Wireless ? IF_TYPE_IEEE80211 : IF_TYPE_ETHERNET_CSMACD;
  case ARPHRD_IEEE80211:
  case ARPHRD_IEEE80211_PRISM:
  case ARPHRD_IEEE80211_RADIOTAP:
    return IF_TYPE_IEEE80211;
  case ARPHRD_PPP:
    return IF_TYPE_PPP;
  case ARPHRD_SLIP:
  case ARPHRD_CSLIP:
  case ARPHRD_SLIP6:
  case ARPHRD_CSLIP6:
    return IF_TYPE_SLIP;
  case ARPHRD_ATM:
    return IF_TYPE_ATM;
  case ARPHRD_IEEE1394:
    return IF_TYPE_IEEE1394;
  case ARPHRD_INFINIBAND:
    return IF_TYPE_IB;
  case ARPHRD_TUNNEL:
  case ARPHRD_TUNNEL6:
  case ARPHRD_SIT:
  case ARPHRD_IPGRE:
  case ArphrdIp6Gre:
  case ARPHRD_NONE: // layer-3 tunnels: tun, WireGuard
    return IF_TYPE_TUNNEL;
  default:
    return IF_TYPE_OTHER;
  }
}

// Widens an interface name byte by byte, so that narrowing each character
// back gives the kernel's name unchanged.
void WidenName(std::string_view Name, wchar_t (&Out)[MAX_INTERFACE_NAME_LEN]) {
  size_t Count = std::min(Name.size(), size_t(MAX_INTERFACE_NAME_LEN - 1));
  for (size_t I = 0; I < Count; ++I)
    Out[I] = static_cast<wchar_t>(static_cast<uint8_t>(Name[I]));
  Out[Count] = L'\0';
}

std::string_view AttrText(const rtattr *Attr) {
  if (Attr == nullptr)
    return {};
  const char *Text = static_cast<const char *>(RtaData(Attr));
  return {Text, strnlen(Text, RtaLength(Attr))};
}

// Asks the driver of an interface about itself, through an ordinary socket of
// the caller's network namespace.
class TLinkProbe {
public:
  TLinkProbe() : FSocket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}

  std::string Driver(std::string_view Name) const {
    ethtool_drvinfo Info{};
    Info.cmd = ETHTOOL_GDRVINFO;
    ifreq Request = NamedRequest(Name);
    Request.ifr_data = reinterpret_cast<char *>(&Info);
    if (!FSocket || ioctl(FSocket.Get(), SIOCETHTOOL, &Request) < 0)
      return {};
    return {Info.driver, strnlen(Info.driver, sizeof Info.driver)};
  }

  // Whether the card answers the wireless-extension name request, as every
  // 802.11 card does.
  bool IsWireless(std::string_view Name) const {
    constexpr unsigned long GetWirelessName = 0x8B01;
    struct {
      ifreq Request;
      char Spare[32];
    } Query{NamedRequest(Name), {}};
    return FSocket && ioctl(FSocket.Get(), GetWirelessName, &Query) == 0;
  }

private:
  static ifreq NamedRequest(std::string_view Name) {
    ifreq Request{};
    std::memcpy(Request.ifr_name, Name.data(), std::min(Name.size(), size_t(IFNAMSIZ - 1)));
    return Request;
  }

  UniqueFd FSocket;
};

std::string DescriptionOf(std::string_view Name, std::string_view Alias, std::string_view Kind,
                          const TLinkProbe &Probe) {
  if (!Alias.empty())
    return std::string(Alias);
  std::string Driver = Probe.Driver(Name);
  if (Driver.empty())
    Driver = Kind;
  return Driver.empty() ? std::string(Name) : std::string(Name) + " (" + Driver + ")";
}

// The interface row of one RTM_NEWLINK message; False for other messages.
bool RowOfLink(const nlmsghdr &Message, const TLinkProbe &Probe, MIB_IFROW &Row) {
  if (Message.nlmsg_type != RTM_NEWLINK || Message.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
    return false;
  const auto *Info = static_cast<const ifinfomsg *>(NLMSG_DATA(&Message));
  TRtAttrs<IFLA_MAX> Attrs(Message, sizeof(ifinfomsg));
  std::string_view Name = AttrText(Attrs[IFLA_IFNAME]);
  std::string_view Kind;
  if (const rtattr *LinkInfo = Attrs[IFLA_LINKINFO]) {
    TRtAttrs<IFLA_INFO_MAX> Nested(RtaData(LinkInfo), RtaLength(LinkInfo));
    Kind = AttrText(Nested[IFLA_INFO_KIND]);
  }

  Row = MIB_IFROW{};
  WidenName(Name, Row.wszName);
  Row.dwIndex = static_cast<DWORD>(Info->ifi_index);
  bool MayBeWireless = Info->ifi_type == ARPHRD_ETHER && Kind.empty();
  Row.dwType = IfTypeOf(Info->ifi_type, MayBeWireless && Probe.IsWireless(Name));
  std::string Description = DescriptionOf(Name, AttrText(Attrs[IFLA_IFALIAS]), Kind, Probe);
  Row.dwDescrLen = static_cast<DWORD>(std::min(Description.size(), size_t(MAXLEN_IFDESCR - 1)));
  std::memcpy(Row.bDescr, Description.data(), Row.dwDescrLen);
  return true;
}

DWORD ReadAddressRows(std::vector<MIB_IPADDRROW> &Rows) {
  TRtNetlink Netlink;
  bool Ok = Netlink.Dump(RTM_GETADDR, AF_INET, [&](const nlmsghdr &Message) {
    if (Message.nlmsg_type != RTM_NEWADDR || Message.nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg)))
      return;
    const auto *Info = static_cast<const ifaddrmsg *>(NLMSG_DATA(&Message));
    if (Info->ifa_family != AF_INET)
      return;
    TRtAttrs<IFA_MAX> Attrs(Message, sizeof(ifaddrmsg));
    // On a point-to-point link IFA_ADDRESS is the far end; IFA_LOCAL is ours.
    const rtattr *Address = Attrs[IFA_LOCAL] ? Attrs[IFA_LOCAL] : Attrs[IFA_ADDRESS];
    if (Address == nullptr || RtaLength(Address) < 4)
      return;
    Rows.push_back({FromOctets(static_cast<const uint8_t *>(RtaData(Address))), Info->ifa_index,
                    MaskOfPrefix(Info->ifa_prefixlen)});
  });
  return Ok ? ERROR_SUCCESS : ErrnoCode();
}

DWORD ReadInterfaceRows(std::vector<MIB_IFROW> &Rows) {
  TRtNetlink Netlink;
  TLinkProbe Probe;
  bool Ok = Netlink.Dump(RTM_GETLINK, AF_UNSPEC, [&](const nlmsghdr &Message) {
    MIB_IFROW Row;
    if (RowOfLink(Message, Probe, Row))
      Rows.push_back(Row);
  });
  return Ok ? ERROR_SUCCESS : ErrnoCode();
}

// Hands Rows out through the size-probe protocol into a table whose rows
// start at RowsOffset.
template <typename TTable, typename TRow>
DWORD FillTable(TTable *Table, DWORD *Size, size_t RowsOffset, const std::vector<TRow> &Rows) {
  size_t Needed = std::max(sizeof(TTable), RowsOffset + Rows.size() * sizeof(TRow));
  if (Needed > UINT32_MAX)
    return ERROR_NOT_ENOUGH_MEMORY;
  if (Table == nullptr || *Size < Needed) {
    *Size = static_cast<DWORD>(Needed);
    return ERROR_INSUFFICIENT_BUFFER;
  }
  Table->dwNumEntries = static_cast<DWORD>(Rows.size());
  if (!Rows.empty())
    std::memcpy(reinterpret_cast<BYTE *>(Table) + RowsOffset, Rows.data(),
                Rows.size() * sizeof(TRow));
  return ERROR_SUCCESS;
}

// The event of the address-change notification. Its descriptor is an epoll
// set that holds the netlink socket only while the notification is armed, so
// the event is signalled once per arming; messages that come while it is not
// armed wait in the socket until it is armed again.
class TAddrChangeEvent : public TWaitable {
public:
  explicit TAddrChangeEvent(UniqueFd Poll) : FPoll(std::move(Poll)) {}

  int Fd() const override { return FPoll.Get(); }

  bool Claim() override {
    std::lock_guard Guard(FLock);
    if (!FArmed || !DrainChanges())
      return false;
    epoll_ctl(FPoll.Get(), EPOLL_CTL_DEL, FSocket.Fd(), nullptr);
    FArmed = false;
    return true;
  }

  DWORD Arm() {
    std::lock_guard Guard(FLock);
    if (FSocket.Fd() < 0 && !FSocket.Open(RTMGRP_IPV4_IFADDR))
      return ErrnoCode();
    if (!FArmed) {
      epoll_event Interest{};
      Interest.events = EPOLLIN;
      if (epoll_ctl(FPoll.Get(), EPOLL_CTL_ADD, FSocket.Fd(), &Interest) < 0)
        return ErrnoCode();
      FArmed = true;
    }
    return ERROR_IO_PENDING;
  }

private:
  // Reads what has come; True when it holds an IPv4 address change, or when
  // messages were lost because too many came at once.
  bool DrainChanges() {
    constexpr int MaxReads = 256;
    alignas(nlmsghdr) uint8_t Buffer[16 * 1024];
    bool Changed = false;
    for (int Read = 0; Read < MaxReads; ++Read) {
      sockaddr_nl From{};
      socklen_t FromLength = sizeof From;
      ssize_t Got = recvfrom(FSocket.Fd(), Buffer, sizeof Buffer, MSG_DONTWAIT,
                             reinterpret_cast<sockaddr *>(&From), &FromLength);
      if (Got < 0) {
        if (errno == EINTR)
          continue;
        if (errno == ENOBUFS) {
          Changed = true;
          continue;
        }
        break; // EAGAIN: nothing more
      }
      if (From.nl_pid != 0)
        continue; // only the kernel reports changes
      unsigned int Left = static_cast<unsigned int>(Got);
      for (auto *M = reinterpret_cast<const nlmsghdr *>(Buffer); NLMSG_OK(M, Left);
           M = NLMSG_NEXT(M, Left)) {
        if ((M->nlmsg_type == RTM_NEWADDR || M->nlmsg_type == RTM_DELADDR) &&
            M->nlmsg_len >= NLMSG_LENGTH(sizeof(ifaddrmsg)) &&
            static_cast<const ifaddrmsg *>(NLMSG_DATA(M))->ifa_family == AF_INET)
          Changed = true;
      }
    }
    return Changed;
  }

  std::mutex FLock;
  UniqueFd FPoll;
  TRtNetlink FSocket;
  bool FArmed = false;
};

} // namespace

DWORD GetIpAddrTable(MIB_IPADDRTABLE *Table, DWORD *Size, BOOL Order) {
  if (Size == nullptr)
    return ERROR_INVALID_PARAMETER;
  std::vector<MIB_IPADDRROW> Rows;
  if (DWORD Error = ReadAddressRows(Rows))
    return Error;
  if (Order)
    std::stable_sort(Rows.begin(), Rows.end(), [](const auto &A, const auto &B) {
      return SortKey(A.dwAddr) < SortKey(B.dwAddr);
    });
  return FillTable(Table, Size, offsetof(MIB_IPADDRTABLE, table), Rows);
}

DWORD GetIfTable(MIB_IFTABLE *Table, DWORD *Size, BOOL Order) {
  if (Size == nullptr)
    return ERROR_INVALID_PARAMETER;
  std::vector<MIB_IFROW> Rows;
  if (DWORD Error = ReadInterfaceRows(Rows))
    return Error;
  if (Order)
    std::stable_sort(Rows.begin(), Rows.end(),
                     [](const auto &A, const auto &B) { return A.dwIndex < B.dwIndex; });
  return FillTable(Table, Size, offsetof(MIB_IFTABLE, table), Rows);
}

DWORD GetIfEntry(MIB_IFROW *Row) {
  if (Row == nullptr)
    return ERROR_INVALID_PARAMETER;
  DWORD Index = Row->dwIndex;
  if (Index == 0 || Index > INT_MAX)
    return ERROR_INVALID_DATA;
  TRtNetlink Netlink;
  TLinkProbe Probe;
  MIB_IFROW Found{};
  bool Seen = false;
  bool Ok = Netlink.GetLink(static_cast<int>(Index), [&](const nlmsghdr &Message) {
    Seen = Seen || RowOfLink(Message, Probe, Found);
  });
  if (!Ok)
    return errno == ENODEV ? ERROR_INVALID_DATA : ErrnoCode();
  if (!Seen || Found.dwIndex != Index)
    return ERROR_INVALID_DATA;
  *Row = Found;
  return ERROR_SUCCESS;
}

DWORD GetFriendlyIfIndex(DWORD IfIndex) {
  return IfIndex & 0xFFFF;
}

HANDLE CreateAddrChangeEvent() {
  UniqueFd Poll(epoll_create1(EPOLL_CLOEXEC));
  if (!Poll) {
    SetLastError(ErrnoCode());
    return nullptr;
  }
  return new TAddrChangeEvent(std::move(Poll));
}

DWORD NotifyAddrChange(HANDLE *Handle, const OVERLAPPED *Overlapped) {
  if (Overlapped == nullptr)
    return ERROR_INVALID_PARAMETER;
  auto *Event = dynamic_cast<TAddrChangeEvent *>(Overlapped->hEvent);
  if (Event == nullptr)
    return ERROR_INVALID_HANDLE;
  DWORD Result = Event->Arm();
  if (Result == ERROR_IO_PENDING && Handle != nullptr)
    *Handle = Overlapped->hEvent;
  return Result;
}

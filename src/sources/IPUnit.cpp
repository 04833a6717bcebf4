#include "sources/IPUnit.h"

#include "platform/AsciiText.h"
#include "platform/IpHelper.h"
#include "platform/WinTypes.h"
#include "settings/RegUnit.h"
#include "settings/Util.h"
#include "sources/ServiceLookups.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace {

// Each table is taken with room for this many rows.
constexpr size_t MaxRows = 100;

const char *const AddrTableError = "\"GetIpAddrTable\" returned an invalid code.";
const char *const IfTableError = "\"GetIfTable\" returned an invalid code.";

std::mutex ListLock; // guards List; held only to copy or swap the pointer
TSavedIPsSnapshot List = std::make_shared<const TSavedIPs>();

void Publish(TSavedIPs &&IPs) {
  TSavedIPsSnapshot New = std::make_shared<const TSavedIPs>(std::move(IPs));
  {
    std::lock_guard Guard(ListLock);
    List.swap(New);
  }
  // The previous list goes here, outside the lock, unless a reader holds it.
}

// A table as the size probe announced it: a buffer of Size bytes, aligned for
// its rows, and bounded access to the rows.
template <typename TTable, typename TRow> class TTableBuffer {
public:
  explicit TTableBuffer(DWORD Size)
      : FWords((Size + sizeof(DWORD) - 1) / sizeof(DWORD)), FSize(Size) {}

  TTable *Table() { return reinterpret_cast<TTable *>(FWords.data()); }
  DWORD *Size() { return &FSize; }
  DWORD Count() const {
    if (FWords.empty())
      return 0;
    return reinterpret_cast<const TTable *>(FWords.data())->dwNumEntries;
  }

  // Row I, first row 0. Beyond the room for MaxRows rows, or beyond what the
  // buffer holds, a range error.
  TRow Row(size_t I) const {
    const size_t Offset = offsetof(TTable, table) + I * sizeof(TRow);
    if (I >= MaxRows || Offset + sizeof(TRow) > FWords.size() * sizeof(DWORD))
      throw ERangeError();
    TRow Row;
    std::memcpy(&Row, reinterpret_cast<const BYTE *>(FWords.data()) + Offset, sizeof(TRow));
    return Row;
  }

private:
  std::vector<DWORD> FWords;
  DWORD FSize;
};

using TAddrTable = TTableBuffer<MIB_IPADDRTABLE, MIB_IPADDRROW>;
using TIfTable = TTableBuffer<MIB_IFTABLE, MIB_IFROW>;

// bDescr up to its first NUL, cut to dwDescrLen characters, trimmed.
std::string DescriptionOf(const MIB_IFROW &Row) {
  const char *Descr = reinterpret_cast<const char *>(Row.bDescr);
  size_t Length = ::strnlen(Descr, MAXLEN_IFDESCR);
  Length = std::min<size_t>(Length, Row.dwDescrLen);
  return Trim({Descr, Length});
}

// wszName up to its NUL, one byte per character; a character that has no
// single byte becomes "?".
std::string NameOf(const MIB_IFROW &Row) {
  std::string Name;
  for (size_t I = 0; I < MAX_INTERFACE_NAME_LEN && Row.wszName[I] != L'\0'; ++I) {
    const auto C = static_cast<uint32_t>(Row.wszName[I]);
    Name.push_back(C <= 0xFF ? static_cast<char>(C) : '?');
  }
  return Name;
}

// Step 3: one entry per address row, with the description of its card.
void AddAddressRows(TSavedIPs &IPs, const TIpHelperCalls &Calls) {
  DWORD Size = 0;
  if (Calls.GetIpAddrTable(nullptr, &Size, false) != ERROR_INSUFFICIENT_BUFFER) {
    LogIt(AddrTableError, DebugEventType);
    throw std::runtime_error(AddrTableError);
  }
  if (Size == 0)
    return;
  TAddrTable Table(Size);
  if (Calls.GetIpAddrTable(Table.Table(), Table.Size(), false) != ERROR_SUCCESS)
    throw std::runtime_error(AddrTableError);

  const DWORD Count = Table.Count();
  IPs.reserve(std::min<size_t>(Count, MaxRows));
  for (size_t I = 0; I < Count; ++I) {
    const MIB_IPADDRROW Row = Table.Row(I);
    TSavedIP &IP = IPs.emplace_back();
    IP.Index = FriendlyIfIndex(Row.dwIndex);
    IP.Address = Row.dwAddr;

    MIB_IFROW IfRow{};
    IfRow.dwIndex = Row.dwIndex;
    if (const DWORD Code = Calls.GetIfEntry(&IfRow); Code != ERROR_SUCCESS) {
      LogIt(fmt::format("\"GetIfEntry\" returned an invalid code: {}", Code),
            EVENTLOG_INFORMATION_TYPE);
      continue;
    }
    IP.Description = DescriptionOf(IfRow);
  }
}

// Step 4: name, description and type from the interface table, on the last
// entry of each card; a card without an address gets an entry of its own.
void AddInterfaceRows(TSavedIPs &IPs, const TIpHelperCalls &Calls) {
  DWORD Size = 0;
  if (Calls.GetIfTable(nullptr, &Size, false) != ERROR_INSUFFICIENT_BUFFER)
    throw std::runtime_error(IfTableError);
  if (Size == 0)
    return;
  TIfTable Table(Size);
  if (Calls.GetIfTable(Table.Table(), Table.Size(), false) != ERROR_SUCCESS)
    throw std::runtime_error(IfTableError);

  const DWORD Count = Table.Count();
  for (size_t I = 0; I < Count; ++I) {
    const MIB_IFROW Row = Table.Row(I);
    const int32_t Card = FriendlyIfIndex(Row.dwIndex);
    auto Last = std::find_if(IPs.rbegin(), IPs.rend(),
                             [Card](const TSavedIP &IP) { return IP.Index == Card; });
    TSavedIP *Target = nullptr;
    if (Last != IPs.rend()) {
      Target = &*Last;
    } else {
      Target = &IPs.emplace_back();
      Target->Index = Card;
    }
    Target->Name = NameOf(Row);
    Target->Description = DescriptionOf(Row);
    Target->IfType = static_cast<int32_t>(Row.dwType);
  }
}

// Step 5: loopback out; the card lines, from the last entry to the first.
void DropLoopbackAndLog(TSavedIPs &IPs, bool NamesOnly) {
  for (size_t I = IPs.size(); I-- > 0;) {
    if (IPs[I].IfType == static_cast<int32_t>(IF_TYPE_SOFTWARE_LOOPBACK)) {
      IPs.erase(IPs.begin() + static_cast<std::ptrdiff_t>(I));
    } else if (!NamesOnly) {
      LogIt(fmt::format("Card {} ({}) returned an address of {}.", IPs[I].Index, IPs[I].Description,
                        IPToStr(IPs[I].Address)),
            EVENTLOG_INFORMATION_TYPE);
    }
  }
}

void AddLookups(TSavedIPs &IPs, bool NamesOnly) {
  if (RouterType != 0) {
    TSavedIP IP{RouterIndex, 0, 0, "Router", "Router"};
    if (!NamesOnly) {
      IP.Address = Lookups().GetRouterAddress("");
      LogIt("The router returned an address of " + IPToStr(IP.Address) + ".",
            EVENTLOG_INFORMATION_TYPE);
    }
    IPs.push_back(std::move(IP));
  }
  if (DoExternal) {
    TSavedIP IP{ExternalIndex, 0, 0, "External", "External"};
    if (!NamesOnly) {
      IP.Address = Lookups().GetExternalAddress();
      LogIt("The external address detection returned an address of " + IPToStr(IP.Address) + ".",
            EVENTLOG_INFORMATION_TYPE);
    }
    IPs.push_back(std::move(IP));
  }
}

// One part of a dotted text as a 32-bit integer: leading blanks, at most one
// sign, then decimal digits or a hexadecimal number after "$", "x", "X", "0x"
// or "0X", and nothing after the digits. Decimal values must lie within the
// signed 32-bit range; hexadecimal ones may have up to 8 significant digits.
std::optional<uint32_t> ReadInteger(std::string_view Text) {
  while (!Text.empty() && Text.front() == ' ')
    Text.remove_prefix(1);
  bool Negative = false;
  if (!Text.empty() && (Text.front() == '+' || Text.front() == '-')) {
    Negative = Text.front() == '-';
    Text.remove_prefix(1);
  }
  bool Hex = true;
  if (Text.starts_with("0x") || Text.starts_with("0X"))
    Text.remove_prefix(2);
  else if (!Text.empty() && (Text.front() == '$' || Text.front() == 'x' || Text.front() == 'X'))
    Text.remove_prefix(1);
  else
    Hex = false;
  if (Text.empty())
    return std::nullopt;

  uint64_t Value = 0;
  if (Hex) {
    int Significant = 0;
    for (char C : Text) {
      const int Digit = HexDigit(C);
      if (Digit < 0)
        return std::nullopt;
      if (Value != 0 || Digit != 0)
        ++Significant;
      if (Significant > 8)
        return std::nullopt;
      Value = Value * 16 + static_cast<uint64_t>(Digit);
    }
  } else {
    for (char C : Text) {
      if (C < '0' || C > '9')
        return std::nullopt;
      Value = Value * 10 + static_cast<uint64_t>(C - '0');
      if (Value > (Negative ? 2147483648u : 2147483647u))
        return std::nullopt;
    }
  }
  const auto Result = static_cast<uint32_t>(Value);
  return Negative ? 0u - Result : Result;
}

} // namespace

TSavedIPsSnapshot CurrentIPs() {
  std::lock_guard Guard(ListLock);
  return List;
}

void GetCurrentIPs(bool NamesOnly) {
  GetCurrentIPs(NamesOnly, TIpHelperCalls{});
}

void GetCurrentIPs(bool NamesOnly, const TIpHelperCalls &Calls) {
  // Built aside: readers keep seeing the previous list until this one is
  // published, whole or (after a failure) as far as it got.
  TSavedIPs IPs;
  try {
    AddAddressRows(IPs, Calls);
    AddInterfaceRows(IPs, Calls);
    DropLoopbackAndLog(IPs, NamesOnly);
    AddLookups(IPs, NamesOnly);
  } catch (...) {
    Publish(std::move(IPs));
    throw;
  }
  Publish(std::move(IPs));
}

std::string IPToStr(uint32_t Address) {
  return fmt::format("{}.{}.{}.{}", Address & 0xFF, (Address >> 8) & 0xFF, (Address >> 16) & 0xFF,
                     Address >> 24);
}

uint32_t StrToIP(const std::string &Text) {
  std::string_view Rest = Text;
  uint32_t Result = 0;
  for (int Part = 0; Part < 4; ++Part) {
    std::string_view Piece;
    if (Part < 3) {
      const size_t Dot = Rest.find('.');
      if (Dot != std::string_view::npos) {
        Piece = Rest.substr(0, Dot);
        Rest.remove_prefix(Dot + 1);
      } else {
        Rest = {};
      }
    } else {
      Piece = Rest;
    }
    const std::optional<uint32_t> Value = ReadInteger(Piece);
    if (!Value)
      return 0;
    Result |= (*Value & 0xFF) << (8 * Part);
  }
  return Result;
}

int32_t FriendlyIfIndex(uint32_t IfIndex) {
  return static_cast<int32_t>(GetFriendlyIfIndex(IfIndex) & 0xFFFF);
}

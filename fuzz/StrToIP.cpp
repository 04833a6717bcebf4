// StrToIP against a reading written here from its documented rules: four
// parts separated by dots, each leading blanks, at most one sign, then decimal
// digits (within the signed 32-bit range) or a hexadecimal number after "$",
// "x", "X", "0x" or "0X" (at most 8 significant digits), nothing after the
// digits; the low byte of each part, the first part in the lowest byte; 0 for
// anything else. IPToStr and StrToIP also undo each other.
#include "FuzzSupport.h"

#include "sources/IPUnit.h"

#include <cctype>
#include <charconv>
#include <optional>

namespace {

bool IsDecimal(char C) {
  return C >= '0' && C <= '9';
}

std::optional<uint32_t> ReferencePart(std::string_view Part) {
  const size_t Start = Part.find_first_not_of(' ');
  if (Start == std::string_view::npos)
    return std::nullopt;
  Part.remove_prefix(Start);
  bool Negative = false;
  if (Part.front() == '+' || Part.front() == '-') {
    Negative = Part.front() == '-';
    Part.remove_prefix(1);
  }
  int Base = 10;
  for (std::string_view Prefix : {"0x", "0X", "$", "x", "X"}) {
    if (Part.starts_with(Prefix)) {
      Part.remove_prefix(Prefix.size());
      Base = 16;
      break;
    }
  }
  // from_chars takes a sign of its own: the digits must start at once.
  if (Part.empty() || (Base == 10 && !IsDecimal(Part.front())) ||
      (Base == 16 && !std::isxdigit(static_cast<unsigned char>(Part.front()))))
    return std::nullopt;
  if (Base == 16) {
    const size_t Significant = Part.find_first_not_of('0');
    if (Significant != std::string_view::npos && Part.size() - Significant > 8)
      return std::nullopt;
  }
  int64_t Value = 0;
  const auto [End, Error] = std::from_chars(Part.data(), Part.data() + Part.size(), Value, Base);
  if (Error != std::errc() || End != Part.data() + Part.size())
    return std::nullopt;
  if (Base == 10 && Value > (Negative ? 2147483648LL : 2147483647LL))
    return std::nullopt;
  const auto Bits = static_cast<uint32_t>(Value);
  return Negative ? 0u - Bits : Bits;
}

uint32_t ReferenceStrToIP(std::string_view Text) {
  uint32_t Address = 0;
  for (int Part = 0; Part < 4; ++Part) {
    const size_t Dot = Part < 3 ? Text.find('.') : std::string_view::npos;
    if (Part < 3 && Dot == std::string_view::npos)
      return 0;
    const std::optional<uint32_t> Value = ReferencePart(Text.substr(0, Dot));
    if (!Value)
      return 0;
    Address |= (*Value & 0xFF) << (8 * Part);
    if (Part < 3)
      Text.remove_prefix(Dot + 1);
  }
  return Address;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::string Text(reinterpret_cast<const char *>(Data), Size);
  const uint32_t Got = StrToIP(Text);
  const uint32_t Expected = ReferenceStrToIP(Text);
  if (Got != Expected)
    Fuzz::Fail("StrToIP differs from the reference reading",
               "\"" + Text + "\": " + IPToStr(Got) + ", expected " + IPToStr(Expected));
  if (Size >= 4) {
    uint32_t Address = 0;
    for (int I = 0; I < 4; ++I)
      Address |= static_cast<uint32_t>(Data[I]) << (8 * I);
    Fuzz::Check(StrToIP(IPToStr(Address)) == Address, "StrToIP does not undo IPToStr",
                IPToStr(Address));
  }
  return 0;
}

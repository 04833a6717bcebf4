// UTF-16 text as UTF-8: registry data in hex form, XML documents in UTF-16,
// the help control's wide entry point.
#pragma once

#include "platform/AsciiText.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The code units of UTF-16 bytes in either byte order; an odd last byte is
// dropped.
inline std::u16string Utf16Units(std::string_view Bytes, bool BigEndian) {
  std::u16string Units;
  Units.reserve(Bytes.size() / 2);
  for (size_t I = 0; I + 1 < Bytes.size(); I += 2) {
    const auto First = static_cast<unsigned char>(Bytes[I]);
    const auto Second = static_cast<unsigned char>(Bytes[I + 1]);
    Units.push_back(static_cast<char16_t>(BigEndian ? First << 8 | Second : Second << 8 | First));
  }
  return Units;
}

// What a surrogate without its partner becomes.
enum class TUnpairedSurrogate {
  Replace,    // U+FFFD
  ByteEscape, // 0xDC80..0xDCFF the byte 0x80..0xFF that it stands for (how
              // bytes that are no UTF-8 travel through UTF-16); others U+FFFD
};

// Units as UTF-8, NUL units included; a pair of surrogates is one code point.
inline std::string Utf16ToUtf8(std::u16string_view Units,
                               TUnpairedSurrogate Unpaired = TUnpairedSurrogate::Replace) {
  std::string Out;
  Out.reserve(Units.size());
  for (size_t I = 0; I < Units.size(); ++I) {
    const uint32_t Unit = Units[I];
    if (Unit >= 0xD800 && Unit <= 0xDBFF && I + 1 < Units.size() && Units[I + 1] >= 0xDC00 &&
        Units[I + 1] <= 0xDFFF) {
      AppendUtf8(Out, 0x10000 + ((Unit - 0xD800) << 10) + (Units[I + 1] - 0xDC00u));
      ++I;
    } else if (Unpaired == TUnpairedSurrogate::ByteEscape && Unit >= 0xDC80 && Unit <= 0xDCFF) {
      Out.push_back(static_cast<char>(Unit - 0xDC00));
    } else if (Unit >= 0xD800 && Unit <= 0xDFFF) {
      AppendUtf8(Out, 0xFFFD);
    } else {
      AppendUtf8(Out, Unit);
    }
  }
  return Out;
}

// Letter case and hexadecimal digits of plain ASCII text, for protocol words,
// registry names and parsers: only the letters a to z fold, every other byte
// is compared and kept as it is, whatever the locale. Also the UTF-8 forms of
// code points, for the parsers and encoders that meet them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// C with the letters a to z made upper case.
inline char UpperAscii(char C) {
  return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 'a' + 'A') : C;
}

// The value of a hexadecimal digit (0-9, a-f, A-F); -1 for any other byte.
inline int HexDigit(char C) {
  if (C >= '0' && C <= '9')
    return C - '0';
  if (C >= 'a' && C <= 'f')
    return C - 'a' + 10;
  if (C >= 'A' && C <= 'F')
    return C - 'A' + 10;
  return -1;
}

// Whether two texts are equal but for the case of the letters a to z; other
// bytes must match exactly.
inline bool SameText(std::string_view A, std::string_view B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
           return UpperAscii(X) == UpperAscii(Y);
         });
}

// Whether Text begins with Prefix, the case of the letters a to z ignored.
inline bool StartsWithText(std::string_view Text, std::string_view Prefix) {
  return Text.size() >= Prefix.size() && SameText(Text.substr(0, Prefix.size()), Prefix);
}

// Text with the letters a to z made upper case; every other byte unchanged.
inline std::string UpperCase(std::string Text) {
  for (char &C : Text)
    C = UpperAscii(C);
  return Text;
}

// Appends the UTF-8 form of CodePoint (at most 0x10FFFF; the bits above 21
// are dropped).
inline void AppendUtf8(std::string &Out, uint32_t CodePoint) {
  if (CodePoint < 0x80) {
    Out += static_cast<char>(CodePoint);
  } else if (CodePoint < 0x800) {
    Out += static_cast<char>(0xC0 | (CodePoint >> 6));
    Out += static_cast<char>(0x80 | (CodePoint & 0x3F));
  } else if (CodePoint < 0x10000) {
    Out += static_cast<char>(0xE0 | (CodePoint >> 12));
    Out += static_cast<char>(0x80 | ((CodePoint >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (CodePoint & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | ((CodePoint >> 18) & 0x07));
    Out += static_cast<char>(0x80 | ((CodePoint >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((CodePoint >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (CodePoint & 0x3F));
  }
}

// The length of the well-formed UTF-8 sequence that Text starts with (its
// shortest form, no surrogate, at most 0x10FFFF), with its code point; 0 when
// Text starts with none.
inline size_t DecodeUtf8(std::string_view Text, uint32_t &CodePoint) {
  if (Text.empty())
    return 0;
  const auto Lead = static_cast<unsigned char>(Text[0]);
  const size_t Length = Lead < 0x80           ? 1
                        : (Lead >> 5) == 0x06 ? 2
                        : (Lead >> 4) == 0x0E ? 3
                        : (Lead >> 3) == 0x1E ? 4
                                              : 0;
  if (Length == 0 || Length > Text.size())
    return 0;
  uint32_t Cp = Length == 1   ? Lead
                : Length == 2 ? (Lead & 0x1F)
                : Length == 3 ? (Lead & 0x0F)
                              : (Lead & 0x07);
  for (size_t K = 1; K < Length; ++K) {
    const auto Next = static_cast<unsigned char>(Text[K]);
    if ((Next & 0xC0) != 0x80)
      return 0;
    Cp = (Cp << 6) | (Next & 0x3F);
  }
  static constexpr uint32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (Cp < Least[Length] || Cp > 0x10FFFF || (Cp >= 0xD800 && Cp <= 0xDFFF))
    return 0;
  CodePoint = Cp;
  return Length;
}

// Whether Text is well-formed UTF-8 throughout.
inline bool IsValidUtf8(std::string_view Text) {
  uint32_t CodePoint;
  for (size_t I = 0; I < Text.size();) {
    const size_t Length = DecodeUtf8(Text.substr(I), CodePoint);
    if (Length == 0)
      return false;
    I += Length;
  }
  return true;
}

// Text for one line of a log: every control character (codes 0 to 31 and
// 127, U+0080 to U+009F), the separators U+2028 and U+2029 and every byte
// that is not well-formed UTF-8 shown as an escape (\r, \n, \t, else \xNN
// for a byte, \uNNNN for a character) and every backslash doubled, so that
// the text stays on its line and reads back unambiguously. At most Limit
// bytes are shown (an escape is never cut); when Text does not fit,
// "... (N more bytes)" follows, N being the bytes of Text left out.
inline std::string EscapeControls(std::string_view Text, size_t Limit = std::string_view::npos) {
  static const char Hex[] = "0123456789ABCDEF";
  std::string Out;
  size_t I = 0;
  while (I < Text.size()) {
    uint32_t CodePoint = 0;
    size_t Length = DecodeUtf8(Text.substr(I), CodePoint);
    std::string Piece;
    if (Length == 0) { // not UTF-8: the byte itself
      Length = 1;
      CodePoint = static_cast<unsigned char>(Text[I]);
      Piece = {'\\', 'x', Hex[CodePoint >> 4], Hex[CodePoint & 15]};
    } else if (CodePoint == '\r' || CodePoint == '\n' || CodePoint == '\t' || CodePoint == '\\') {
      Piece = {'\\', CodePoint == '\r'   ? 'r'
                     : CodePoint == '\n' ? 'n'
                     : CodePoint == '\t' ? 't'
                                         : '\\'};
    } else if (CodePoint < 0x20 || CodePoint == 0x7F) {
      Piece = {'\\', 'x', Hex[CodePoint >> 4], Hex[CodePoint & 15]};
    } else if ((CodePoint >= 0x80 && CodePoint <= 0x9F) || CodePoint == 0x2028 ||
               CodePoint == 0x2029) {
      Piece = {'\\', 'u'};
      for (int Shift = 12; Shift >= 0; Shift -= 4)
        Piece.push_back(Hex[(CodePoint >> Shift) & 15]);
    } else {
      Piece = Text.substr(I, Length);
    }
    if (Piece.size() > Limit - Out.size())
      break;
    Out += Piece;
    I += Length;
  }
  if (I < Text.size())
    Out += "... (" + std::to_string(Text.size() - I) + " more bytes)";
  return Out;
}

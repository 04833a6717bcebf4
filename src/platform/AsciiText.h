// Letter case and hexadecimal digits of plain ASCII text, for protocol words,
// registry names and parsers: only the letters a to z fold, every other byte
// is compared and kept as it is, whatever the locale.
#pragma once

#include <algorithm>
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

// Text with the letters a to z made upper case; every other byte unchanged.
inline std::string UpperCase(std::string Text) {
  for (char &C : Text)
    C = UpperAscii(C);
  return Text;
}

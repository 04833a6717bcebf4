// Checks of built and received mail: the form of the header lines, and
// texts to build long headers from.
#pragma once

#include "platform/AsciiText.h"
#include "support/PeerProcess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The header lines of a built message, up to the blank line.
inline std::vector<std::string> HeaderLines(const std::string &Text) {
  return SplitLines(Text.substr(0, Text.find("\r\n\r\n")));
}

// Checks the form of every header line: within 998 characters; longer than
// 78 only when it has no place to fold (a blank followed by more text after
// the field name, or after the blanks that begin a continuation line); one
// that holds an encoded word within 76; each encoded word within 75
// characters, and in UTF-8 a whole sequence of characters.
inline void ExpectWellFolded(const std::string &Text) {
  for (const std::string &Line : HeaderLines(Text)) {
    EXPECT_LE(Line.size(), 998u) << Line.substr(0, 80);
    // A continuation line's leading blanks hold no fold: the line before
    // them would be blanks only.
    const size_t From =
        Line[0] == ' ' || Line[0] == '\t' ? Line.find_first_not_of(" \t") : Line.find(": ") + 2;
    bool CouldFold = false;
    for (size_t I = From; I + 1 < Line.size(); ++I)
      CouldFold = CouldFold || ((Line[I] == ' ' || Line[I] == '\t') && Line[I + 1] != ' ' &&
                                Line[I + 1] != '\t');
    if (CouldFold) {
      EXPECT_LE(Line.size(), 78u) << Line;
    }
    if (Line.find("=?") != std::string::npos) {
      EXPECT_LE(Line.size(), 76u) << Line;
    }
    for (size_t At = Line.find("=?"); At != std::string::npos; At = Line.find("=?", At + 2)) {
      const size_t B = Line.find("?B?", At);
      ASSERT_NE(B, std::string::npos) << Line;
      const size_t End = Line.find("?=", B + 3);
      ASSERT_NE(End, std::string::npos) << Line;
      EXPECT_LE(End + 2 - At, 75u) << Line.substr(At, End + 2 - At);
      if (Line.compare(At, 8, "=?utf-8?") == 0) {
        EXPECT_TRUE(IsValidUtf8(DecodeBase64(Line.substr(B + 3, End - B - 3))))
            << Line.substr(At, End + 2 - At);
      }
      At = End;
    }
  }
}

// Latin-1 text as UTF-8, as Python prints it.
inline std::string Latin1ToUtf8(const std::string &Raw) {
  std::string Out;
  for (unsigned char C : Raw)
    AppendUtf8(Out, C);
  return Out;
}

// Words joined by blanks up to about Length characters.
inline std::string Words(const std::string &Word, size_t Length) {
  std::string Out;
  while (Out.size() < Length)
    Out += (Out.empty() ? "" : " ") + Word;
  return Out;
}

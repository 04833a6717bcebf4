#include "platform/Utf16Text.h"

#include <gtest/gtest.h>

// UTF-16 to UTF-8: pairs joined, NULs kept, a surrogate without its partner
// replaced, or, as an escaped byte, given back as that byte.
TEST(Utf16Text, Utf16ToUtf8) {
  struct TCase {
    std::u16string Units;
    TUnpairedSurrogate Unpaired;
    std::string Text;
  } Cases[] = {
      {u"Grüße €", TUnpairedSurrogate::Replace, "Grüße €"},
      {u"\U0001F600!", TUnpairedSurrogate::Replace, "\xF0\x9F\x98\x80!"},
      {std::u16string(u"a\0b", 3), TUnpairedSurrogate::Replace, std::string("a\0b", 3)},
      {u"\xD83D"
       u"x",
       TUnpairedSurrogate::Replace, "\xEF\xBF\xBDx"},                             // high alone
      {u"x\xDE00", TUnpairedSurrogate::Replace, "x\xEF\xBF\xBD"},                 // low alone
      {u"\xDE00\xD83D", TUnpairedSurrogate::Replace, "\xEF\xBF\xBD\xEF\xBF\xBD"}, // wrong order
      {u"\xDCFF\xDC80", TUnpairedSurrogate::Replace, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {u"\xDCFF\xDC80\xDC7F", TUnpairedSurrogate::ByteEscape, "\xFF\x80\xEF\xBF\xBD"},
      {u"\xD83D\xDE00", TUnpairedSurrogate::ByteEscape, "\xF0\x9F\x98\x80"},
  };
  for (const TCase &Case : Cases)
    EXPECT_EQ(Utf16ToUtf8(Case.Units, Case.Unpaired), Case.Text) << Case.Text;
}

// Bytes to code units in either order; an odd last byte is dropped.
TEST(Utf16Text, Utf16Units) {
  EXPECT_EQ(Utf16Units(std::string("A\0\x3D\xD8\x00\xDE", 6), false), u"A\U0001F600");
  EXPECT_EQ(Utf16Units(std::string("\0A\xD8\x3D\xDE\x00", 6), true), u"A\U0001F600");
  EXPECT_EQ(Utf16Units(std::string("A\0B", 3), false), u"A");
  EXPECT_EQ(Utf16Units("", true), u"");
}

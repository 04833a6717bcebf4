#include "platform/AsciiText.h"

#include <gtest/gtest.h>

// Text for a log line: controls, separators and stray bytes escaped,
// backslashes doubled, printable text (UTF-8 included) unchanged; a bound
// cuts between whole escapes and characters and says how much was left out.
TEST(AsciiText, EscapeControls) {
  struct TCase {
    std::string Text;
    size_t Limit;
    std::string Shown;
  } Cases[] = {
      {"plain Grüße <&>", 100, "plain Grüße <&>"},
      {std::string("a\0\r\n\t\x1b\x7f", 7), 100, "a\\x00\\r\\n\\t\\x1B\\x7F"},
      {"back\\slash", 100, "back\\\\slash"},
      {"\xc2\x85\xe2\x80\xa8\xe2\x80\xa9", 100, "\\u0085\\u2028\\u2029"},
      {"\xff\xc3(\xed\xa0\x80", 100, "\\xFF\\xC3(\\xED\\xA0\\x80"},
      {"abcdef", 6, "abcdef"},
      {"abcdefg", 6, "abcdef... (1 more bytes)"},
      {"abcde\r", 6, "abcde... (1 more bytes)"}, // an escape is not cut
      {"abcdeü", 6, "abcde... (2 more bytes)"},  // nor a character
      {"\r\r\r\r", 5, "\\r\\r... (2 more bytes)"},
      {"", 0, ""},
  };
  for (const TCase &Case : Cases)
    EXPECT_EQ(EscapeControls(Case.Text, Case.Limit), Case.Shown) << Case.Shown;
}

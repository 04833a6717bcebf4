#include "notify/CommaText.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAreArray;

TEST(CommaText, ReadsItemsByTheCommaTextRules) {
  using namespace std::string_literals;
  struct TCase {
    std::string Text;
    std::vector<std::string> Items;
  } Cases[] = {
      {"", {}},
      {" \t\r\n ", {}},
      {"a@x.test", {"a@x.test"}},
      {"a@x.test, b@x.test", {"a@x.test", "b@x.test"}},
      {"  a@x.test ,\t b@x.test  ", {"a@x.test", "b@x.test"}},
      // How the configuration window stores a line with blanks and quotes.
      {R"("""Jane Doe"" <jane@x.test>")", {R"("Jane Doe" <jane@x.test>)"}},
      {R"("a,b","c d")", {"a,b", "c d"}},
      // An unquoted blank ends an item as a comma does.
      {R"("Jane Doe" <jane@x.test>)", {"Jane Doe", "<jane@x.test>"}},
      {"Jane Doe <jane@x.test>", {"Jane", "Doe", "<jane@x.test>"}},
      {"a b,c", {"a", "b", "c"}},
      // Empty items: two commas in a row, a leading comma, a trailing one.
      {"a,,b", {"a", "", "b"}},
      {",a", {"", "a"}},
      {"a,", {"a", ""}},
      {"a, ", {"a"}},
      {"a,\"\",b", {"a", "", "b"}},
      // A quote closes the item; what follows it starts the next one.
      {R"("a"b)", {"a", "b"}},
      // A quote that never closes runs to the end of the text.
      {R"("a, b)", {"a, b"}},
      {R"(x,"a""b)", {"x", "a\"b"}},
      // A quote inside an unquoted item is an ordinary character.
      {R"(a"b,c)", {"a\"b", "c"}},
      // Characters above 127 belong to the item.
      {"\xc3\xa9t\xc3\xa9@x.test,b", {"\xc3\xa9t\xc3\xa9@x.test", "b"}},
      // A NUL ends the text.
      {"a,b\0c,d"s, {"a", "b"}},
  };
  for (const TCase &Case : Cases) {
    SCOPED_TRACE("text: " + Case.Text);
    EXPECT_THAT(ReadCommaText(Case.Text), ElementsAreArray(Case.Items));
  }
}

// Writing quotes exactly the items that reading would split or strip, so
// that every list reads back as written.
TEST(CommaText, WritesItemsThatReadBack) {
  struct TCase {
    std::vector<std::string> Items;
    std::string Text;
  } Cases[] = {
      {{}, ""},
      {{""}, "\"\""},
      {{"a@x.test", "b@x.test"}, "a@x.test,b@x.test"},
      {{"Jane Doe <jane@x.test>"}, "\"Jane Doe <jane@x.test>\""},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
      {{"a,b", "c\td", ""}, "\"a,b\",\"c\td\","},
      {{"", "a"}, ",a"},
  };
  for (const TCase &Case : Cases) {
    EXPECT_EQ(WriteCommaText(Case.Items), Case.Text);
    EXPECT_THAT(ReadCommaText(Case.Text), ElementsAreArray(Case.Items)) << Case.Text;
  }
}

#include "settings/Util.h"

#include <gtest/gtest.h>

namespace {

TEST(XMLEscape, ReplacesTheFiveCharactersOnly) {
  const std::pair<std::string, std::string> Cases[] = {
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
      {"&amp; &lt;", "&amp;amp; &amp;lt;"}, // entities already there are escaped again
      {"<<&&>>", "&lt;&lt;&amp;&amp;&gt;&gt;"},
      {"plain text, 100% \\ / \t\xC3\xA9", "plain text, 100% \\ / \t\xC3\xA9"},
      {"", ""},
  };
  for (const auto &[Text, Escaped] : Cases)
    EXPECT_EQ(XMLEscape(Text), Escaped) << Text;
}

TEST(Util, FileVersionComesFromTheProcessWideVersionInfo) {
  InitVersionInfo();
  TVersionInfo *First = VersionInfo;
  ASSERT_NE(First, nullptr);
  InitVersionInfo();
  EXPECT_EQ(VersionInfo, First);
  EXPECT_EQ(GetFileVersion(), BRV_PROJECT_VERSION);
}

} // namespace

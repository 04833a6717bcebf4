#include "settings/Util.h"

#include <gtest/gtest.h>

#include <clocale>
#include <ctime>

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

// Escaped text made well-formed XML 1.0 on one line.
TEST(XMLEscape, WellFormedReplacesWhatXmlForbids) {
  const std::pair<std::string, std::string> Cases[] = {
      {"a&amp;b \t\xC3\xA9\x7f\xef\xbf\xbd", "a&amp;b \t\xC3\xA9\x7f\xef\xbf\xbd"},
      {"line\r\nnext\n", "line&#13;&#10;next&#10;"},
      {std::string("\0\x01\x1f", 3), "\uFFFD\uFFFD\uFFFD"},
      {"\xef\xbf\xbe\xef\xbf\xbf", "\uFFFD\uFFFD"}, // U+FFFE, U+FFFF
      {"\xff\xc3(\xed\xa0\x80", "\uFFFD\uFFFD(\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto &[Text, Shown] : Cases)
    EXPECT_EQ(XMLWellFormed(Text), Shown) << Shown;
}

TEST(Util, FileVersionComesFromTheProcessWideVersionInfo) {
  InitVersionInfo();
  TVersionInfo *First = VersionInfo;
  ASSERT_NE(First, nullptr);
  InitVersionInfo();
  EXPECT_EQ(VersionInfo, First);
  EXPECT_EQ(GetFileVersion(), BRV_PROJECT_VERSION);
}

std::tm At(int Year, int Month, int Day, int Hour, int Minute, int Second) {
  std::tm Time{};
  Time.tm_year = Year - 1900;
  Time.tm_mon = Month - 1;
  Time.tm_mday = Day;
  Time.tm_hour = Hour;
  Time.tm_min = Minute;
  Time.tm_sec = Second;
  Time.tm_isdst = -1;
  std::mktime(&Time);
  return Time;
}

// In the C locale: short date mm/dd/yy, long time hh:mm:ss.
TEST(Util, DateAndTimeTextsLeaveOutMidnight) {
  const char *Saved = std::setlocale(LC_TIME, nullptr);
  std::string Previous = Saved != nullptr ? Saved : "C";
  std::setlocale(LC_TIME, "C");
  struct {
    std::tm Time;
    const char *Date, *Time_, *DateTime;
  } Cases[] = {
      {At(2024, 3, 5, 13, 4, 5), "03/05/24", "13:04:05", "03/05/24 13:04:05"},
      {At(2024, 3, 5, 0, 0, 0), "03/05/24", "00:00:00", "03/05/24"},
      {At(2024, 3, 5, 0, 0, 1), "03/05/24", "00:00:01", "03/05/24 00:00:01"},
      {At(1999, 12, 31, 23, 59, 59), "12/31/99", "23:59:59", "12/31/99 23:59:59"},
  };
  for (const auto &C : Cases) {
    EXPECT_EQ(DateToStr(C.Time), C.Date);
    EXPECT_EQ(TimeToStr(C.Time), C.Time_);
    EXPECT_EQ(DateTimeToStr(C.Time), C.DateTime);
  }
  std::setlocale(LC_TIME, Previous.c_str());
}

TEST(Util, TrimTakesBlanksAndControlCharactersOffBothEnds) {
  const struct {
    const char *Text;
    const char *Trimmed;
  } Cases[] = {
      {"", ""},         {" \t\r\n\x01", ""}, {"  a b \r\n", "a b"},
      {"\x7f", "\x7f"}, {"a", "a"},          {"\xe9 ", "\xe9"},
  };
  for (const auto &Case : Cases)
    EXPECT_EQ(Trim(Case.Text), Case.Trimmed) << Case.Text;
}

TEST(Util, CaseOfTextTouchesTheLettersAToZOnly) {
  const struct {
    const char *Text, *Upper;
  } Cases[] = {
      {"", ""},
      {"Post", "POST"},
      {"aZ09-_@[`{~", "AZ09-_@[`{~"},
      {"caf\xe9 \xff", "CAF\xe9 \xff"},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(UpperCase(Case.Text), Case.Upper) << Case.Text;
    EXPECT_TRUE(SameText(Case.Text, Case.Upper)) << Case.Text;
  }
  const struct {
    const char *A, *B;
    bool Same;
  } Pairs[] = {
      {"Content-Type", "content-type", true},
      {"LOCATION:", "location:", true},
      {"abc", "abcd", false},
      {"@", "`", false}, // differ by the case bit, but are no letters
      {"[", "{", false},
      {"\xc9", "\xe9", false}, // letters outside a to z keep their case
  };
  for (const auto &Pair : Pairs)
    EXPECT_EQ(SameText(Pair.A, Pair.B), Pair.Same) << Pair.A << " / " << Pair.B;
}

} // namespace

// A near miss names the setting meant; a name far from every setting, or a
// short one with too many changes, names none.
TEST(NearestName, NamesOnlyACloseSlip) {
  const std::vector<std::string> Known = {"Mail_Server", "Mail_PortNum", "POP3_Server", "DoFP",
                                          "DoFTP"};
  const struct {
    const char *Name;
    const char *Nearest;
  } Cases[] = {
      {"Mail_Sever", "Mail_Server"}, // a letter left out
      {"mail_servr", "Mail_Server"}, // letter case does not count
      {"Mail_PortNumm", "Mail_PortNum"},
      {"Mail_Srver2", "Mail_Server"}, // two changes
      {"Mail_Svr", ""},               // three
      {"POP3_Sever", "POP3_Server"},  // the nearer of two candidates
      {"DoFPT", "DoFP"},              // one change, DoFTP two
      {"DoXY", ""},                   // two changes in a name of four letters
      {"Colour", ""},
  };
  for (const auto &Case : Cases)
    EXPECT_EQ(NearestName(Case.Name, Known), Case.Nearest) << Case.Name;
}

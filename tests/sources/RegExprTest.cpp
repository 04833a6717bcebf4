// The regular-expression dialect of the page fetch, run on PCRE2.
#include "sources/RegExpr.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace std::string_literals;

// One row of the match table. Expected holds the text the match must cover, and Position is the
// byte offset where it must start. Position is checked only when Expected is set, and rows that
// leave it out expect the match at offset 0.
struct MatchCase {
  const char *Why;
  std::string Expression;
  std::string Subject;
  std::optional<std::string> Expected; // the matched text; none: no match
  std::size_t Position = 0;
};

// Each row states one rule of the dialect, checked against PCRE2 through TRegex. Some rows need
// tracing. In "(a)\\10" there is only one group, so the escape reads as a back reference to group
// 1 followed by a literal 0. In "size=2>* x" the star applies to '>' alone, so zero '>' lets
// "size=2 x" match. "a|ab" on "ab" gives "a" because the first alternative that matches wins.
// "[\\xE0-\\xDF]" is accepted here only because (?r) is on by default; under (?-r) the error table
// refuses it.
const MatchCase MatchCases[] = {
    // Defaults.
    {"dot takes LF by default", "a.c", "a\nc", "a\nc"},
    {"dot takes CR by default", "a.c", "a\rc", "a\rc"},
    {"(?-s) dot refuses LF", "(?-s)a.c", "a\nc", std::nullopt},
    {"(?-s) dot refuses CR", "(?-s)a.c", "a\rc", std::nullopt},
    {"(?-s) dot takes others", "(?-s)a.c", "a\tc", "a\tc"},
    {"(?s) after (?-s)", "(?-s)(?s)a.c", "a\nc", "a\nc"},
    {"case is significant", "ABC", "abc", std::nullopt},
    {"(?i) ignores case", "(?i)ABC", "xabc", "abc", 1},
    {"modifier letters in capitals", "(?I)abc", "ABC", "ABC"},
    {"(?-i) turns it off", "(?i)a(?-i)B", "Ab", std::nullopt},
    {"(?-i) leaves what came before", "(?i)a(?-i)B", "AB", "AB"},
    {"blanks are literal", "a b", "xa b", "a b", 1},
    {"$ only at the very end", "a$", "a\n", std::nullopt},
    {"$ at the end", "a$", "ba", "a", 1},
    {"^ only at the start", "^b", "a\nb", std::nullopt},
    {"(?m) ^ after LF", "(?m)^b", "a\nb", "b", 2},
    {"(?m) ^ after CR LF", "(?m)^b", "a\r\nb", "b", 3},
    {"(?m) $ before CR LF", "(?m)a$", "a\r\nb", "a", 0},
    {"\\Z is the end of the text", "a\\Z", "a\n", std::nullopt},
    {"\\Z at the end", "a\\Z", "ba", "a", 1},
    {"\\A is the start of the text", "\\Aa", "ba", std::nullopt},
    // Greediness.
    {"greedy by default", "<.*>", "<a><b>", "<a><b>"},
    {"lazy repetition", "<.*?>", "<a><b>", "<a>"},
    {"(?-g) makes repetition lazy", "(?-g)<.*>", "<a><b>", "<a>"},
    {"(?-g) keeps lazy repetition lazy", "(?-g)a+?", "aaa", "a"},
    {"(?-g) on counted repetition", "(?-g)a{2,3}", "aaaa", "aa"},
    {"(?g) turns greed back on", "(?-g)(?g)a+", "aaa", "aaa"},
    {"modifiers end with their group", "((?-g)a)a+", "aaa", "aaa"},
    {"modifier scope ends at the group", "(a(?i)b)c", "aBC", std::nullopt},
    {"modifier reaches within its group", "(a(?i)b)c", "aBc", "aBc"},
    {"modifier reaches later alternatives", "(a(?i)b|c)", "C", "C"},
    // (?x) and comments.
    {"(?x) drops blanks and comments", "(?x) a b c # note\n d", "abcd", "abcd"},
    {"(?x) escaped blank", "(?x)a\\ b", "a b", "a b"},
    {"(?x) blank before a quantifier", "(?x)a +", "aaa", "aaa"},
    {"(?x) leaves classes alone", "(?x)[ ]", "x y", " ", 1},
    {"(?-x) restores blanks", "(?x)a (?-x)b c", "ab c", "ab c"},
    {"comment group matches nothing", "a(?#note)b", "ab", "ab"},
    {"comment between atom and quantifier", "a(?#note)+", "aaa", "aaa"},
    // Repetition.
    {"{n}", "ab{2}c", "abbc", "abbc"},
    {"{n,}", "ab{2,}c", "abbbbc", "abbbbc"},
    {"{n,m} upper bound", "ab{1,2}c", "abbbc", std::nullopt},
    {"{n,m}? lazy", "a{2,3}?", "aaaa", "aa"},
    {"? optional", "ab?c", "ac", "ac"},
    {"+ needs one", "ab+c", "ac", std::nullopt},
    {"brace without a count is literal", "a{,2}", "a{,2}", "a{,2}"},
    {"brace with letters is literal", "a{x}", "a{x}", "a{x}"},
    {"single character then *", "size=2>* x", "size=2 x", "size=2 x"},
    // Atoms.
    {"class range", "[a-c]+", "xabcd", "abc", 1},
    {"negated class", "[^a-c]+", "abxyc", "xy", 2},
    {"] first in a class", "[]a]+", "x]a]", "]a]", 1},
    {"- last in a class", "[a-]+", "xa-a", "a-a", 1},
    {"\\d and . in a class", "[\\d.]+", "ip 1.2.3.4 x", "1.2.3.4", 3},
    {"\\D in a class is a D", "[\\D]", "1D", "D", 1},
    {"\\s and \\w in a class", "[\\s\\w]+", ".a_ 1.", "a_ 1", 1},
    {"escaped range ends", "[\\x41-\\x43]+", "ABCD", "ABC"},
    {"escaped ] in a class", "[\\]]", "a]", "]", 1},
    {"negated class ignoring case", "(?i)[^a]", "A", std::nullopt},
    {"no POSIX classes", "[[:alpha:]]", "a]", "a]"},
    {"\\d", "\\d+", "ab123", "123", 2},
    {"\\D", "\\D+", "12ab3", "ab", 2},
    {"\\w", "\\w+", "..a_1..", "a_1", 2},
    {"\\w is ASCII only", "\\w", "\xe9", std::nullopt},
    {"\\W", "\\W+", "ab.-c", ".-", 2},
    {"\\s", "\\s+", "a \t\r\n\fb", " \t\r\n\f", 1},
    {"\\s leaves out VT", "\\s", "\v", std::nullopt},
    {"\\S", "\\S+", "  ab ", "ab", 2},
    {"\\b", "\\bfoo\\b", "a foo b", "foo", 2},
    {"\\b inside a word", "\\bfoo\\b", "afoo", std::nullopt},
    {"\\B", "\\Boo", "foo", "oo", 1},
    {"back reference", "(a|b)\\1", "abb", "bb", 1},
    {"back reference then a digit", "(a)\\10", "aa0", "aa0"},
    {"leftmost match", "cat|dog", "hotdog", "dog", 3},
    {"first alternative, not the longest", "a|ab", "ab", "a"},
    {"empty match on an empty text", "a*", "", ""},
    {"modifiers alone on an empty text", "(?i)", "", ""},
    // Escapes.
    {"control escapes", "\\t\\n\\r\\f\\a\\e", "\t\n\r\f\a\x1b", "\t\n\r\f\a\x1b"},
    {"hexadecimal escapes", "\\x41\\x{42}\\x{0043}", "ABC", "ABC"},
    {"escaped NUL", "a\\x00b", "a\0b"s, "a\0b"s},
    {"escaped dot", "\\.", "a", std::nullopt},
    {"unknown escapes are literal", "\\q\\%\\z\\Q\\G\\K\\p\\0", "q%zQGKp0", "q%zQGKp0"},
    {"no PCRE2 property escape", "\\p{L}", "p{L}", "p{L}"},
    {"no PCRE2 quoting", "\\Qa.b\\E", "QaxbE", "QaxbE"},
    // (?r): Windows-1251 ranges take in the letters yo.
    {"small letters take in yo", "[\\xE0-\\xFF]", "\xB8", "\xB8"},
    {"capitals take in Yo", "[\\xC0-\\xDF]", "\xA8", "\xA8"},
    {"both alphabets", "[\\xE0-\\xDF]+", "\xA8\xC0\xFF\xB8", "\xA8\xC0\xFF\xB8"},
    {"only the whole alphabet", "[\\xE0-\\xFE]", "\xB8", std::nullopt},
    {"(?-r) leaves yo out", "(?-r)[\\xE0-\\xFF]", "\xB8", std::nullopt},
    // Stored expression forms.
    {"repeated modifier prefix", "(?i)(?s)(?i)(?s)WAN IP:", "wan ip:", "wan ip:"},
    {"escapes for CR and LF", "size=2>\\r\\n", "size=2>\r\n", "size=2>\r\n"},
    {"unescaped dot", "I.P. Address:", "I-P- Address:", "I-P- Address:"},
};

// Value-parameterized fixture with no state of its own; each instance receives one MatchCase
// through GetParam.
class DialectMatch : public testing::TestWithParam<MatchCase> {};

// Compiles the dialect expression, runs it once from offset 0, and compares the matched slice of
// the subject and its start offset with the row.
TEST_P(DialectMatch, MatchesAsTheDialectSays) {
  const MatchCase &C = GetParam();
  // Puts the row's Why text into every failure message, since the generated test names carry only
  // an index.
  SCOPED_TRACE(C.Why);
  // A bad expression throws ERegexError here. That fails the test outright, because no row in this
  // table is meant to be refused.
  const TRegex Expression(C.Expression);
  const std::optional<TRegexMatch> M = Expression.Exec(C.Subject);
  if (!C.Expected) {
    // GoogleTest builds the streamed message only when the expectation fails, that is when M holds
    // a match, so M->Position is read only in that case.
    EXPECT_FALSE(M) << "matched at " << M->Position << "; pattern " << Expression.Pattern();
    return;
  }
  // ASSERT rather than EXPECT, so the test returns before the next lines dereference an empty
  // optional.
  ASSERT_TRUE(M) << "pattern " << Expression.Pattern();
  EXPECT_EQ(C.Subject.substr(M->Position, M->Length), *C.Expected);
  EXPECT_EQ(M->Position, C.Position);
}

// Row descriptions contain blanks and punctuation, which GoogleTest does not allow in test names,
// so each case is named "Case" plus its index in MatchCases.
INSTANTIATE_TEST_SUITE_P(Rules, DialectMatch, testing::ValuesIn(MatchCases),
                         [](const testing::TestParamInfo<MatchCase> &I) {
                           return "Case" + std::to_string(I.index);
                         });

// One expression that the constructor must refuse, paired with the full text of the exception's
// what().
struct ErrorCase {
  std::string Expression;
  std::string Message;
};

// Positions in the messages are 1-based character offsets into the expression. "(?i:a)" reports
// ':' at 4. "a(?i)*" reports the star at 6, because a modifier group is not something a quantifier
// can follow. "[]" is unterminated because a ']' right after '[' is taken as a literal member.
// "(*ACCEPT)" fails on the '*' at 2, which directly follows the '('.
const ErrorCase ErrorCases[] = {
    {"", "empty expression"},
    {"(?:a)", "unsupported group \"(?:\" at position 1"},
    {"x(?=a)", "unsupported group \"(?=\" at position 2"},
    {"(?!a)", "unsupported group \"(?!\" at position 1"},
    {"(?<=a)b", "unsupported group \"(?<\" at position 1"},
    {"(?P<n>a)", "unsupported group \"(?P\" at position 1"},
    {"(?|a)", "unsupported group \"(?|\" at position 1"},
    {"(?i:a)", "invalid modifier \":\" at position 4"},
    {"(?iq)", "invalid modifier \"q\" at position 4"},
    {"(?i", "missing \")\" at position 1"},
    {"a(b", "missing \")\" at position 2"},
    {"a)", "unmatched \")\" at position 2"},
    {"[a", "missing \"]\" at position 1"},
    {"[]", "missing \"]\" at position 1"},
    {"[a\\", "missing \"]\" at position 3"},
    {"*a", "quantifier follows nothing at position 1"},
    {"a|+b", "quantifier follows nothing at position 3"},
    {"(*ACCEPT)", "quantifier follows nothing at position 2"},
    {"^*", "quantifier follows nothing at position 2"},
    {"\\b+", "quantifier follows nothing at position 3"},
    {"a(?i)*", "quantifier follows nothing at position 6"},
    {"{2}a", "quantifier follows nothing at position 1"},
    {"a**", "nested quantifier at position 3"},
    {"a*+", "nested quantifier at position 3"},
    {"a{2}{3}", "nested quantifier at position 5"},
    {"a???", "nested quantifier at position 4"},
    {"a{3,2}", "repetition range with its maximum below its minimum at position 2"},
    {"a{70000}", "repetition count too large at position 2"},
    {"[z-a]", "invalid range in class at position 2"},
    {"(?-r)[\\xE0-\\xDF]", "invalid range in class at position 7"},
    {"[a-\\d]", "invalid range in class at position 2"},
    {"\\x4", "invalid \\x escape at position 1"},
    {"a\\xZZ", "invalid \\x escape at position 2"},
    {"\\x{}", "invalid \\x escape at position 1"},
    {"\\x{41", "invalid \\x escape at position 1"},
    {"\\x{100}", "character code above 255 in \\x escape at position 1"},
    {"a\\", "backslash at the end of the expression at position 2"},
    {"(a)\\2", "reference to missing group 2 at position 4"},
    {"a(?#open", "missing \")\" after comment at position 2"},
};

class DialectError : public testing::TestWithParam<ErrorCase> {};

// Passes only when the constructor throws ERegexError with the exact message. Any other exception
// type escapes the catch, and GoogleTest then records it as a failure.
TEST_P(DialectError, IsRefusedWithItsMessage) {
  const ErrorCase &C = GetParam();
  try {
    TRegex Expression(C.Expression);
    // Reached only if construction succeeded. The message shows the PCRE2 pattern the expression
    // was turned into.
    ADD_FAILURE() << "compiled to " << Expression.Pattern();
  } catch (const ERegexError &E) {
    EXPECT_EQ(std::string(E.what()), C.Message);
  }
}

// Same index-based naming as the match table, since the expressions themselves hold characters not
// allowed in test names.
INSTANTIATE_TEST_SUITE_P(Refused, DialectError, testing::ValuesIn(ErrorCases),
                         [](const testing::TestParamInfo<ErrorCase> &I) {
                           return "Case" + std::to_string(I.index);
                         });

// Each page is 200002 bytes: 100000 copies of "1," plus " Q", or 200000 'a' plus "bc". The target
// letter is missing or comes after text the expression cannot get past. The expressions are meant
// to make the engine backtrack without end or nest a repeated group as deep as the page. Exec must
// then stop with an error instead of running on.
TEST(RegexExec, RunawayExpressionOnALargePageEndsInAnError) {
  std::string Commas;
  for (int I = 0; I < 100'000; ++I)
    Commas += "1,";
  Commas += " Q";
  const std::string Letters = std::string(200'000, 'a') + "bc";
  // Page is a reference, which is safe only because Commas and Letters outlive the Cases array
  // declared just below.
  struct Runaway {
    const char *Expression;
    const std::string &Page;
  };
  // Backtracking without end, and a repeated group as deep as the page.
  const Runaway Cases[] = {{"(.*?,){11}Q", Commas},
                           {"(?-g)(.*,){11}Q", Commas},
                           {"(a|aa)*c", Letters},
                           {"(?-g)(a|aa)*c", Letters}};
  for (const Runaway &C : Cases) {
    SCOPED_TRACE(C.Expression);
    try {
      (void)TRegex(C.Expression).Exec(C.Page);
      ADD_FAILURE() << "the match ran to an end";
    } catch (const ERegexError &E) {
      // rfind with a start position of 0 can only find the text at offset 0, so this checks that
      // the message begins with "matching stopped: ".
      EXPECT_EQ(std::string(E.what()).rfind("matching stopped: ", 0), 0u) << E.what();
    }
    // The same through the cut that the page fetch makes.
    EXPECT_THROW(CutBetween("<p>" + C.Page, "<p>", C.Expression), ERegexError);
  }
}

// Exec with a start offset still sees the whole text. At offset 1 in "aa", '^' does not match,
// because position 1 is not the start of the text. In "ba" at offset 1, \b does not match, because
// the 'b' before the offset counts as a word character.
TEST(RegexExec, StartOffsetKeepsTheTextsStart) {
  const TRegex Caret("^a");
  EXPECT_FALSE(Caret.Exec("aa", 1));
  const TRegex Word("\\ba");
  EXPECT_FALSE(Word.Exec("ba", 1));
  // Searching "ba a" from offset 2 skips the 'a' at 1. The result at 3 is an offset into the whole
  // text, not into the part after the start offset.
  const std::optional<TRegexMatch> M = TRegex("a").Exec("ba a", 2);
  ASSERT_TRUE(M);
  EXPECT_EQ(M->Position, 3u);
  // An offset equal to the text length is accepted, and "$" matches there with an empty match.
  EXPECT_TRUE(TRegex("$").Exec("ab", 2));
  // Offset 3 lies past the end of a 2-byte text, which raises ERegexError rather than returning no
  // match.
  EXPECT_THROW((void)TRegex("a").Exec("ab", 3), ERegexError);
}

// GroupCount counts only the three capture groups. Groups has one more entry, with index 0 being
// the whole match. In "v 10.20;", "10" starts at 2 and "20" at 5, both offsets into the subject.
// The third group belongs to the alternative that did not take part, so it is reported as not
// matched instead of being dropped.
TEST(RegexExec, GivesSubMatches) {
  const TRegex Expression("(\\d+)\\.(\\d+)|(x)");
  ASSERT_EQ(Expression.GroupCount(), 3u);
  const std::optional<TRegexMatch> M = Expression.Exec("v 10.20;");
  ASSERT_TRUE(M);
  ASSERT_EQ(M->Groups.size(), 4u);
  EXPECT_EQ(M->Position, 2u);
  EXPECT_EQ(M->Length, 5u);
  EXPECT_TRUE(M->Groups[0].Matched);
  EXPECT_EQ(M->Groups[1].Position, 2u);
  EXPECT_EQ(M->Groups[1].Length, 2u);
  EXPECT_EQ(M->Groups[2].Position, 5u);
  EXPECT_EQ(M->Groups[2].Length, 2u);
  EXPECT_FALSE(M->Groups[3].Matched);
}

// A moved-from TRegex raises ERegexError on Exec instead of matching. Assigning a new TRegex to it
// makes it usable again, and the moved-to object keeps the compiled expression.
TEST(RegexExec, MovedExpressionKeepsWorking) {
  TRegex First("b+");
  TRegex Second(std::move(First));
  EXPECT_THROW((void)First.Exec("abb"), ERegexError);
  std::optional<TRegexMatch> M = Second.Exec("abb");
  ASSERT_TRUE(M);
  EXPECT_EQ(M->Length, 2u);
  First = TRegex("c");
  M = First.Exec("abc");
  ASSERT_TRUE(M);
  EXPECT_EQ(M->Position, 2u);
}

TEST(RegexExec, InitialModifiersApply) {
  TRegexModifiers Mods;
  Mods.I = true;
  Mods.G = false;
  const std::optional<TRegexMatch> M = TRegex("A+", Mods).Exec("aaa");
  ASSERT_TRUE(M);
  EXPECT_EQ(M->Length, 1u);
}

// One cut: Page is searched for Preceding, then for Following, and Status and Text give the
// outcome.
struct CutCase {
  const char *Why;
  std::string Page;
  std::string Preceding;
  std::string Following;
  TCutStatus Status;
  std::string Text;
};

// Following is searched only in the rest of the page after the end of the Preceding match, and
// Text is whatever lies between the two matches. "$" as Following matches empty at the page end,
// so Text is the whole rest. "^1" matches at the very start of the rest, so Text is empty. "\\d$"
// matches the final digit, which is left out of Text. When a match is not found, Text is empty.
const CutCase CutCases[] = {
    {"external page with the default expressions", "<p>Your IP address is \"203.0.113.7\"</p>",
     "IP address is \"", "\"", TCutStatus::Found, "203.0.113.7"},
    {"$ takes the whole rest", "addr: 203.0.113.7 \r\n", "addr:", "$", TCutStatus::Found,
     " 203.0.113.7 \r\n"},
    {"only the first match before counts", "ip=192.0.2.1;ip=198.51.100.2;", "ip=", ";",
     TCutStatus::Found, "192.0.2.1"},
    {"further text before the following match", "ip=192.0.2.1 up;", "ip=", ";", TCutStatus::Found,
     "192.0.2.1 up"},
    {"preceding not found", "nothing here", "ip=", ";", TCutStatus::PrecedingNotFound, ""},
    {"following not found", "ip=192.0.2.1", "ip=", ";", TCutStatus::FollowingNotFound, ""},
    {"following searched in the rest only", "; ip=192.0.2.1", "ip=", ";",
     TCutStatus::FollowingNotFound, ""},
    {"^ in following is the start of the rest", "ip=192.0.2.1", "ip=", "^1", TCutStatus::Found, ""},
    {"$ in an expression is the end of the page", "ip=192.0.2.1", "ip=", "\\d$", TCutStatus::Found,
     "192.0.2."},
};

class Cut : public testing::TestWithParam<CutCase> {};

// Runs CutBetween on the row's page and compares both the status and the cut text.
TEST_P(Cut, TakesTheTextBetween) {
  const CutCase &C = GetParam();
  SCOPED_TRACE(C.Why);
  const TRegexCut R = CutBetween(C.Page, C.Preceding, C.Following);
  EXPECT_EQ(R.Status, C.Status);
  EXPECT_EQ(R.Text, C.Text);
}

INSTANTIATE_TEST_SUITE_P(Pages, Cut, testing::ValuesIn(CutCases),
                         [](const testing::TestParamInfo<CutCase> &I) {
                           return "Case" + std::to_string(I.index);
                         });

// An empty or refused expression throws ERegexError only when CutBetween compiles it. Preceding is
// compiled first. When Preceding finds nothing, a broken Following is never compiled and the call
// returns PrecedingNotFound.
TEST(CutBetween, FaultyExpressionsRaiseOnlyWhenUsed) {
  EXPECT_THROW(CutBetween("abc", "", ";"), ERegexError);
  EXPECT_THROW(CutBetween("abc", "(?:a)", ";"), ERegexError);
  // Following is compiled only once Preceding has matched.
  EXPECT_EQ(CutBetween("abc", "z", "(").Status, TCutStatus::PrecedingNotFound);
  EXPECT_THROW(CutBetween("abc", "a", "("), ERegexError);
  EXPECT_THROW(CutBetween("abc", "a", ""), ERegexError);
}

} // namespace

// Tokens: names, the case-insensitive one-pass replacement, and the expansion
// against the real cards of a namespace.
#include "notify/Tokens.h"
#include "settings/Util.h"

#include "CheckFixture.h"

#include <algorithm>

namespace {

TEST(Tokens, TokenNameOfEveryKindOfIndex) {
  const std::pair<int32_t, const char *> Cases[] = {
      {-1, "%IPADDRESS_R%"},  {-2, "%IPADDRESS_E%"},        {0, "%IPADDRESS_0%"},
      {3, "%IPADDRESS_3%"},   {65535, "%IPADDRESS_65535%"}, {-3, "%IPADDRESS_-3%"},
      {10, "%IPADDRESS_10%"},
  };
  for (const auto &[Index, Token] : Cases)
    EXPECT_EQ(TokenName(Index), Token) << Index;
}

struct TReplaceCase {
  const char *Text;
  const char *Pattern;
  const char *Replacement;
  const char *Expected;
};

TEST(Tokens, ReplaceAllIgnoresCaseAndDoesNotRescanInsertedText) {
  const TReplaceCase Cases[] = {
      {"", "%IPADDRESS_3%", "x", ""},
      {"no tokens here", "%IPADDRESS_3%", "x", "no tokens here"},
      {"http://%ipaddress_3%/", "%IPADDRESS_3%", "192.0.2.1", "http://192.0.2.1/"},
      {"%IpAdDrEsS_r% and %IPADDRESS_R%", "%IPADDRESS_R%", "1.2.3.4", "1.2.3.4 and 1.2.3.4"},
      {"a%IPADDRESS_3%b%IPADDRESS_3%c%IPADDRESS_3%", "%IPADDRESS_3%", "[v]", "a[v]b[v]c[v]"},
      // The closing percent sign is part of the token.
      {"%IPADDRESS_10% %IPADDRESS_1%", "%IPADDRESS_1%", "v", "%IPADDRESS_10% v"},
      // An inserted value that holds the token is not replaced again.
      {"%t%%t%", "%T%", "%t%", "%t%%t%"},
      {"%x%", "%X%", "%X%%X%", "%X%%X%"},
      // Overlapping occurrences: scanning goes on after each match.
      {"%%%%", "%%%", "!", "!%"},
      // Text outside the matches is kept as written, letter case included.
      {"Last Change: %DATESTAMP%.", "%DateStamp%", "d", "Last Change: d."},
  };
  for (const auto &C : Cases)
    EXPECT_EQ(ReplaceAllIgnoreCase(C.Text, C.Pattern, C.Replacement), C.Expected) << C.Text;
}

// The clock is read for each token; the texts come from one of the moments
// around the call.
TEST(Tokens, DateAndTimeTokensCarryTheCurrentMoment) {
  const std::tm Before = LocalNow();
  const std::string Got = ExpandTokens("%DateTimeStamp%|%datestamp%|%TIMESTAMP%|%DateStamp%");
  const std::tm After = LocalNow();
  std::vector<std::string> Allowed;
  for (const std::tm &A : {Before, After})
    for (const std::tm &B : {Before, After})
      for (const std::tm &C : {Before, After})
        Allowed.push_back(DateTimeToStr(A) + "|" + DateToStr(B) + "|" + TimeToStr(C) + "|" +
                          DateToStr(B));
  EXPECT_NE(std::find(Allowed.begin(), Allowed.end(), Got), Allowed.end()) << Got;
}

class ExpandTokensTest : public TCheckTest {};

TEST_F(ExpandTokensTest, ReplacesTheTokensOfWatchedCurrentSources) {
  AddCard("brv0", "LAN");
  AddCard("brv1", "Unwatched");
  AddCard("brv2", "Two addresses");
  AddCard("brv3", "No address");
  Ns().AddAddress("brv0", "192.0.2.10/24");
  Ns().AddAddress("brv1", "192.0.2.20/24");
  Ns().AddAddress("brv2", "198.51.100.1/24");
  Ns().AddAddress("brv2", "198.51.100.2/24");
  const std::string Lan = TokenName(CardIndex("brv0")), Off = TokenName(CardIndex("brv1")),
                    Two = TokenName(CardIndex("brv2")), None = TokenName(CardIndex("brv3"));
  SetList(MonitorIPsKey, {{Name(CardIndex("brv1")), 0}});
  SetString("RouterType", "Linksys"); // watched; the names-only list gives it 0
  LoadSettings();
  LoadMonitorIPs();
  GetCurrentIPs(true);

  struct {
    std::string Text, Expected;
  } Cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"http://" + Lan + "/ and " + Lan + " and " + Lan,
       "http://192.0.2.10/ and 192.0.2.10 and 192.0.2.10"},
      {"on:" + Off, "on:" + Off},
      {"two:" + Two + "," + Two, "two:198.51.100.1,198.51.100.1"},
      {"none:" + None, "none:0.0.0.0"},
      {"router:%ipaddress_r% %IPaddress_R%", "router:0.0.0.0 0.0.0.0"},
      {"external:%ipaddress_e%", "external:%ipaddress_e%"},
      {"missing card:%ipaddress_4000%", "missing card:%ipaddress_4000%"},
  };
  for (const auto &C : Cases)
    EXPECT_EQ(ExpandTokens(C.Text), C.Expected) << C.Text;
}

} // namespace

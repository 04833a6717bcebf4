// The platform values of the diagnostic log's header.
#include "help/SysInfo.h"

#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

namespace {

TEST(HelpSysInfo, LocaleIdsOfLocaleNames) {
  struct TCase {
    const char *Name;
    // Lcid holds Sub shifted ten bits above Primary: en_GB is (2 << 10) | 0x09 = 0x0809, and xx_YY
    // gives primary 0, sub 1, so 0x0400.
    uint16_t Lcid, Primary, Sub;
  } Cases[] = {
      {"C", 0x007F, 0x7F, 0},           {"POSIX", 0x007F, 0x7F, 0},
      {"C.UTF-8", 0x007F, 0x7F, 0},     {"en_US.UTF-8", 0x0409, 0x09, 1},
      {"en_GB", 0x0809, 0x09, 2},       {"de_DE.UTF-8@euro", 0x0407, 0x07, 1},
      {"de_CH.UTF-8", 0x0807, 0x07, 2}, {"fr_CA", 0x0C0C, 0x0C, 3},
      {"xx_YY", 0x0400, 0x00, 1},
  };
  for (const TCase &Case : Cases) {
    TLocaleIds Ids = LocaleIdsOf(Case.Name);
    EXPECT_EQ(Ids.Lcid, Case.Lcid) << Case.Name;
    EXPECT_EQ(Ids.PrimaryLanguage, Case.Primary) << Case.Name;
    EXPECT_EQ(Ids.SubLanguage, Case.Sub) << Case.Name;
  }
  // With LC_ALL set, UserLocaleIds follows it: de_AT is German's sub 3, so (3 << 10) | 0x07 =
  // 0x0C07.
  TScopedEnv All("LC_ALL", "de_AT.UTF-8");
  EXPECT_EQ(UserLocaleIds().Lcid, 0x0C07);
}

TEST(HelpSysInfo, CommandLineAndKernel) {
  std::vector<std::string> Args = CommandLineArgs();
  ASSERT_FALSE(Args.empty());
  EXPECT_NE(Args[0].find("help_tests"), std::string::npos);
  // An rfind starting at position 0 can only match at the start, so the raw command line must
  // begin with the first parsed argument.
  EXPECT_EQ(RawCommandLine().rfind(Args[0], 0), 0u);
  TOsVersion Os = OsVersion();
  EXPECT_EQ(Os.Platform, "Linux");
  EXPECT_GT(Os.Major, 0);
  // Even on Linux the service pack text is never empty.
  EXPECT_FALSE(Os.ServicePack.empty());
}

} // namespace

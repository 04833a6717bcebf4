/*
 * Reads facts about the running system for the log header. uname gives the kernel name, its
 * version text and a numeric release split into major, minor and build. The locale name from the
 * environment maps through two tables to a Windows-style locale id, and the numeric locale gives
 * the decimal separator. /proc/self/cmdline gives the arguments, which RawCommandLine joins back
 * into one line. The functions share no state and can be called in any order.
 */
#include "help/SysInfo.h"

#include "platform/Files.h"
#include "platform/Paths.h"

#include <clocale>
#include <cstdlib>
#include <langinfo.h>
#include <locale.h>
#include <sys/utsname.h>

namespace {

struct TLanguage {
  const char *Code;
  uint16_t Primary;
};

// Maps a language code to its primary language id. nb, nn and no share one id, and a code not
// listed leaves PrimaryLanguage at 0.
constexpr TLanguage Languages[] = {
    {"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06},
    {"de", 0x07}, {"el", 0x08}, {"en", 0x09}, {"es", 0x0A}, {"fi", 0x0B}, {"fr", 0x0C},
    {"he", 0x0D}, {"hu", 0x0E}, {"is", 0x0F}, {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12},
    {"nl", 0x13}, {"nb", 0x14}, {"nn", 0x14}, {"no", 0x14}, {"pl", 0x15}, {"pt", 0x16},
    {"ro", 0x18}, {"ru", 0x19}, {"hr", 0x1A}, {"sk", 0x1B}, {"sv", 0x1D}, {"tr", 0x1F},
    {"uk", 0x22}, {"sl", 0x24}, {"et", 0x25}, {"lv", 0x26}, {"lt", 0x27},
};

// Sub-languages other than the default (1).
struct TVariant {
  const char *Name; // language_TERRITORY
  uint16_t Sub;
};

// Lists full language_TERRITORY names whose sub-language differs from the default 1. They are
// matched against the name with its codeset and modifier removed.
constexpr TVariant Variants[] = {
    {"en_GB", 2}, {"en_AU", 3}, {"en_CA", 4}, {"en_NZ", 5}, {"en_IE", 6}, {"en_ZA", 7},
    {"de_CH", 2}, {"de_AT", 3}, {"de_LU", 4}, {"fr_BE", 2}, {"fr_CA", 3}, {"fr_CH", 4},
    {"fr_LU", 5}, {"es_MX", 2}, {"es_ES", 3}, {"it_CH", 2}, {"nl_BE", 2}, {"pt_PT", 2},
    {"sv_FI", 2}, {"zh_CN", 2}, {"zh_HK", 3}, {"zh_SG", 4}, {"nn_NO", 2},
};

std::string UserLocaleName() {
  // The first variable that is set and not empty wins, so an empty LC_ALL falls through to
  // LC_CTYPE.
  for (const char *Name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char *Value = std::getenv(Name);
    if (Value != nullptr && *Value != '\0')
      return Value;
  }
  return "C";
}

// Reads decimal digits from Pos and leaves Pos on the first non-digit. It stops once Value reaches
// 100000, which keeps the int from overflowing on a long run of digits, and gives 0 when no digit
// is there.
int NumberAt(const std::string &Text, std::size_t &Pos) {
  int Value = 0;
  while (Pos < Text.size() && Text[Pos] >= '0' && Text[Pos] <= '9' && Value < 100000)
    Value = Value * 10 + (Text[Pos++] - '0');
  return Value;
}

} // namespace

TOsVersion OsVersion() {
  TOsVersion Version;
  struct utsname Name {};
  // On failure every field keeps its default: empty texts and zeros.
  if (uname(&Name) != 0)
    return Version;
  Version.Platform = Name.sysname;
  Version.ServicePack = Name.version;
  const std::string Release = Name.release;
  // Release "6.1.0-18-amd64" gives 6, then 1 and 0 after each dot, and parsing stops at "-". A
  // release without dots leaves Minor and Build at 0.
  std::size_t Pos = 0;
  Version.Major = NumberAt(Release, Pos);
  if (Pos < Release.size() && Release[Pos] == '.')
    Version.Minor = NumberAt(Release, ++Pos);
  if (Pos < Release.size() && Release[Pos] == '.')
    Version.Build = NumberAt(Release, ++Pos);
  return Version;
}

TLocaleIds LocaleIdsOf(const std::string &LocaleName) {
  // language[_TERRITORY][.codeset][@modifier]
  std::string Name = LocaleName.substr(0, LocaleName.find_first_of(".@"));
  TLocaleIds Ids;
  if (Name == "C" || Name == "POSIX") {
    Ids.PrimaryLanguage = 0x7F;
  } else {
    Ids.SubLanguage = 1;
    std::string Language = Name.substr(0, Name.find('_'));
    for (const TLanguage &Entry : Languages)
      if (Language == Entry.Code)
        Ids.PrimaryLanguage = Entry.Primary;
    for (const TVariant &Entry : Variants)
      if (Name == Entry.Name)
        Ids.SubLanguage = Entry.Sub;
  }
  // For example, "de_AT.UTF-8" gives Name "de_AT", primary 0x07 and sub 3, so the id is 3 << 10 |
  // 0x07 = 0x0C07. "C" keeps sub 0 and gives 0x007F.
  Ids.Lcid = static_cast<uint16_t>(Ids.SubLanguage << 10 | Ids.PrimaryLanguage);
  return Ids;
}

TLocaleIds UserLocaleIds() {
  return LocaleIdsOf(UserLocaleName());
}

std::string DecimalSeparator() {
  // The empty locale name takes the numeric locale from the environment.
  locale_t Locale = newlocale(LC_NUMERIC_MASK, "", nullptr);
  if (Locale == nullptr)
    return ".";
  // The separator is copied into a string before freelocale, because the text that nl_langinfo_l
  // returns belongs to that locale.
  std::string Separator = nl_langinfo_l(RADIXCHAR, Locale);
  freelocale(Locale);
  return Separator.empty() ? "." : Separator;
}

std::vector<std::string> CommandLineArgs() {
  std::string Content;
  if (!ReadWholeFile("/proc/self/cmdline", Content))
    return {};
  std::vector<std::string> Args;
  std::size_t Start = 0;
  // Each argument ends in a NUL. The last NUL ends the loop without adding an empty argument,
  // while an empty argument between two NULs is kept.
  while (Start < Content.size()) {
    std::size_t End = Content.find('\0', Start);
    if (End == std::string::npos)
      End = Content.size();
    Args.push_back(Content.substr(Start, End - Start));
    Start = End + 1;
  }
  return Args;
}

std::string RawCommandLine() {
  std::string Line;
  for (const std::string &Arg : CommandLineArgs()) {
    if (!Line.empty())
      Line += ' ';
    // An empty argument is quoted so that it still shows as "" in the line.
    if (Arg.empty() || Arg.find_first_of(" \t") != std::string::npos)
      Line += "\"" + Arg + "\"";
    else
      Line += Arg;
  }
  return Line;
}

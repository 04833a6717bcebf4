// What the diagnostic log's header tells about the machine and the process,
// read from Linux: the kernel (uname), the user's locale as the C library
// resolves it, the command line (/proc/self/cmdline) and the running module.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TOsVersion {
  std::string Platform;    // uname's system name, e.g. "Linux"
  int Major = 0;           // from the release, e.g. 6 of "6.1.0-18-amd64"
  int Minor = 0;           // 1
  int Build = 0;           // 0
  std::string ServicePack; // uname's version text, e.g. "#1 SMP ... Debian ..."
};
TOsVersion OsVersion();

// The user's locale (LC_ALL, else LC_CTYPE, else LANG, else "C") as a
// Windows locale id: the primary language id in the low 10 bits, the
// sub-language id above them. "C" and "POSIX" give the invariant locale
// 0x007F; a language not in the table gives 0x0400.
struct TLocaleIds {
  uint16_t Lcid = 0;
  uint16_t PrimaryLanguage = 0;
  uint16_t SubLanguage = 0;
};
TLocaleIds UserLocaleIds();
TLocaleIds LocaleIdsOf(const std::string &LocaleName);

// The decimal separator of the user's numeric locale ("." when it cannot be
// read).
std::string DecimalSeparator();

// The process's arguments, program path first, as /proc/self/cmdline holds
// them (empty when it cannot be read).
std::vector<std::string> CommandLineArgs();
// The arguments joined by blanks, an argument with a blank or tab, or an
// empty one, in double quotes.
std::string RawCommandLine();

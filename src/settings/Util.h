// Process-wide helpers: the version information of the running executable,
// the escaping of text for XML, trimming and case of texts, and local dates
// and times as text.
#pragma once

#include "platform/AsciiText.h"
#include "settings/VersInfo.h"

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

// The TVersionInfo of the running executable, created by InitVersionInfo at
// start-up and never destroyed; null before.
extern TVersionInfo *VersionInfo;

// Creates VersionInfo (once; later calls keep the first). Called by the
// start-up routine after the platform layer is ready and before the settings
// are loaded; an error reading the version resource goes to the caller.
void InitVersionInfo();

// The "FileVersion" string of the running executable. Needs InitVersionInfo.
std::string GetFileVersion();

// Text with & < > " ' replaced by their entities, safe as XML character data
// or attribute value.
std::string XMLEscape(const std::string &Text);

// Text that XMLEscape escaped, made well-formed XML 1.0 on one line: CR and
// LF become the character references "&#13;" and "&#10;"; every other
// character that XML 1.0 does not allow (the controls but tab, U+FFFE,
// U+FFFF) and every byte that is not well-formed UTF-8 becomes U+FFFD.
// Printable text passes unchanged.
std::string XMLWellFormed(std::string_view Escaped);

// Text without its leading and trailing blanks and control characters
// (every character of code 32 or below).
std::string Trim(std::string_view Text);

// A local time in the locale's formats: the short date; the long time; the
// short date, a blank and the long time, the time left out at 00:00:00.
std::string DateToStr(const std::tm &Time);
std::string TimeToStr(const std::tm &Time);
std::string DateTimeToStr(const std::tm &Time);

// The local time now.
std::tm LocalNow();

// The number of letters to insert, delete or change to turn A into B (the
// Levenshtein distance), ASCII letter case ignored.
size_t EditDistance(std::string_view A, std::string_view B);

// Of Candidates, the one nearest to Name by edit distance (letter case
// ignored) when it is close enough to be a typing slip: at most two edits,
// and fewer than a third of Name's letters (rounded up). Empty when none is.
std::string NearestName(std::string_view Name, const std::vector<std::string> &Candidates);

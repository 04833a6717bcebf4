// The tokens of the notification templates: one per address source
// ("%IPADDRESS_3%", "%IPADDRESS_R%", "%IPADDRESS_E%") and three for the date
// and time of the check. Tokens match in any letter case.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// The token of an address index: -1 "%IPADDRESS_R%", -2 "%IPADDRESS_E%",
// any other "%IPADDRESS_" + the index in decimal + "%".
std::string TokenName(int32_t Index);

// Text with the token of every watched current address source replaced by
// its dotted address, then "%DateTimeStamp%", "%DateStamp%" and
// "%TimeStamp%" by the local date and time, each read anew. Inserted texts
// are not scanned again; nothing is escaped.
std::string ExpandTokens(const std::string &Text);

// Every occurrence of Pattern in Text, compared on the upper-case forms under
// the locale's rules, replaced by Replacement in one pass from left to right.
std::string ReplaceAllIgnoreCase(const std::string &Text, const std::string &Pattern,
                                 const std::string &Replacement);

// A local time in the locale's formats: the short date; the long time; the
// short date, a blank and the long time, the time left out at 00:00:00.
std::string DateToStr(const std::tm &Time);
std::string TimeToStr(const std::tm &Time);
std::string DateTimeToStr(const std::tm &Time);

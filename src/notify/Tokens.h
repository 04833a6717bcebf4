// The tokens of the notification templates: one per address source
// ("%IPADDRESS_3%", "%IPADDRESS_R%", "%IPADDRESS_E%") and three for the date
// and time of the check. Tokens match in any letter case.
#pragma once

#include <cstdint>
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

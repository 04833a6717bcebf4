/*
 * Builds the address tokens and expands them in templates: ExpandTokens works from one list of
 * current addresses, replaces each watched source's token, then the three stamps.
 */
#include "notify/Tokens.h"

#include "notify/Records.h"
#include "settings/Util.h"
#include "sources/IPUnit.h"

std::string TokenName(int32_t Index) {
  if (Index == RouterIndex)
    return "%IPADDRESS_R%";
  if (Index == ExternalIndex)
    return "%IPADDRESS_E%";
  // For example, index 3 gives "%IPADDRESS_3%".
  return "%IPADDRESS_" + std::to_string(Index) + "%";
}

std::string ReplaceAllIgnoreCase(const std::string &Text, const std::string &Pattern,
                                 const std::string &Replacement) {
  // An empty pattern would match at every position without moving on, so the text comes back
  // unchanged.
  if (Pattern.empty())
    return Text;
  // Upper-casing keeps every byte in its place, so positions found in the
  // upper-case form hold in the text itself.
  const std::string Search = UpperCase(Text);
  const std::string Wanted = UpperCase(Pattern);
  std::string Result;
  size_t From = 0;
  // The search resumes past each match, so matches never overlap: "aaa" with pattern "aa" is
  // replaced once.
  for (size_t At; (At = Search.find(Wanted, From)) != std::string::npos;
       From = At + Wanted.size()) {
    Result.append(Text, From, At - From);
    Result += Replacement;
  }
  Result.append(Text, From, std::string::npos);
  return Result;
}

std::string ExpandTokens(const std::string &Text) {
  std::string Result = Text;
  TSavedIPsSnapshot Current = CurrentIPs();
  // A card's later entries find their token already replaced, so its first entry's address is the
  // one shown.
  for (const TSavedIP &Entry : *Current)
    if (MonitorIt(Entry.Index))
      Result = ReplaceAllIgnoreCase(Result, TokenName(Entry.Index), IPToStr(Entry.Address));
  Result = ReplaceAllIgnoreCase(Result, "%DateTimeStamp%", DateTimeToStr(LocalNow()));
  Result = ReplaceAllIgnoreCase(Result, "%DateStamp%", DateToStr(LocalNow()));
  Result = ReplaceAllIgnoreCase(Result, "%TimeStamp%", TimeToStr(LocalNow()));
  return Result;
}

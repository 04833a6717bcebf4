#include "settings/Util.h"

#include <stdexcept>

TVersionInfo *VersionInfo = nullptr;

void InitVersionInfo() {
  if (VersionInfo == nullptr)
    VersionInfo = new TVersionInfo(nullptr);
}

std::string GetFileVersion() {
  if (VersionInfo == nullptr)
    throw std::logic_error("GetFileVersion before InitVersionInfo");
  return VersionInfo->GetVersionStringByIndex(3);
}

std::string XMLEscape(const std::string &Text) {
  // One pass gives what the five replacements in turn give, "&" first: the
  // entities put in are never escaped again.
  std::string Result;
  Result.reserve(Text.size());
  for (char C : Text) {
    switch (C) {
    case '&':
      Result += "&amp;";
      break;
    case '<':
      Result += "&lt;";
      break;
    case '>':
      Result += "&gt;";
      break;
    case '"':
      Result += "&quot;";
      break;
    case '\'':
      Result += "&apos;";
      break;
    default:
      Result += C;
    }
  }
  return Result;
}

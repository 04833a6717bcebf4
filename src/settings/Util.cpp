/*
 * Implements the helpers declared in Util.h. VersionInfo is made once by InitVersionInfo and read
 * by GetFileVersion, which refuses to run before it exists. XML text goes through XMLEscape first
 * and XMLWellFormed second; the second only replaces characters and line breaks. NearestName
 * scores each candidate with EditDistance.
 */
#include "settings/Util.h"

#include "platform/LocaleTime.h"

#include <algorithm>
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

std::string XMLWellFormed(std::string_view Escaped) {
  std::string Result;
  Result.reserve(Escaped.size());
  for (size_t I = 0; I < Escaped.size();) {
    uint32_t CodePoint = 0;
    // A Length of 0 marks a byte that starts no well-formed UTF-8; it becomes U+FFFD and the loop
    // steps past that one byte, so the loop always advances.
    const size_t Length = DecodeUtf8(Escaped.substr(I), CodePoint);
    if (CodePoint == '\r' || CodePoint == '\n')
      Result += CodePoint == '\r' ? "&#13;" : "&#10;";
    else if (Length == 0 || (CodePoint < 0x20 && CodePoint != '\t') || CodePoint == 0xFFFE ||
             CodePoint == 0xFFFF)
      AppendUtf8(Result, 0xFFFD);
    else
      Result.append(Escaped.substr(I, Length));
    I += Length == 0 ? 1 : Length;
  }
  return Result;
}

std::string DateToStr(const std::tm &Time) {
  return FormatTime("%x", Time);
}

std::string TimeToStr(const std::tm &Time) {
  return FormatTime("%X", Time);
}

std::string DateTimeToStr(const std::tm &Time) {
  // Exactly midnight counts as a bare date, so 00:00:00 prints the date alone.
  if (Time.tm_hour == 0 && Time.tm_min == 0 && Time.tm_sec == 0)
    return DateToStr(Time);
  return DateToStr(Time) + " " + TimeToStr(Time);
}

std::tm LocalNow() {
  return LocalTimeNow();
}

std::string Trim(std::string_view Text) {
  // Bytes of 0x80 and above compare as unsigned values, so the bytes of multi-byte UTF-8
  // characters are never trimmed.
  const auto Blank = [](char C) { return static_cast<unsigned char>(C) <= ' '; };
  while (!Text.empty() && Blank(Text.front()))
    Text.remove_prefix(1);
  while (!Text.empty() && Blank(Text.back()))
    Text.remove_suffix(1);
  return std::string(Text);
}

size_t EditDistance(std::string_view A, std::string_view B) {
  std::vector<size_t> Row(B.size() + 1);
  for (size_t J = 0; J <= B.size(); ++J)
    Row[J] = J;
  for (size_t I = 1; I <= A.size(); ++I) {
    // One row is enough: Diagonal keeps the previous row's value at J - 1 before Row[J] is
    // overwritten.
    size_t Diagonal = Row[0];
    Row[0] = I;
    for (size_t J = 1; J <= B.size(); ++J) {
      const size_t Above = Row[J];
      const bool Same = UpperAscii(A[I - 1]) == UpperAscii(B[J - 1]);
      Row[J] = std::min({Above + 1, Row[J - 1] + 1, Diagonal + (Same ? 0 : 1)});
      Diagonal = Above;
    }
  }
  return Row[B.size()];
}

std::string NearestName(std::string_view Name, const std::vector<std::string> &Candidates) {
  std::string Best;
  // For a 7-letter Name the bound is min(3, 3) = 3, so at most 2 edits pass; for 4 letters it is
  // 2. The strict comparison keeps the first of equally near candidates.
  size_t BestDistance = std::min<size_t>(3, (Name.size() + 2) / 3);
  for (const std::string &Candidate : Candidates)
    if (const size_t D = EditDistance(Name, Candidate); D < BestDistance) {
      BestDistance = D;
      Best = Candidate;
    }
  return Best;
}

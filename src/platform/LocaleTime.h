// Dates and times in the formats of the C library's locale (LC_TIME).
#pragma once

#include <array>
#include <ctime>
#include <string>

// Time formatted by strftime's Format ("%x" the short date, "%X" the long
// time); empty when the result would not fit 255 characters.
inline std::string FormatTime(const char *Format, const std::tm &Time) {
  std::array<char, 256> Buffer{};
  std::size_t Length = std::strftime(Buffer.data(), Buffer.size(), Format, &Time);
  return std::string(Buffer.data(), Length);
}

// The local time now.
inline std::tm LocalTimeNow() {
  std::time_t Now = std::time(nullptr);
  std::tm Result{};
  localtime_r(&Now, &Result);
  return Result;
}

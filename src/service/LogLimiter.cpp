/*
 * Admit opens an interval at its first line and counts lines past Limit as left out. Roll moves
 * that count into FEnded once the interval has lasted Interval, and TakeLeftOut hands it over
 * once.
 */
#include "service/LogLimiter.h"

TLogLimiter::TLogLimiter(std::size_t Limit, TClock::duration Interval)
    : FLimit(Limit), FInterval(Interval) {}

void TLogLimiter::Roll(TClock::time_point Now) {
  // With a 60 s interval begun at 0 s, a call at 60 s or later closes it.
  if (FOpen && Now - FStart >= FInterval) {
    FEnded += FLeftOut;
    FLeftOut = 0;
    FOpen = false;
  }
}

bool TLogLimiter::Admit(TClock::time_point Now) {
  Roll(Now);
  if (!FOpen) {
    FOpen = true;
    FStart = Now;
    FWritten = 0;
  }
  if (FWritten < FLimit) {
    ++FWritten;
    return true;
  }
  ++FLeftOut;
  return false;
}

std::size_t TLogLimiter::TakeLeftOut(TClock::time_point Now, bool Final) {
  Roll(Now);
  std::size_t Count = FEnded;
  FEnded = 0;
  if (Final) {
    Count += FLeftOut;
    FLeftOut = 0;
  }
  return Count;
}

// An FEnded count gives FStart, a time already past, so a caller's wait ends at once.
std::optional<TLogLimiter::TClock::time_point> TLogLimiter::ReportDue() const {
  if (FEnded > 0)
    return FStart; // already due
  if (FLeftOut > 0)
    return FStart + FInterval;
  return std::nullopt;
}

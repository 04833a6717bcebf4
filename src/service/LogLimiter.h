// A bound on how many lines one source writes to the log: at most Limit lines
// in each interval, an interval starting with the first line after the last
// one ended. The lines left out are counted, so that one line can report
// them once their interval has ended (or when the source ends).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

class TLogLimiter {
public:
  using TClock = std::chrono::steady_clock;

  TLogLimiter(std::size_t Limit, TClock::duration Interval);

  // Whether a line at Now may be written; counted as left out otherwise.
  bool Admit(TClock::time_point Now);
  // The lines left out in intervals that have ended by Now, and with Final
  // those of the current one too; they are not counted again. 0 when none.
  std::size_t TakeLeftOut(TClock::time_point Now, bool Final = false);
  // When TakeLeftOut will have lines to report: the end of the interval in
  // which they were left out (or earlier); none while no line is left out.
  std::optional<TClock::time_point> ReportDue() const;

  std::size_t Limit() const { return FLimit; }
  TClock::duration Interval() const { return FInterval; }

private:
  // Closes the current interval when it has ended by Now.
  void Roll(TClock::time_point Now);

  std::size_t FLimit;
  TClock::duration FInterval;
  bool FOpen = false;        // an interval has begun and not ended
  TClock::time_point FStart; // of the current interval
  std::size_t FWritten = 0;  // lines admitted in it
  std::size_t FLeftOut = 0;  // lines left out in it
  std::size_t FEnded = 0;    // lines left out in intervals that have ended
};

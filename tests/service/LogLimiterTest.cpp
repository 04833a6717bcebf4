#include "service/LogLimiter.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;
using TClock = TLogLimiter::TClock;

struct TStep {
  std::chrono::seconds At; // since the start
  enum { Line, Take, Final } What;
  std::size_t Expected; // Line: 1 written, 0 left out; Take and Final: the count
};

// Three lines a minute: the fourth and later lines of an interval are left
// out and reported once it has ended; the next interval starts with the next
// line.
TEST(LogLimiter, LeavesOutLinesBeyondTheLimitAndReportsThemOnce) {
  const std::vector<TStep> Steps = {
      {0s, TStep::Line, 1},   {1s, TStep::Line, 1},    {2s, TStep::Line, 1},
      {3s, TStep::Line, 0},   {4s, TStep::Line, 0},    {59s, TStep::Take, 0},
      {59s, TStep::Line, 0},  {60s, TStep::Take, 3},   {61s, TStep::Take, 0},
      {100s, TStep::Line, 1}, {101s, TStep::Line, 1},  {102s, TStep::Line, 1},
      {103s, TStep::Line, 0}, {170s, TStep::Line, 1}, // a new interval; the old one's line waits
      {171s, TStep::Take, 1}, {172s, TStep::Line, 1},  {173s, TStep::Line, 1},
      {174s, TStep::Line, 0}, {175s, TStep::Final, 1}, {176s, TStep::Final, 0},
  };
  const TClock::time_point Start{};
  TLogLimiter Limiter(3, 60s);
  EXPECT_EQ(Limiter.ReportDue(), std::nullopt);
  for (const TStep &Step : Steps) {
    SCOPED_TRACE(Step.At.count());
    const TClock::time_point Now = Start + Step.At;
    if (Step.What == TStep::Line)
      EXPECT_EQ(Limiter.Admit(Now), Step.Expected == 1);
    else
      EXPECT_EQ(Limiter.TakeLeftOut(Now, Step.What == TStep::Final), Step.Expected);
  }
}

// A report falls due when the interval of its first left-out line ends.
TEST(LogLimiter, ReportFallsDueAtTheEndOfTheInterval) {
  const TClock::time_point Start{};
  TLogLimiter Limiter(1, 60s);
  EXPECT_TRUE(Limiter.Admit(Start + 10s));
  EXPECT_EQ(Limiter.ReportDue(), std::nullopt);
  EXPECT_FALSE(Limiter.Admit(Start + 20s));
  EXPECT_EQ(Limiter.ReportDue(), Start + 70s);
  EXPECT_EQ(Limiter.TakeLeftOut(Start + 69s), 0u);
  EXPECT_EQ(Limiter.TakeLeftOut(Start + 70s), 1u);
  EXPECT_EQ(Limiter.ReportDue(), std::nullopt);
}

} // namespace

// Helpers for tests of a stop: a guard that clears the process-wide stop
// request, and the time a step took.
#pragma once

#include "platform/StopRequest.h"

#include <chrono>

// Clears the stop request when the test starts and when it ends, so that no
// test sees another's stop.
struct TStopRequestGuard {
  TStopRequestGuard() { ClearStopRequest(); }
  ~TStopRequestGuard() { ClearStopRequest(); }
  TStopRequestGuard(const TStopRequestGuard &) = delete;
  TStopRequestGuard &operator=(const TStopRequestGuard &) = delete;
};

// Seconds since Start.
inline double SecondsSince(std::chrono::steady_clock::time_point Start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

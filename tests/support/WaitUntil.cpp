/*
 * Calls Check up to 2001 times, sleeping 10 ms between calls, and stops at the first true.
 */
#include "support/WaitUntil.h"

#include <chrono>
#include <thread>

bool WaitUntil(const std::function<bool()> &Check) {
  for (int Attempt = 0; Attempt < 2000; ++Attempt) {
    if (Check())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Check();
}

/*
 * TSignal wraps an eventfd counter: Set adds one and Take reads it back without blocking.
 * SynchronizedCallsFromThreads starts Threads workers that each make Calls synchronous calls into
 * the loop. Serve runs on the calling thread meanwhile, and the last worker to finish runs Finish.
 */
#include "support/LoopHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

TSignal::TSignal() : FFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void TSignal::Set() const {
  uint64_t One = 1;
  ASSERT_EQ(write(FFd.Get(), &One, sizeof One), static_cast<ssize_t>(sizeof One));
}

bool TSignal::Take() const {
  uint64_t Count;
  // Non-blocking, so false when nothing was set; one read takes every pending Set at once.
  return read(FFd.Get(), &Count, sizeof Count) == sizeof Count;
}

std::vector<pid_t> SynchronizedCallsFromThreads(TMessageLoop &Loop, int Threads, int Calls,
                                                const std::function<void()> &Finish,
                                                const std::function<void()> &Serve) {
  std::vector<pid_t> RanOn; // touched only on the loop's thread
  std::vector<std::thread> Workers;
  std::atomic<int> Left{Threads};
  for (int T = 0; T < Threads; ++T)
    Workers.emplace_back([&] {
      for (int I = 0; I < Calls; ++I) {
        bool Ran = false;
        Loop.Synchronize([&] {
          // One thread id per call, so after a full run RanOn holds Threads times Calls entries.
          RanOn.push_back(gettid());
          Ran = true;
        });
        EXPECT_TRUE(Ran); // the call returns only after the routine has run
      }
      // The atomic decrement lets exactly one worker, the last to finish its calls, run Finish.
      if (--Left == 0)
        Finish();
    });
  // The workers are joined only after Serve returns.
  Serve();
  for (auto &W : Workers)
    W.join();
  return RanOn;
}

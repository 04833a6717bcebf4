// Helpers for tests of message loops: a descriptor that a test makes ready at
// will, and a burst of synchronised calls from several threads.
#pragma once

#include "platform/MessageLoop.h"
#include "platform/UniqueFd.h"

#include <functional>
#include <sys/types.h>
#include <vector>

// An eventfd that a test sets to make a watch or a wait ready.
class TSignal {
public:
  TSignal();
  int Fd() const { return FFd.Get(); }
  // Makes the descriptor readable; fails the test when the write fails.
  void Set() const;
  // Reads the count back; false when the descriptor was not set.
  bool Take() const;

private:
  UniqueFd FFd;
};

// Starts Threads threads that each make Calls synchronised calls through Loop
// (each call must have run when Synchronize returns) and then, the last one
// done, call Finish on their own thread; meanwhile Serve runs the loop on this
// thread until Finish ends it. Returns the thread ids the calls ran on.
std::vector<pid_t> SynchronizedCallsFromThreads(TMessageLoop &Loop, int Threads, int Calls,
                                                const std::function<void()> &Finish,
                                                const std::function<void()> &Serve);

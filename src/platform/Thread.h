// The thread class of the framework: a derived class gives Execute (and, when
// it must clean up on its own thread, DoTerminate), starts the thread at the
// end of its constructor, and is ended by its creator with Terminate (or a
// routine of its own that sets Terminated and wakes it), WaitFor and delete.
// A class that starts the thread in its constructor is final, and its
// destructor waits for the thread: the running thread calls its virtual
// routines, so the object must stay whole from Start until the end.
// Synchronize runs a routine on the main thread through the main message
// loop.
#pragma once

#include "platform/UniqueFd.h"

#include <atomic>
#include <functional>
#include <thread>

class TThread {
public:
  TThread();
  // Terminates and waits for a thread that still runs.
  virtual ~TThread();
  TThread(const TThread &) = delete;
  TThread &operator=(const TThread &) = delete;

  // Starts Execute, then DoTerminate, on a new thread. Once only; the derived
  // constructor calls it last, so that the thread sees the whole object.
  void Start();

  // Sets Terminated; Execute looks at it and ends.
  void Terminate() { FTerminated = true; }
  bool Terminated() const { return FTerminated; }

  // Waits until the thread has ended (at once when it never started). On the
  // main thread it serves the synchronised calls meanwhile, so a thread that
  // logs through the main thread can finish.
  void WaitFor();
  // Whether the thread has ended; its descriptor is readable from then on.
  bool Finished() const;
  int FinishedFd() const { return FFinished.Get(); }

protected:
  virtual void Execute() = 0;
  // Runs on the thread after Execute has returned.
  virtual void DoTerminate() {}
  // Runs Fn on the main thread and waits for it (TMessageLoop::Main()).
  void Synchronize(const std::function<void()> &Fn);

private:
  void Run();

  std::atomic<bool> FTerminated{false};
  UniqueFd FFinished; // eventfd, set once when the thread has ended
  std::thread FThread;
};

/*
 * Runs a TThread's routines on a std::thread and signals their end through an eventfd. Finished
 * polls that descriptor, FinishedFd exposes it, and WaitFor waits on it while the main message
 * loop keeps serving.
 */
#include "platform/Thread.h"

#include "platform/MessageLoop.h"

#include <cstdint>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>

TThread::TThread() : FFinished(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!FFinished)
    throw std::runtime_error("cannot create the thread's end descriptor");
}

TThread::~TThread() {
  if (FThread.joinable()) {
    Terminate();
    WaitFor();
  }
}

void TThread::Start() {
  // Checking Finished also blocks a restart after the thread has ended and been joined.
  if (!FThread.joinable() && !Finished())
    FThread = std::thread([this] { Run(); });
}

void TThread::Run() {
  // An error that escapes the thread's routine ends the thread, not the
  // process.
  try {
    Execute();
  } catch (...) {
  }
  try {
    DoTerminate();
  } catch (...) {
  }
  // Written only after DoTerminate, so a readable descriptor means both routines are done.
  uint64_t One = 1;
  (void)!write(FFinished.Get(), &One, sizeof One);
}

bool TThread::Finished() const {
  pollfd P{FFinished.Get(), POLLIN, 0};
  return poll(&P, 1, 0) == 1;
}

void TThread::WaitFor() {
  if (!FThread.joinable())
    return;
  if (FThread.get_id() == std::this_thread::get_id())
    throw std::logic_error("a thread cannot wait for its own end");
  TMessageLoop::Main().WaitServing(FFinished.Get());
  FThread.join();
}

void TThread::Synchronize(const std::function<void()> &Fn) {
  TMessageLoop::Main().Synchronize(Fn);
}

/*
 * Runs TMessageLoop as one poll over an eventfd and the registered watches. Another thread queues
 * a stack-held TSyncCall in FCalls under FCallsLock, writes the eventfd and waits on FCallDone.
 * The owner thread drains the eventfd, runs the calls in ServeCalls and marks each Done. Watches
 * sit in FWatches under FWatchLock, and their handlers are shared, so one can still be called
 * after the lock is released. Every change to the watch set calls FOnChanged.
 */
#include "platform/MessageLoop.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>

namespace {

UniqueFd NewWakeFd() {
  // Non-blocking, so DrainEventFd stops when the counter is zero instead of blocking.
  UniqueFd Fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!Fd)
    throw std::runtime_error("cannot create the message loop's wake-up descriptor");
  return Fd;
}

void DrainEventFd(int Fd) {
  // One read returns the whole counter and zeroes it. The next read fails with EAGAIN, which ends
  // the loop.
  uint64_t Count;
  while (read(Fd, &Count, sizeof Count) == sizeof Count) {
  }
}

bool Ready(const pollfd &P) {
  // Error, hang-up and invalid-descriptor results count as ready, so the handler runs and can see
  // the fault or end its watch.
  return (P.revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) != 0;
}

} // namespace

TMessageLoop::TMessageLoop() : TMessageLoop(gettid()) {}

TMessageLoop::TMessageLoop(pid_t Owner) : FOwner(Owner), FWake(NewWakeFd()) {}

TMessageLoop::~TMessageLoop() {
  // Releases any thread still blocked in Synchronize.
  ServeCalls();
}

TMessageLoop &TMessageLoop::Main() {
  // The main thread's id equals the process id, so the main thread owns this loop whichever thread
  // first calls Main. The object is never deleted.
  static auto *Loop = new TMessageLoop(getpid());
  return *Loop;
}

bool TMessageLoop::IsOwnerThread() const {
  return gettid() == FOwner;
}

TMessageLoop::TWatch::TWatch(TWatch &&Other) noexcept
    : FLoop(std::exchange(Other.FLoop, nullptr)), FId(std::exchange(Other.FId, 0)) {}

TMessageLoop::TWatch &TMessageLoop::TWatch::operator=(TWatch &&Other) noexcept {
  // Without this check a self-move would Reset and remove the watch it means to keep.
  if (this != &Other) {
    Reset();
    FLoop = std::exchange(Other.FLoop, nullptr);
    FId = std::exchange(Other.FId, 0);
  }
  return *this;
}

void TMessageLoop::TWatch::Reset() {
  // Both fields are cleared before the removal, so a second Reset or the destructor removes
  // nothing.
  if (TMessageLoop *Loop = std::exchange(FLoop, nullptr))
    Loop->RemoveWatch(std::exchange(FId, 0));
}

TMessageLoop::TWatch TMessageLoop::AddWatch(int Fd, std::function<void()> OnReady) {
  TWatchId Id;
  {
    std::lock_guard Guard(FWatchLock);
    // Ids start at 1, and 0 is the id of an empty handle.
    Id = FNextId++;
    FWatches[Id] = {Fd, std::make_shared<std::function<void()>>(std::move(OnReady))};
  }
  // Called after the lock is released: NotifyChanged takes FWatchLock itself, and the routine it
  // calls may call Descriptors.
  NotifyChanged();
  return TWatch(this, Id);
}

void TMessageLoop::RemoveWatch(TWatchId Id) {
  bool Removed;
  {
    std::lock_guard Guard(FWatchLock);
    Removed = FWatches.erase(Id) > 0;
  }
  // An id that was already erased changes nothing and sends no notice.
  if (Removed)
    NotifyChanged();
}

void TMessageLoop::NotifyChanged() {
  std::function<void()> OnChanged;
  {
    std::lock_guard Guard(FWatchLock);
    OnChanged = FOnChanged;
  }
  if (OnChanged)
    OnChanged();
}

void TMessageLoop::Synchronize(const std::function<void()> &Fn) {
  if (IsOwnerThread()) {
    Fn();
    return;
  }
  // The queue holds only the address of Call. That address stays valid because this caller does
  // not return before Done is set.
  TSyncCall Call{&Fn, nullptr};
  {
    std::lock_guard Guard(FCallsLock);
    FCalls.push_back(&Call);
  }
  Wake();
  std::unique_lock Guard(FCallsLock);
  // Done is written under FCallsLock, so the predicate sees ServeCalls' write. Each waiter checks
  // its own call after notify_all.
  FCallDone.wait(Guard, [&] { return Call.Done; });
  if (Call.Error)
    std::rethrow_exception(Call.Error);
}

void TMessageLoop::Wake() {
  uint64_t One = 1;
  // A full counter (never reached in practice) still leaves the descriptor
  // readable, so a failed write loses no wake-up.
  (void)!write(FWake.Get(), &One, sizeof One);
}

void TMessageLoop::ServeCalls() {
  for (;;) {
    TSyncCall *Call;
    {
      std::lock_guard Guard(FCallsLock);
      if (FCalls.empty())
        return;
      // One call is taken at a time and the lock is dropped while it runs. Calls queued meanwhile
      // are served in the same pass.
      Call = FCalls.front();
      FCalls.pop_front();
    }
    std::exception_ptr Error;
    try {
      (*Call->Fn)();
    } catch (...) {
      Error = std::current_exception();
    }
    {
      std::lock_guard Guard(FCallsLock);
      Call->Error = std::move(Error);
      Call->Done = true;
    }
    FCallDone.notify_all();
  }
}

void TMessageLoop::PollOnce(int Milliseconds, bool WithWatches) {
  // The wake-up descriptor is always at index 0, so Fds[I] pairs with Ids[I - 1].
  std::vector<pollfd> Fds{{FWake.Get(), POLLIN, 0}};
  std::vector<TWatchId> Ids;
  if (WithWatches) {
    // A snapshot of the watches. A watch added by a handler is first polled in the next round.
    std::lock_guard Guard(FWatchLock);
    for (const auto &[Id, Watch] : FWatches) {
      Fds.push_back({Watch.Fd, POLLIN, 0});
      Ids.push_back(Id);
    }
  }
  if (poll(Fds.data(), Fds.size(), Milliseconds) <= 0)
    return; // time-out, or a signal: the caller polls again
  // Synchronised calls are served before any watch handler.
  if (Ready(Fds[0])) {
    DrainEventFd(FWake.Get());
    ServeCalls();
  }
  // FQuit is checked between handlers, so a Quit stops the rest of this round.
  for (size_t I = 1; I < Fds.size() && !FQuit; ++I) {
    if (!Ready(Fds[I]))
      continue;
    std::shared_ptr<std::function<void()>> OnReady;
    {
      std::lock_guard Guard(FWatchLock);
      auto It = FWatches.find(Ids[I - 1]);
      if (It == FWatches.end())
        continue; // removed by an earlier handler
      // The handler is copied out, so it runs without the lock and may add or end watches, its own
      // included.
      OnReady = It->second.OnReady;
    }
    (*OnReady)();
  }
}

void TMessageLoop::Run() {
  while (!FQuit)
    PollOnce(-1, true);
  // Cleared on return so that the loop can run again.
  FQuit = false;
}

void TMessageLoop::Quit() {
  FQuit = true;
  // Wakes a poll that waits without a limit, so Run sees FQuit.
  Wake();
}

void TMessageLoop::DispatchReady() {
  PollOnce(0, true);
}

bool TMessageLoop::WaitServing(int Fd, int Milliseconds) {
  using Clock = std::chrono::steady_clock;
  const auto Deadline = Clock::now() + std::chrono::milliseconds(std::max(Milliseconds, 0));
  // Only the owner polls the wake-up descriptor. Draining it on another thread would take the
  // owner's wake-up.
  const bool Serve = IsOwnerThread();
  for (;;) {
    int Timeout = -1;
    if (Milliseconds >= 0) {
      // Rounded up, so 2.4 ms left waits 3 ms rather than waking early and polling again. A
      // deadline already passed gives 0.
      auto Left = std::chrono::ceil<std::chrono::milliseconds>(Deadline - Clock::now()).count();
      Timeout = static_cast<int>(std::clamp<int64_t>(Left, 0, INT_MAX));
    }
    pollfd Fds[2] = {{Fd, POLLIN, 0}, {FWake.Get(), POLLIN, 0}};
    int N = poll(Fds, Serve ? 2 : 1, Timeout);
    // A poll broken by a signal loops again with a new timeout.
    if (N < 0 && errno != EINTR)
      return false;
    if (N > 0) {
      if (Serve && Ready(Fds[1])) {
        DrainEventFd(FWake.Get());
        ServeCalls();
      }
      if (Ready(Fds[0]))
        return true;
    }
    if (Milliseconds >= 0 && Clock::now() >= Deadline)
      return false;
  }
}

std::vector<int> TMessageLoop::Descriptors() const {
  std::vector<int> Fds{FWake.Get()};
  std::lock_guard Guard(FWatchLock);
  for (const auto &[Id, Watch] : FWatches)
    Fds.push_back(Watch.Fd);
  return Fds;
}

void TMessageLoop::SetDescriptorsChanged(std::function<void()> OnChanged) {
  std::lock_guard Guard(FWatchLock);
  FOnChanged = std::move(OnChanged);
}

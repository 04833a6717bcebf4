// The message loop of a thread that owns windows and serves the synchronised
// calls of other threads. It sleeps in one poll over its descriptors: a
// wake-up eventfd (synchronised calls, Quit) and every registered watch (the
// window bus, timers). Nothing wakes it periodically.
//
// The process's main thread owns TMessageLoop::Main(). The modes without
// windows run it with Run(); where a toolkit loop (Qt) runs instead, that
// loop watches Descriptors() and calls DispatchReady() when one is readable.
//
//   auto &Loop = TMessageLoop::Main();
//   TMessageLoop::TWatch Watch =
//       Loop.AddWatch(Window->Fd(), [&] { ... take the window's messages ... });
//   Loop.Run();                          // until some handler calls Quit()
//                                        // the watch ends with Watch
//
// From any other thread: Loop.Synchronize([&] { ... }) runs the routine on
// the owner thread and returns when it has run.
#pragma once

#include "platform/UniqueFd.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sys/types.h>
#include <vector>

class TMessageLoop {
public:
  // A loop owned by the calling thread.
  TMessageLoop();
  // Runs the synchronised calls still queued, on the destroying thread.
  ~TMessageLoop();
  TMessageLoop(const TMessageLoop &) = delete;
  TMessageLoop &operator=(const TMessageLoop &) = delete;

  // The loop of the process's main thread; created on first use, whichever
  // thread asks, and never destroyed.
  static TMessageLoop &Main();

  // Whether the calling thread owns this loop.
  bool IsOwnerThread() const;

  // A registered watch, owned: it is removed from its loop when the handle
  // goes or is Reset, so a handler that captures its owner never outlives it.
  // Move-only; an empty handle watches nothing. The loop outlives it.
  class TWatch {
  public:
    TWatch() = default;
    ~TWatch() { Reset(); }
    TWatch(TWatch &&Other) noexcept;
    TWatch &operator=(TWatch &&Other) noexcept;
    TWatch(const TWatch &) = delete;
    TWatch &operator=(const TWatch &) = delete;

    // Removes the watch now (a handler may end its own); then empty.
    void Reset();
    explicit operator bool() const { return FLoop != nullptr; }

  private:
    friend class TMessageLoop;
    TWatch(TMessageLoop *Loop, unsigned Id) : FLoop(Loop), FId(Id) {}
    TMessageLoop *FLoop = nullptr;
    unsigned FId = 0;
  };

  // Calls OnReady on the owner thread whenever Fd is readable (or reports an
  // error or hang-up), until the returned handle ends the watch. The handler
  // must take what makes the descriptor readable, or it is called again at
  // once. A handler may add and end watches, its own included.
  [[nodiscard]] TWatch AddWatch(int Fd, std::function<void()> OnReady);

  // Runs Fn on the owner thread and waits until it has run; an exception of
  // Fn is raised again in the caller. On the owner thread Fn runs at once.
  // The owner thread serves these calls in Run, DispatchReady and
  // WaitServing; until it does, the caller waits.
  void Synchronize(const std::function<void()> &Fn);

  // Serves watches and synchronised calls until Quit. Owner thread only.
  void Run();
  // Makes Run return after the handler in progress; any thread. A Quit that
  // comes before Run makes the next Run return at once.
  void Quit();

  // Runs the synchronised calls that wait and the handlers of the watches
  // that are readable now; never blocks. Owner thread only.
  void DispatchReady();

  // Waits until Fd is readable or Milliseconds have passed (negative: no
  // limit), and meanwhile runs the synchronised calls, but no watch: a caller
  // that waits on the owner thread for another thread's end lets that thread
  // finish its synchronised calls. True when Fd became readable. On another
  // thread it only waits.
  bool WaitServing(int Fd, int Milliseconds = -1);

  // For a toolkit loop that drives this one: the descriptors to watch for
  // readability (the wake-up descriptor first), and a routine that is called
  // on the owner thread whenever the set changes.
  std::vector<int> Descriptors() const;
  void SetDescriptorsChanged(std::function<void()> OnChanged);

private:
  struct TSyncCall {
    const std::function<void()> *Fn;
    std::exception_ptr Error;
    bool Done = false;
  };
  using TWatchId = unsigned;
  struct TWatchEntry {
    int Fd;
    std::shared_ptr<std::function<void()>> OnReady;
  };

  explicit TMessageLoop(pid_t Owner);
  void Wake();
  // Runs every queued synchronised call.
  void ServeCalls();
  // One poll of at most Milliseconds over the wake-up descriptor and, when
  // WithWatches, the watches; dispatches what it found.
  void PollOnce(int Milliseconds, bool WithWatches);
  void NotifyChanged();
  void RemoveWatch(TWatchId Id);

  pid_t FOwner;
  UniqueFd FWake; // eventfd: synchronised calls queued, or Quit
  std::atomic<bool> FQuit{false};

  std::mutex FCallsLock;
  std::condition_variable FCallDone;
  std::deque<TSyncCall *> FCalls;

  mutable std::mutex FWatchLock;
  std::map<TWatchId, TWatchEntry> FWatches;
  TWatchId FNextId = 1;
  std::function<void()> FOnChanged;
};

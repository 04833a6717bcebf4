#include "platform/MessageLoop.h"
#include "platform/Thread.h"

#include "support/LoopHelpers.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

TEST(MessageLoop, SynchronizedCallsFromSeveralThreadsRunOnTheOwner) {
  TMessageLoop Loop;
  const pid_t Owner = gettid();
  constexpr int Threads = 4, Calls = 50;
  const std::vector<pid_t> RanOn = SynchronizedCallsFromThreads(
      Loop, Threads, Calls, [&] { Loop.Quit(); }, [&] { Loop.Run(); });
  ASSERT_EQ(RanOn.size(), static_cast<size_t>(Threads * Calls));
  for (pid_t Tid : RanOn)
    EXPECT_EQ(Tid, Owner);
}

TEST(MessageLoop, SynchronizedErrorIsRaisedInTheCaller) {
  TMessageLoop Loop;
  std::string Caught;
  std::thread Worker([&] {
    try {
      Loop.Synchronize([] { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error &E) {
      Caught = E.what();
    }
    Loop.Quit();
  });
  Loop.Run();
  Worker.join();
  EXPECT_EQ(Caught, "boom");
}

TEST(MessageLoop, SynchronizeOnTheOwnerRunsAtOnce) {
  TMessageLoop Loop;
  bool Ran = false;
  Loop.Synchronize([&] { Ran = true; });
  EXPECT_TRUE(Ran);
  EXPECT_TRUE(Loop.IsOwnerThread());
}

// The owner waits for another thread's end and serves that thread's
// synchronised calls meanwhile, but runs no watch (a window message could
// re-enter the routine that waits).
TEST(MessageLoop, WaitServingRunsSynchronizedCallsButNoWatch) {
  TMessageLoop Loop;
  TSignal Window, Ended;
  int WatchRuns = 0;
  const auto Watch = Loop.AddWatch(Window.Fd(), [&] {
    Window.Take();
    ++WatchRuns;
  });
  Window.Set();
  std::vector<int> Served;
  std::thread Worker([&] {
    for (int I = 0; I < 5; ++I)
      Loop.Synchronize([&, I] { Served.push_back(I); });
    Ended.Set();
  });
  EXPECT_TRUE(Loop.WaitServing(Ended.Fd()));
  Worker.join();
  EXPECT_EQ(Served, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(WatchRuns, 0);
  Loop.DispatchReady();
  EXPECT_EQ(WatchRuns, 1);
}

TEST(MessageLoop, WaitServingTimesOutWhenNothingComes) {
  TMessageLoop Loop;
  TSignal Never;
  EXPECT_FALSE(Loop.WaitServing(Never.Fd(), 0));
  EXPECT_FALSE(Loop.WaitServing(Never.Fd(), 5));
}

TEST(MessageLoop, WatchesRunWhileReadableAndMayRemoveThemselves) {
  TMessageLoop Loop;
  TSignal A, B;
  std::vector<std::string> Seen;
  TMessageLoop::TWatch WatchA;
  WatchA = Loop.AddWatch(A.Fd(), [&] {
    A.Take();
    Seen.push_back("A");
    WatchA.Reset();
    B.Set();
  });
  const auto WatchB = Loop.AddWatch(B.Fd(), [&] {
    B.Take();
    Seen.push_back("B");
    if (Seen.size() == 3)
      Loop.Quit();
    else
      A.Set(); // A is no longer watched: only B's own set below wakes
    B.Set();
  });
  A.Set();
  Loop.Run();
  EXPECT_EQ(Seen, (std::vector<std::string>{"A", "B", "B"}));
}

// A watch lives as long as its handle: moved, it stays; when the handle goes
// its descriptor is no longer polled and its handler never runs again.
TEST(MessageLoop, AWatchEndsWithItsHandle) {
  TMessageLoop Loop;
  TSignal A;
  int Runs = 0;
  {
    auto Watch = Loop.AddWatch(A.Fd(), [&] {
      A.Take();
      ++Runs;
    });
    TMessageLoop::TWatch Moved = std::move(Watch);
    EXPECT_FALSE(Watch);
    EXPECT_TRUE(Moved);
    A.Set();
    Loop.DispatchReady();
    EXPECT_EQ(Runs, 1);
    EXPECT_EQ(Loop.Descriptors().size(), 2u);
  }
  EXPECT_EQ(Loop.Descriptors().size(), 1u);
  A.Set();
  Loop.DispatchReady();
  EXPECT_EQ(Runs, 1);
}

TEST(MessageLoop, QuitFromAnotherThreadAndBeforeRun) {
  TMessageLoop Loop;
  std::thread Quitter([&] { Loop.Quit(); });
  Loop.Run();
  Quitter.join();

  Loop.Quit();
  Loop.Run(); // returns at once
  SUCCEED();
}

// A toolkit loop drives this one: it polls the descriptors it was given and
// calls DispatchReady, and learns of new watches through the change routine.
TEST(MessageLoop, ForeignLoopDrivesDescriptors) {
  TMessageLoop Loop;
  int Changes = 0;
  Loop.SetDescriptorsChanged([&] { ++Changes; });
  TSignal Window;
  bool WindowRan = false;
  const auto Watch = Loop.AddWatch(Window.Fd(), [&] {
    Window.Take();
    WindowRan = true;
  });
  EXPECT_EQ(Changes, 1);
  EXPECT_EQ(Loop.Descriptors().size(), 2u);

  bool Served = false;
  std::thread Worker([&] {
    Loop.Synchronize([&] { Served = true; });
    Window.Set();
  });
  for (int Round = 0; Round < 1000 && !(Served && WindowRan); ++Round) {
    std::vector<pollfd> Fds;
    for (int Fd : Loop.Descriptors())
      Fds.push_back({Fd, POLLIN, 0});
    ASSERT_GT(poll(Fds.data(), Fds.size(), -1), 0);
    Loop.DispatchReady();
  }
  Worker.join();
  EXPECT_TRUE(Served);
  EXPECT_TRUE(WindowRan);
}

class TLoggingThread final : public TThread {
public:
  explicit TLoggingThread(std::vector<std::string> &Lines) : FLines(Lines) { Start(); }
  ~TLoggingThread() override { WaitFor(); }

protected:
  void Execute() override {
    for (int I = 0; I < 3; ++I)
      Synchronize([this, I] { FLines.push_back("line " + std::to_string(I)); });
  }
  void DoTerminate() override {
    Synchronize([this] { FLines.push_back("cleaned up"); });
  }

private:
  std::vector<std::string> &FLines;
};

// A thread that logs through the main thread ends while the main thread waits
// for it: the wait serves the calls.
TEST(Thread, WaitForOnTheMainThreadServesItsSynchronizedCalls) {
  ASSERT_TRUE(TMessageLoop::Main().IsOwnerThread()) << "tests run on the process's main thread";
  std::vector<std::string> Lines;
  TLoggingThread Thread(Lines);
  Thread.WaitFor();
  EXPECT_TRUE(Thread.Finished());
  EXPECT_EQ(Lines, (std::vector<std::string>{"line 0", "line 1", "line 2", "cleaned up"}));
}

TEST(Thread, TerminateIsSeenByExecute) {
  class TSpinner final : public TThread {
  public:
    TSpinner() { Start(); }
    ~TSpinner() override { WaitFor(); }
    TSignal Entered;

  protected:
    void Execute() override {
      Entered.Set();
      while (!Terminated())
        std::this_thread::yield();
    }
  } Thread;
  pollfd P{Thread.Entered.Fd(), POLLIN, 0};
  ASSERT_EQ(poll(&P, 1, -1), 1);
  EXPECT_FALSE(Thread.Finished());
  Thread.Terminate();
  Thread.WaitFor();
  EXPECT_TRUE(Thread.Finished());
}

} // namespace

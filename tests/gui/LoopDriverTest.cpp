#include "gui/LoopDriver.h"

#include "gui/GuiTestUtil.h"
#include "platform/MessageLoop.h"

#include "support/LoopHelpers.h"

#include <algorithm>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class LoopDriverTest : public QtAppTest {
protected:
  void SetUp() override {
    QtAppTest::SetUp();
    FDriver = std::make_unique<TLoopDriver>([this] { return FLoop.Descriptors(); },
                                            [this] { FLoop.DispatchReady(); });
    FLoop.SetDescriptorsChanged([this] { FDriver->Refresh(); });
  }
  void TearDown() override {
    FLoop.SetDescriptorsChanged(nullptr);
    FDriver.reset();
    QtAppTest::TearDown();
  }
  bool Watches(int Fd) const {
    const std::vector<int> Fds = FDriver->Watched();
    return std::find(Fds.begin(), Fds.end(), Fd) != Fds.end();
  }

  TMessageLoop FLoop; // owned by this (the main) thread, like the program's
  std::unique_ptr<TLoopDriver> FDriver;
};

// Synchronised calls of other threads run on the loop's thread while Qt's
// loop runs; the calls return only after their routine has run.
TEST_F(LoopDriverTest, ServesSynchronisedCallsWhileQtRuns) {
  TLoopGuard Guard;
  const pid_t Owner = gettid();
  constexpr int Threads = 3, Calls = 20;
  const std::vector<pid_t> RanOn = SynchronizedCallsFromThreads(
      FLoop, Threads, Calls, [&] { FLoop.Synchronize([] { QCoreApplication::exit(0); }); },
      [] { EXPECT_EQ(QApplication::exec(), 0); });
  ASSERT_FALSE(Guard.Fired());
  ASSERT_EQ(RanOn.size(), static_cast<size_t>(Threads * Calls));
  for (pid_t Tid : RanOn)
    EXPECT_EQ(Tid, Owner);
}

// A watch added while Qt's loop runs is served; one that its own handler
// removes stops being watched at once, and the loop goes on serving.
TEST_F(LoopDriverTest, FollowsWatchesAddedAndRemovedWhileRunning) {
  TLoopGuard Guard;
  TSignal A;
  std::vector<std::string> Steps;
  TMessageLoop::TWatch WatchA;
  std::thread Adder([&] {
    FLoop.Synchronize([&] {
      WatchA = FLoop.AddWatch(A.Fd(), [&] {
        A.Take();
        Steps.push_back("A");
        WatchA.Reset();
        Steps.push_back(Watches(A.Fd()) ? "still watched" : "unwatched");
        QCoreApplication::exit(0);
      });
    });
    A.Set();
  });
  QApplication::exec();
  Adder.join();

  A.Set(); // nothing watches it now
  std::thread Caller([&] {
    FLoop.Synchronize([&] {
      Steps.push_back("call");
      QCoreApplication::exit(0);
    });
  });
  QApplication::exec();
  Caller.join();
  ASSERT_FALSE(Guard.Fired());
  EXPECT_EQ(Steps, (std::vector<std::string>{"A", "unwatched", "call"}));
}

} // namespace

// The window's long calls run on a worker while Qt's loop goes on serving
// everything but user input.
#include "config/BusyCall.h"

#include <QApplication>
#include <QCursor>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

TEST(RunWhileBusy, TheLoopRunsUntilTheWorkEnds) {
  // The work waits for a timer of the calling thread: it ends only when the
  // loop serves timers meanwhile.
  std::atomic<bool> TimerFired = false;
  bool BusyMeanwhile = false;
  QTimer::singleShot(20, [&] {
    BusyMeanwhile = QApplication::overrideCursor() != nullptr &&
                    QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    TimerFired = true;
  });
  bool SawTimer = false;
  std::thread::id WorkThread;
  RunWhileBusy([&] {
    WorkThread = std::this_thread::get_id();
    for (int I = 0; I < 500 && !TimerFired; ++I)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    SawTimer = TimerFired;
  });
  EXPECT_TRUE(SawTimer);
  EXPECT_TRUE(BusyMeanwhile);
  EXPECT_NE(WorkThread, std::this_thread::get_id());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(RunWhileBusy, QuickWorkAndErrorsComeBack) {
  int Runs = 0;
  RunWhileBusy([&] { ++Runs; });
  EXPECT_EQ(Runs, 1);
  EXPECT_THROW(RunWhileBusy([] { throw std::runtime_error("lookup failed"); }), std::runtime_error);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

} // namespace

#include "service/ThreadUnit.h"

#include "notify/CompareIPs.h"
#include "platform/Registry.h"
#include "platform/StopRequest.h"
#include "platform/UniqueFd.h"
#include "platform/WindowBus.h"
#include "service/BRVUtil.h"
#include "service/MonitorEnv.h"
#include "service/ServiceForm.h"
#include "support/FileSizeLimit.h"
#include "support/NetNs.h"
#include "support/ServiceModule.h"

#include <climits>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace {

// A check routine that the test holds: each check announces itself on
// Entered() (one count per check) and runs to its end only when the test
// releases it. Open() lets every check, present and future, pass.
class TCheckGate {
public:
  TCheckGate() : FEntered(eventfd(0, EFD_CLOEXEC | EFD_SEMAPHORE)) {}
  ~TCheckGate() { Open(); }

  std::function<void()> Check() {
    return [this] {
      std::unique_lock Guard(FLock);
      const int Mine = ++FChecks;
      uint64_t One = 1;
      (void)!write(FEntered.Get(), &One, sizeof One);
      FChanged.wait(Guard, [&] { return FOpen || FReleased >= Mine; });
    };
  }
  // Waits, serving the main thread's calls, until the next check has begun.
  void WaitEntered() {
    ASSERT_TRUE(WaitServing(FEntered.Get())) << "no check began";
    uint64_t Count;
    ASSERT_EQ(read(FEntered.Get(), &Count, sizeof Count), static_cast<ssize_t>(sizeof Count));
  }
  // Lets the oldest held check end.
  void Release() {
    {
      std::lock_guard Guard(FLock);
      ++FReleased;
    }
    FChanged.notify_all();
  }
  void Open() {
    {
      std::lock_guard Guard(FLock);
      FOpen = true;
    }
    FChanged.notify_all();
  }
  int Checks() {
    std::lock_guard Guard(FLock);
    return FChecks;
  }

private:
  UniqueFd FEntered;
  std::mutex FLock;
  std::condition_variable FChanged;
  int FChecks = 0, FReleased = 0;
  bool FOpen = false;
};

// A monitor thread whose checks run First (when given) and then pass through
// Gate. The gate opens before the thread is shut down, so a test that fails
// with a check held still ends.
class TGatedThread {
public:
  explicit TGatedThread(TCheckGate &Gate, std::function<void()> First = {})
      : FGate(Gate), FThread(false, [First, Held = Gate.Check()] {
          if (First)
            First();
          Held();
        }) {}
  ~TGatedThread() { FGate.Open(); }
  TBRVThread *operator->() { return &FThread; }

private:
  TCheckGate &FGate;
  TBRVThread FThread;
};

const std::string Checking = "should be checking IP's - ";

std::vector<std::string> Wakes(const TMonitorEnv &Env) {
  return Only(Env.Messages(), {Checking, "Resetting."});
}

class MonitorLoop : public ::testing::Test {
protected:
  TMonitorEnv Env{{"\"ChkIPDelay\"=dword:00000e10"}};
  TCheckGate Gate;
};

TEST_F(MonitorLoop, StartsWithACheckOnRecheckAndEndsOnShutdown) {
  {
    TGatedThread Thread(Gate);
    ASSERT_EQ(Thread->HandleCount(), 4);
    EXPECT_EQ(Thread->HandleName(0), "Terminate");
    EXPECT_EQ(Thread->HandleName(1), "Recheck");
    EXPECT_EQ(Thread->HandleName(2), "Reset");
    EXPECT_EQ(Thread->HandleName(3), "NotifyAddrChange");

    Gate.WaitEntered();
    Thread->Shutdown(); // during the check: the check ends, no further wait
    Gate.Release();
    Thread->WaitFor();
  }
  EXPECT_EQ(Gate.Checks(), 1);
  const std::vector<std::string> Expected{"Creating the \"terminate\" event.",
                                          "Creating the \"recheck\" event.",
                                          "Creating the \"reset\" event.",
                                          "Loading the \"ip helpers\".",
                                          "Looping in the \"Execute\" procedure.",
                                          Checking + "Recheck",
                                          "Terminating",
                                          "Cleaning up"};
  EXPECT_EQ(Env.Messages(), Expected);
  for (const auto &Entry : Env.Entries())
    EXPECT_EQ(Entry.Level, 0) << Entry;
}

// Requests made during a check wait for its end; the lower slot comes first,
// and several requests of one kind make one wake.
TEST_F(MonitorLoop, RequestsDuringACheckAreTakenAfterItLowestSlotFirst) {
  TGatedThread Thread(Gate);
  Gate.WaitEntered();
  Thread->Reset();
  Thread->Recheck();
  Thread->Recheck();
  Thread->Reset();
  Thread->Recheck();
  Gate.Release();
  Gate.WaitEntered();
  Gate.Release();
  Gate.WaitEntered();
  Thread->Shutdown();
  Gate.Release();
  Thread->WaitFor();

  EXPECT_EQ(Gate.Checks(), 3);
  EXPECT_EQ(Wakes(Env), (std::vector<std::string>{Checking + "Recheck", Checking + "Recheck",
                                                  "Resetting.", Checking + "Reset"}));
}

TEST_F(MonitorLoop, RunOnceResetStartsWithTheResetSlot) {
  RecheckInitial = false;
  ResetInitial = true;
  TGatedThread Thread(Gate);
  Gate.WaitEntered();
  Thread->Shutdown();
  Gate.Release();
  Thread->WaitFor();
  EXPECT_EQ(Wakes(Env), (std::vector<std::string>{"Resetting.", Checking + "Reset"}));
}

TEST_F(MonitorLoop, ZeroIntervalRunsChecksOneAfterAnother) {
  ChkIPDelay = 0;
  RecheckInitial = false;
  TGatedThread Thread(Gate);
  for (int I = 0; I < 3; ++I) {
    Gate.WaitEntered();
    if (I == 2)
      Thread->Shutdown();
    Gate.Release();
  }
  Thread->WaitFor();
  EXPECT_EQ(Wakes(Env), std::vector<std::string>(3, Checking + "timeout"));
}

TEST_F(MonitorLoop, ShutdownWhileWaitingEndsWithoutACheck) {
  TGatedThread Thread(Gate);
  Gate.WaitEntered();
  Gate.Release();
  Thread->Shutdown(); // whether it still checks or already waits
  Thread->WaitFor();
  EXPECT_EQ(Gate.Checks(), 1);
}

// A pause holds the thread before its next check; the wake is kept and
// checked after Resume. A stop while paused still ends the thread.
TEST_F(MonitorLoop, PauseHoldsTheNextCheckUntilResume) {
  TGatedThread Thread(Gate);
  Gate.WaitEntered();
  Thread->Pause();
  Thread->Recheck();
  Gate.Release();
  // Serve the loop's log line and wait until the recheck wake is held.
  ASSERT_TRUE(ServeUntil([&] { return Thread->IsHeld(); }));
  EXPECT_EQ(Gate.Checks(), 1);
  Thread->Resume();
  Gate.WaitEntered();
  Thread->Pause();
  Thread->Recheck();
  Gate.Release();
  ASSERT_TRUE(ServeUntil([&] { return Thread->IsHeld(); }));
  Thread->Shutdown(); // ends the held thread without its check
  Thread->WaitFor();
  EXPECT_EQ(Gate.Checks(), 2);
  EXPECT_EQ(Wakes(Env), (std::vector<std::string>{Checking + "Recheck", Checking + "Recheck"}));
}

// Serves the main thread's calls until the log holds Count lines that begin
// with Prefix (a bounded number of rounds).
bool ServeUntilLogged(const TMonitorEnv &Env, const std::string &Prefix, size_t Count) {
  return ServeUntil([&] { return Only(Env.Messages(), {Prefix}).size() >= Count; });
}

// In a service stop even the wake on the terminate slot says that it comes
// during the shutdown, also when a pause holds the thread at that moment.
TEST_F(MonitorLoop, WakeDuringServiceStopIsLogged) {
  for (const bool Paused : {false, true}) {
    SCOPED_TRACE(Paused ? "held by a pause" : "waiting");
    TCheckGate CaseGate;
    {
      TServiceModule Module;
      TGatedThread Thread(CaseGate);
      CaseGate.WaitEntered();
      if (Paused)
        Thread->Pause();
      CaseGate.Release();
      // Past the loop test: the next wait is bound to come.
      ASSERT_TRUE(ServeUntilLogged(Env, "Looping", Paused ? 4 : 2));
      if (Paused) {
        Thread->Recheck();
        ASSERT_TRUE(ServeUntil([&] { return Thread->IsHeld(); }));
      }
      Module.Service().Status = SERVICE_STOP_PENDING;
      Thread->Recheck();
      Thread->Shutdown();
      Thread->WaitFor();
    }
    EXPECT_EQ(CaseGate.Checks(), 1);
    const auto Messages = Env.Messages();
    EXPECT_EQ(std::vector<std::string>(Messages.end() - 3, Messages.end()),
              (std::vector<std::string>{
                  "Terminating", "Attempting to check addresses during shutdown.", "Cleaning up"}));
  }
}

// In run-once mode the thread has the stop command delivered to the tray
// window after its pass.
TEST_F(MonitorLoop, RunOnceDeliversTheStopAfterEachPass) {
  auto Window = TBusWindow::Create(RunItWindowText);
  ASSERT_TRUE(Window);
  RunOnceMode = true;
  TGatedThread Thread(Gate);
  Gate.WaitEntered();
  MSG Msg;
  EXPECT_FALSE(Window->PeekMessage(Msg)); // not before the check has ended
  Gate.Release();
  ASSERT_TRUE(WaitServing(Window->Fd()));
  ASSERT_TRUE(Window->PeekMessage(Msg));
  EXPECT_EQ(Msg.message, WM_RUNCOMMAND);
  EXPECT_EQ(Msg.lParam, static_cast<LPARAM>(CommandStop));
  Thread->Shutdown();
  Thread->WaitFor();
}

// Ending the monitor thread asks the check in progress to stop (the stop
// request ends its waits), except at the end of the one-check run, whose
// check runs to its end. A thread that starts forgets a stop left from before.
TEST_F(MonitorLoop, EndingTheThreadStopsTheCheckInProgress) {
  struct TCase {
    TCheckInProgress Check;
    bool Stopped; // what the check sees at its end
  } const Cases[] = {{TCheckInProgress::Stop, true}, {TCheckInProgress::RunToEnd, false}};
  for (const TCase &Case : Cases) {
    SCOPED_TRACE(Case.Stopped ? "Stop" : "RunToEnd");
    RequestStop(); // left from an earlier thread
    UniqueFd Entered(eventfd(0, EFD_CLOEXEC));
    bool StoppedAtStart = true, StoppedAtEnd = !Case.Stopped;
    MonitorThread = std::make_unique<TBRVThread>(false, [&] {
      StoppedAtStart = StopRequested();
      uint64_t One = 1;
      (void)!write(Entered.Get(), &One, sizeof One);
      // Until the stop; a check left to run on ends by itself a little later.
      pollfd Stop{StopRequestFd(), POLLIN, 0};
      poll(&Stop, 1, Case.Stopped ? 30000 : 200);
      StoppedAtEnd = StopRequested();
    });
    ASSERT_TRUE(WaitServing(Entered.Get()));
    EndMonitorThread(Case.Check);
    EXPECT_EQ(MonitorThread, nullptr);
    EXPECT_FALSE(StoppedAtStart);
    EXPECT_EQ(StoppedAtEnd, Case.Stopped);
    EXPECT_EQ(StopRequested(), Case.Stopped);
    ClearStopRequest();
  }
}

struct TTimeoutCase {
  int32_t Seconds;
  DWORD Milliseconds;
};

TEST(MonitorTimeout, IntervalBecomesAValidWait) {
  const TTimeoutCase Cases[] = {
      {0, 0},
      {1, 1000},
      {3600, 3600000},
      {2147483, 2147483000u},
      {2147484, 2147483000u}, // longer intervals are held at the longest wait
      {INT32_MAX, 2147483000u},
      {-1, 3600000}, // a negative interval gives the default
      {INT32_MIN, 3600000},
  };
  for (const auto &C : Cases)
    EXPECT_EQ(TBRVThread::CheckTimeout(C.Seconds), C.Milliseconds) << C.Seconds;
}

const char *const SavedIPsPath = "SOFTWARE\\Tamsorin\\Brisvane\\SavedIPs";

bool SavedIPsExist() {
  HKEY Key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, SavedIPsPath, 0, KEY_READ, &Key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(Key);
  return true;
}

// The real check on a reset: the notified addresses are gone before it runs.
TEST(MonitorReset, DeletesTheNotifiedAddressesThenChecks) {
  TMonitorEnv Env{{"\"ChkIPDelay\"=dword:00000e10", "",
                   "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tamsorin\\Brisvane\\SavedIPs]",
                   "\"1\"=dword:0100a8c0"}};
  ASSERT_TRUE(SavedIPsExist());
  RecheckInitial = false;
  ResetInitial = true;
  TCheckGate Gate;
  TGatedThread Thread(Gate, CompareIPs);
  Gate.WaitEntered();
  EXPECT_FALSE(SavedIPsExist());
  EXPECT_FALSE(LastResetFailed());
  Thread->Shutdown();
  Gate.Release();
  Thread->WaitFor();
  EXPECT_EQ(Only(Env.Messages(), {"Resetting.", Checking, "Nothing to do"}),
            (std::vector<std::string>{
                "Resetting.", Checking + "Reset",
                "Nothing to do - mail, FTP, FrontPage, HTTP, and Command are all turned off."}));
}

// A reset whose deletion cannot reach the file: the error is logged with the
// system's reason, the check runs all the same, and the reset counts as
// failed. The registry file is made larger than the file size limit, which
// the log file stays well below.
TEST(MonitorReset, ADeletionThatCannotBeWrittenIsLoggedAndTheCheckRuns) {
  TMonitorEnv Env{
      {"\"ChkIPDelay\"=dword:00000e10", "\"Filler\"=\"" + std::string(40000, 'x') + "\"", "",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tamsorin\\Brisvane\\SavedIPs]", "\"1\"=dword:0100a8c0"}};
  RecheckInitial = false;
  ResetInitial = true;
  TCheckGate Gate;
  {
    TFileSizeLimit Limit(20000);
    TGatedThread Thread(Gate);
    Gate.WaitEntered();
    Thread->Shutdown();
    Gate.Release();
    Thread->WaitFor();
  }
  EXPECT_TRUE(LastResetFailed());
  const std::string Failed =
      fmt::format("Failed to set data for '{}': cannot write the registry file {}: File too large",
                  SavedIPsPath, Env.Dir().File("registry.reg"));
  EXPECT_EQ(Only(Env.Messages(), {"Resetting.", Checking, "Failed"}),
            (std::vector<std::string>{"Resetting.", Failed, Checking + "Reset"}));
  for (const auto &Entry : Env.Entries())
    if (Entry.Message == Failed) {
      EXPECT_EQ(Entry.Level, 3);
    }
  EXPECT_TRUE(SavedIPsExist());
}

class MonitorAddrChange : public TNetNsTest {
protected:
  void SetUp() override {
    TNetNsTest::SetUp();
    if (IsSkipped())
      return;
    Ns().AddVeth("brv0", "brv1");
  }
};

// A new IPv4 address on any card wakes the thread at once (the interval is an
// hour); the notification is armed again after each check.
TEST_F(MonitorAddrChange, NewAddressWakesTheThread) {
  TMonitorEnv Env{{"\"ChkIPDelay\"=dword:00000e10"}};
  TCheckGate Gate;
  TGatedThread Thread(Gate);
  ASSERT_EQ(Thread->HandleCount(), 4);
  Gate.WaitEntered();
  Gate.Release();
  Ns().AddAddress("brv0", "192.0.2.1/24");
  Gate.WaitEntered();
  Gate.Release();
  Ns().AddAddress("brv1", "198.51.100.1/24");
  Gate.WaitEntered();
  Thread->Shutdown();
  Gate.Release();
  Thread->WaitFor();
  EXPECT_EQ(Wakes(Env),
            (std::vector<std::string>{Checking + "Recheck", Checking + "NotifyAddrChange",
                                      Checking + "NotifyAddrChange"}));
}

} // namespace

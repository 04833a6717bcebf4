// TBRVThread, the monitor thread: the program's main loop. It sleeps in one
// wait on its slot table (terminate, recheck, reset, the address-change
// notification) with the check interval as time-out, and runs one check per
// wake that calls for it. When ControllerPortNum is not 0 it also runs the
// request server and stops it when it ends.
//
// Its creator (the service start, the tray window) makes it, and ends it
// with EndMonitorThread (stop request, Shutdown, WaitFor, free):
//
//   MonitorThread = std::make_unique<TBRVThread>(false); // the first check runs at once
//   ...
//   EndMonitorThread();                      // on the main thread: serves its log calls
//
// The loop's own log lines go through the main thread (TMessageLoop::Main()),
// which must serve synchronised calls while the thread runs: its loop runs, or
// it waits in WaitFor.
#pragma once

#include "platform/Handles.h"
#include "platform/IpHelper.h"
#include "platform/Thread.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class TCommClass;

// Initial state of the recheck event (True: the first check runs at start)
// and of the reset event; set by the program entry before the thread is made.
extern bool RecheckInitial;
extern bool ResetInitial;
// After every wake the thread has the stop command delivered (/runonce).
extern bool RunOnceMode;

// Whether the latest reset of this process failed to delete the notified
// addresses (so that nothing counts as new at the next check).
bool LastResetFailed();

class TBRVThread;
// The running monitor thread, made by its creator and ended with
// EndMonitorThread. Main thread only.
extern std::unique_ptr<TBRVThread> MonitorThread;
// What the end of the monitor thread does to a check in progress.
enum class TCheckInProgress {
  // A stop of the program: RequestStop() ends the transfer or command in
  // progress and no further action starts; the check ends as a failed one.
  Stop,
  // The one-check run's own end, once its check has ended: a further check
  // that a wake started meanwhile runs to its end first.
  RunToEnd,
};
// Ends the monitor thread when there is one: the stop request (unless
// RunToEnd), Shutdown (unless done before), then WaitFor (the main thread
// serves the thread's log calls meanwhile), then frees it.
void EndMonitorThread(TCheckInProgress Check = TCheckInProgress::Stop);
// The request server of the running monitor thread; null while there is none.
extern TCommClass *CommThread;

class TBRVThread final : public TThread {
public:
  // Forgets a stop request left from an earlier thread, builds the slot
  // table, arms the address-change notification, starts the request server
  // when ControllerPortNum is not 0, and starts the thread unless
  // CreateSuspended (then Start() does).
  explicit TBRVThread(bool CreateSuspended = false);
  // The same with Check run for every check in place of CompareIPs.
  TBRVThread(bool CreateSuspended, std::function<void()> Check);
  // Shuts a running thread down and waits for it.
  ~TBRVThread() override;

  // Logs "Terminating", sets Terminated and the terminate event: a waiting
  // thread wakes and ends, a thread in a check ends after it.
  void Shutdown();
  // Ask for a reset (the notified addresses are forgotten, then a check) or a
  // recheck. Requests made during a check are taken after it, the recheck
  // first; several requests of one kind before the next wait make one wake.
  void Reset();
  void Recheck();

  // Holds the thread: no check starts until Resume. A check in progress runs
  // to its end. Shutdown still ends a held thread. Any thread may call these.
  void Pause();
  void Resume();
  // Whether the thread is held by a pause right now.
  bool IsHeld() const;

  // In the one-check run: whether its check has ended (the thread then has
  // the stop delivered to its own window). Any thread.
  bool OneCheckEnded() const { return FOneCheckEnded; }

  // Logs Msg at debug level: on the main thread, waiting until it is
  // written, when Synchronized; else at once on the calling thread.
  void Log(const std::string &Msg, bool Synchronized);

  // The slot table.
  int32_t HandleCount() const { return FHandleCount; }
  const std::string &HandleName(int32_t Slot) const { return FHandleNames.at(Slot); }

  // The wait's time-out in milliseconds for a check interval in seconds.
  // 0 to 2147483 seconds give Seconds * 1000; a longer interval is held at
  // 2147483 seconds (about 24.8 days); a negative one gives the default
  // interval, 3600 seconds.
  static DWORD CheckTimeout(int32_t Seconds);

protected:
  void Execute() override;
  void DoTerminate() override;

private:
  static constexpr int32_t MaxSlots = 64;

  // Puts Handle under Name in the next slot and returns the slot.
  int32_t AddSlot(HANDLE Handle, const std::string &Name);
  // Creates one of the loop's events and gives it a slot.
  int32_t AddEvent(THandle &Event, const char *KernelName, bool InitialState,
                   const std::string &SlotName);
  void SetUpAddrChange();
  void DoLog();
  // Waits while the thread is paused. False when Shutdown ended the wait.
  bool HoldWhilePaused();
  // One wake: the branch of the wait's result r.
  void HandleWake(DWORD R);
  void RunCheck();

  std::function<void()> FCheck;

  int32_t FHandleCount = 0;
  std::array<HANDLE, MaxSlots> FHandles{};
  std::array<std::string, MaxSlots> FHandleNames;
  THandle FNACEvent;
  OVERLAPPED FOverlapped{};
  int32_t FNACSlot = -1;
  THandle FRecheckEvent;
  THandle FResetEvent;
  int32_t FResetSlot = -1;
  THandle FTerminateEvent;
  int32_t FTerminateSlot = -1;
  std::string FLogText;

  std::unique_ptr<TCommClass> FComm;

  mutable std::mutex FPauseLock; // guards FPaused and FHeld only
  std::condition_variable FPauseChanged;
  bool FPaused = false;
  bool FHeld = false;
  std::atomic<bool> FOneCheckEnded{false};
};

#include "service/ThreadUnit.h"

#include "notify/CompareIPs.h"
#include "notify/Records.h"
#include "platform/Events.h"
#include "platform/Registry.h"
#include "platform/ServiceControl.h"
#include "platform/StopRequest.h"
#include "service/BRVUtil.h"
#include "service/ExternalComm.h"
#include "service/ServiceForm.h"
#include "settings/RegUnit.h"

#include <atomic>
#include <fmt/format.h>

bool RecheckInitial = true;
bool ResetInitial = false;
bool RunOnceMode = false;

std::unique_ptr<TBRVThread> MonitorThread;
TCommClass *CommThread = nullptr;

namespace {

constexpr int32_t MaxDelaySeconds = 2147483; // the longest that fits a wait in milliseconds
constexpr int32_t DefaultDelaySeconds = 3600;

std::atomic<bool> ResetFailed{false};

} // namespace

bool LastResetFailed() {
  return ResetFailed;
}

TBRVThread::TBRVThread(bool CreateSuspended) : TBRVThread(CreateSuspended, CompareIPs) {}

TBRVThread::TBRVThread(bool CreateSuspended, std::function<void()> Check)
    : FCheck(std::move(Check)) {
  ClearStopRequest();
  Log("Creating the \"terminate\" event.", false);
  FTerminateSlot = AddEvent(FTerminateEvent, "BRVTerminateEvent", false, "Terminate");
  Log("Creating the \"recheck\" event.", false);
  AddEvent(FRecheckEvent, "BRVRecheckEvent", RecheckInitial, "Recheck");
  Log("Creating the \"reset\" event.", false);
  FResetSlot = AddEvent(FResetEvent, "BRVResetEvent", ResetInitial, "Reset");
  SetUpAddrChange();
  // The dial-up notification stands in only where the address-change
  // notification is missing, and its library never exists here: no slot, and
  // nothing to log.

  if (ControllerPortNum != 0) {
    FComm = std::make_unique<TCommClass>(ControllerPortNum);
    CommThread = FComm.get();
  }
  if (!CreateSuspended)
    Start();
}

TBRVThread::~TBRVThread() {
  if (!Finished()) {
    Shutdown();
    WaitFor();
  }
  WaitFor(); // joins a thread that ended by itself
  if (CommThread == FComm.get())
    CommThread = nullptr;
  FComm.reset();
}

int32_t TBRVThread::AddSlot(HANDLE Handle, const std::string &Name) {
  if (FHandleCount >= MaxSlots)
    throw ERangeError();
  FHandles[FHandleCount] = Handle;
  FHandleNames[FHandleCount] = Name;
  return FHandleCount++;
}

int32_t TBRVThread::AddEvent(THandle &Event, const char *KernelName, bool InitialState,
                             const std::string &SlotName) {
  Event.Reset(CreateEvent(nullptr, false, InitialState, KernelName));
  if (!Event)
    throw std::runtime_error(fmt::format("Could not create the \"{}\" event.", KernelName));
  return AddSlot(Event.Get(), SlotName);
}

void TBRVThread::SetUpAddrChange() {
  Log("Loading the \"ip helpers\".", false);
  FNACEvent.Reset(CreateAddrChangeEvent());
  if (!FNACEvent) {
    Log("Could not create \"NotifyAddrChange\" event.", false);
    return;
  }
  FOverlapped = OVERLAPPED{};
  FOverlapped.hEvent = FNACEvent.Get();
  HANDLE Ignored = nullptr;
  const DWORD Result = NotifyAddrChange(&Ignored, &FOverlapped);
  if (Result == ERROR_IO_PENDING)
    FNACSlot = AddSlot(FNACEvent.Get(), "NotifyAddrChange");
  else
    Log(fmt::format("\"NotifyAddrChange\" failed ({}).", Result), false);
}

void TBRVThread::Log(const std::string &Msg, bool Synchronized) {
  FLogText = Msg;
  if (Synchronized)
    Synchronize([this] { DoLog(); });
  else
    DoLog();
}

void TBRVThread::DoLog() {
  LogIt(FLogText, DebugEventType, 0);
}

void TBRVThread::Shutdown() {
  // Straight to the log: the thread may hold a line of its own in FLogText,
  // waiting for the main thread.
  LogIt("Terminating", DebugEventType, 0);
  {
    std::lock_guard Guard(FPauseLock);
    Terminate();
  }
  FPauseChanged.notify_all();
  SetEvent(FTerminateEvent.Get());
}

void TBRVThread::Reset() {
  SetEvent(FResetEvent.Get());
}

void TBRVThread::Recheck() {
  SetEvent(FRecheckEvent.Get());
}

void TBRVThread::Pause() {
  std::lock_guard Guard(FPauseLock);
  FPaused = true;
}

void TBRVThread::Resume() {
  {
    std::lock_guard Guard(FPauseLock);
    FPaused = false;
  }
  FPauseChanged.notify_all();
}

bool TBRVThread::IsHeld() const {
  std::lock_guard Guard(FPauseLock);
  return FHeld;
}

bool TBRVThread::HoldWhilePaused() {
  std::unique_lock Guard(FPauseLock);
  FHeld = FPaused;
  FPauseChanged.wait(Guard, [this] { return !FPaused || Terminated(); });
  FHeld = false;
  // Shutdown ended the hold: the held wake is dropped.
  return !FPaused;
}

DWORD TBRVThread::CheckTimeout(int32_t Seconds) {
  if (Seconds < 0)
    Seconds = DefaultDelaySeconds;
  else if (Seconds > MaxDelaySeconds)
    Seconds = MaxDelaySeconds;
  return static_cast<DWORD>(Seconds) * 1000;
}

void TBRVThread::RunCheck() {
  FCheck();
}

void TBRVThread::Execute() {
  while (!Terminated()) {
    Log("Looping in the \"Execute\" procedure.", true);
    const DWORD Timeout = CheckTimeout(ChkIPDelay);
    const DWORD R = WaitForMultipleObjectsEx(FHandleCount, FHandles.data(), false, Timeout, true);
    // A pause holds the wake until the service continues; a stop while
    // paused ends the thread without a check. During a service stop a held
    // slot wake is still taken: it only logs that it came during the stop.
    if (HoldWhilePaused() ||
        (R < static_cast<DWORD>(FHandleCount) && ServiceModuleStatus() == SERVICE_STOP_PENDING))
      HandleWake(R);
    // The one-check run ends its own window only: the stop command would
    // also stop a running service, which a one-check run must leave alone.
    if (RunOnceMode) {
      FOneCheckEnded = true;
      EnumWindows(PostToRunItWindow, static_cast<LPARAM>(CommandStop));
    }
  }
}

void TBRVThread::HandleWake(DWORD R) {
  if (R < static_cast<DWORD>(FHandleCount)) {
    const auto Slot = static_cast<int32_t>(R);
    if (ServiceModuleStatus() == SERVICE_STOP_PENDING) {
      Log("Attempting to check addresses during shutdown.", true);
    } else if (Slot == FTerminateSlot) {
      // Leaves the loop.
    } else {
      if (Slot == FResetSlot) {
        Log("Resetting.", true);
        try {
          DeleteSavedIPs();
          ResetFailed = false;
        } catch (const ERegistryException &E) {
          // The record stays; the check still runs and says what it finds.
          ResetFailed = true;
          LogIt(E.what(), EVENTLOG_ERROR_TYPE);
        }
      }
      Log("should be checking IP's - " + FHandleNames[Slot], true);
      RunCheck();
      if (Slot == FNACSlot) {
        HANDLE Ignored = nullptr;
        if (NotifyAddrChange(&Ignored, &FOverlapped) != ERROR_IO_PENDING)
          Log("Problem with NAC!!!", true);
      }
    }
  } else if (R == WAIT_TIMEOUT) {
    Log("should be checking IP's - timeout", true);
    RunCheck();
  } else if (R == WAIT_FAILED) {
    Log("\"WaitForMultipleObjectsEx\" failed:  " + FormatLastError(), true);
  } else {
    Log(fmt::format("I don't know how you got to here.  retCode = {}", R), true);
  }
}

void TBRVThread::DoTerminate() {
  Log("Cleaning up", false);
  if (FComm) {
    FComm->Stop();
    FComm->WaitFor();
  }
  FNACEvent.Reset();
}

void EndMonitorThread(TCheckInProgress Check) {
  if (!MonitorThread)
    return;
  if (Check == TCheckInProgress::Stop)
    RequestStop();
  if (!MonitorThread->Terminated())
    MonitorThread->Shutdown();
  MonitorThread->WaitFor();
  MonitorThread.reset();
}

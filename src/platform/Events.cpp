/*
 * Implements events and waits on eventfd descriptors. Each event's descriptor and reset mode live
 * in a shared TEventCore. Named cores sit as weak pointers in a process-wide table under
 * NamesLock, so CreateEvent with a name finds the same core while any handle of it is open, and
 * the core's destructor removes its entry. WaitForMultipleObjectsEx polls every slot's descriptor,
 * then calls Claim in slot order on those that woke. Objects without a descriptor make it poll in
 * steps of at most 10 ms.
 */
#include "platform/Events.h"

#include "platform/UniqueFd.h"

#include "platform/SysError.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace {

// The kernel side of one event; shared by every handle opened under its name.
class TEventCore {
public:
  TEventCore(UniqueFd Fd, bool ManualReset, std::string Name)
      : FFd(std::move(Fd)), FManualReset(ManualReset), FName(std::move(Name)) {}
  ~TEventCore();
  TEventCore(const TEventCore &) = delete;
  TEventCore &operator=(const TEventCore &) = delete;

  int Fd() const { return FFd.Get(); }
  bool ManualReset() const { return FManualReset; }

private:
  UniqueFd FFd;
  bool FManualReset;
  std::string FName;
};

std::mutex NamesLock;
std::map<std::string, std::weak_ptr<TEventCore>> &Names() {
  // Allocated and never deleted, so that a core destroyed during static destruction still finds
  // the table alive.
  static auto *Table = new std::map<std::string, std::weak_ptr<TEventCore>>;
  return *Table;
}

TEventCore::~TEventCore() {
  if (!FName.empty()) {
    std::lock_guard Guard(NamesLock);
    auto It = Names().find(FName);
    // When the last handle goes, the weak pointer expires before this destructor takes the lock,
    // so CreateEvent may already have put a new core in the slot; only an expired entry is erased.
    if (It != Names().end() && It->second.expired())
      Names().erase(It);
  }
}

bool IsReadable(int Fd) {
  pollfd P{Fd, POLLIN, 0};
  return poll(&P, 1, 0) == 1 && (P.revents & POLLIN) != 0;
}

// Takes the event's signal: reading an eventfd returns its whole count and
// zeroes it, so several SetEvent calls make one wake.
bool Drain(int Fd) {
  uint64_t Count = 0;
  return read(Fd, &Count, sizeof Count) == sizeof Count;
}

class TEventHandle : public TWaitable {
public:
  explicit TEventHandle(std::shared_ptr<TEventCore> Core) : FCore(std::move(Core)) {}
  int Fd() const override { return FCore->Fd(); }
  // A manual-reset event is only tested, leaving the count for other waiters. An auto-reset one is
  // drained; a read that finds zero because another waiter was first fails with EAGAIN on the
  // nonblocking descriptor, so the wait goes on.
  bool Claim() override { return FCore->ManualReset() ? IsReadable(Fd()) : Drain(Fd()); }

  bool Set() {
    uint64_t One = 1;
    // EAGAIN means the counter is at its maximum, so the event is already signalled and the set
    // counts as done.
    return write(Fd(), &One, sizeof One) == sizeof One || errno == EAGAIN;
  }
  void Reset() { Drain(Fd()); }

private:
  std::shared_ptr<TEventCore> FCore;
};

std::shared_ptr<TEventCore> NewCore(bool ManualReset, bool InitialState, const std::string &Name) {
  // Nonblocking, so Drain on an unsignalled event returns at once instead of blocking Reset or
  // Claim.
  UniqueFd Fd(eventfd(InitialState ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!Fd)
    return nullptr;
  return std::make_shared<TEventCore>(std::move(Fd), ManualReset, Name);
}

TEventHandle *AsEvent(HANDLE Handle) {
  auto *Event = dynamic_cast<TEventHandle *>(Handle);
  if (Event == nullptr)
    SetLastError(ERROR_INVALID_HANDLE);
  return Event;
}

} // namespace

HANDLE CreateEvent(const void *Attributes, bool ManualReset, bool InitialState, const char *Name) {
  if (Attributes != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<TEventCore> Core;
  bool Existed = false;
  if (Name == nullptr || *Name == '\0') {
    Core = NewCore(ManualReset, InitialState, "");
  } else {
    std::lock_guard Guard(NamesLock);
    auto &Slot = Names()[Name];
    Core = Slot.lock();
    Existed = Core != nullptr;
    if (!Existed) {
      Core = NewCore(ManualReset, InitialState, Name);
      Slot = Core;
    }
  }
  if (Core == nullptr) {
    SetLastError(WinErrorFromErrno(errno));
    return nullptr;
  }
  // Set even on success, so a caller testing for 183 never reads an older error.
  SetLastError(Existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return new TEventHandle(std::move(Core));
}

BOOL SetEvent(HANDLE Event) {
  auto *E = AsEvent(Event);
  if (E == nullptr)
    return false;
  if (!E->Set()) {
    SetLastError(WinErrorFromErrno(errno));
    return false;
  }
  return true;
}

BOOL ResetEvent(HANDLE Event) {
  auto *E = AsEvent(Event);
  if (E == nullptr)
    return false;
  E->Reset();
  return true;
}

DWORD WaitForMultipleObjectsEx(DWORD Count, const HANDLE *Handles, bool WaitAll, DWORD Milliseconds,
                               bool /*Alertable*/) {
  if (Count == 0 || Count > MAXIMUM_WAIT_OBJECTS || Handles == nullptr || WaitAll) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<TWaitable *> Objects(Count);
  std::vector<pollfd> Fds;
  std::vector<int> FdOf(Count, -1); // index into Fds, -1 for objects without a descriptor
  bool Stepping = false;
  for (DWORD I = 0; I < Count; ++I) {
    Objects[I] = dynamic_cast<TWaitable *>(Handles[I]);
    if (Objects[I] == nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    int Fd = Objects[I]->Fd();
    if (Fd < 0) {
      Stepping = true;
    } else {
      FdOf[I] = static_cast<int>(Fds.size());
      Fds.push_back({Fd, POLLIN, 0});
    }
  }

  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> Deadline;
  if (Milliseconds != INFINITE)
    Deadline = Clock::now() + std::chrono::milliseconds(Milliseconds);
  constexpr int StepMs = 10;

  for (;;) {
    int Timeout = -1;
    if (Deadline) {
      // Rounded up: with 0.3 ms left the timeout is 1, not 0, which would spin until the deadline.
      auto Left = std::chrono::ceil<std::chrono::milliseconds>(*Deadline - Clock::now()).count();
      Timeout = static_cast<int>(std::clamp<int64_t>(Left, 0, INT_MAX));
    }
    // Caps each poll so that objects without a descriptor are asked every 10 ms; when Fds is
    // empty, poll only sleeps.
    if (Stepping && (Timeout < 0 || Timeout > StepMs))
      Timeout = StepMs;
    for (auto &P : Fds)
      P.revents = 0;
    if (poll(Fds.data(), Fds.size(), Timeout) < 0) {
      if (errno == EINTR)
        continue;
      SetLastError(WinErrorFromErrno(errno));
      return WAIT_FAILED;
    }
    for (DWORD I = 0; I < Count; ++I) {
      if (FdOf[I] >= 0) {
        short Events = Fds[FdOf[I]].revents;
        if (Events & POLLNVAL) {
          SetLastError(ERROR_INVALID_HANDLE);
          return WAIT_FAILED;
        }
        // Error and hang-up also go to Claim, which decides whether the wake counts.
        if ((Events & (POLLIN | POLLERR | POLLHUP)) == 0)
          continue;
      }
      if (Objects[I]->Claim())
        return WAIT_OBJECT_0 + I;
    }
    // Checked after the claims, so with Milliseconds 0 a signalled object is still reported rather
    // than a timeout.
    if (Deadline && Clock::now() >= *Deadline)
      return WAIT_TIMEOUT;
  }
}

DWORD WaitForMultipleObjects(DWORD Count, const HANDLE *Handles, bool WaitAll, DWORD Milliseconds) {
  return WaitForMultipleObjectsEx(Count, Handles, WaitAll, Milliseconds, false);
}

DWORD WaitForSingleObject(HANDLE Handle, DWORD Milliseconds) {
  return WaitForMultipleObjectsEx(1, &Handle, false, Milliseconds, false);
}

#include "platform/StopRequest.h"

#include "platform/Events.h"

#include <atomic>
#include <stdexcept>

namespace {

std::atomic<bool> Requested{false};

// Made at the first use and kept for the life of the process: a manual-reset
// event that nothing claims, so every wait on it sees it while it is set.
HANDLE Event() {
  static HANDLE Handle = [] {
    HANDLE H = CreateEvent(nullptr, true, false, nullptr);
    if (H == nullptr)
      throw std::runtime_error("cannot create the stop request's event");
    return H;
  }();
  return Handle;
}

} // namespace

void RequestStop() {
  Requested = true;
  SetEvent(Event());
}

bool StopRequested() {
  return Requested;
}

int StopRequestFd() {
  return static_cast<TWaitable *>(Event())->Fd();
}

HANDLE StopRequestEvent() {
  return Event();
}

void ClearStopRequest() {
  Requested = false;
  ResetEvent(Event());
}

#include "platform/EventLog.h"

#include "platform/StopRequest.h"
#include "platform/SysError.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fmt/format.h>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr const char *DefaultSocket = "/dev/log";
constexpr int FacilityDaemon = 3 << 3;
constexpr int SeverityError = 3;
constexpr int SeverityWarning = 4;
constexpr int SeverityInfo = 6;
constexpr int SeverityDebug = 7;

int SeverityOf(WORD Type) {
  switch (Type) {
  case 1:
    return SeverityError;
  case 2:
    return SeverityWarning;
  case 256:
    return SeverityDebug;
  default:
    return SeverityInfo;
  }
}

// "<PRI>Mmm dd hh:mm:ss Ident[Pid]: Message", the local time of the call; the
// month names are the fixed English ones whatever the locale says.
std::string FormatEntry(const std::string &Ident, WORD Type, const std::string &Message) {
  static constexpr const char *Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t Now = std::time(nullptr);
  std::tm Local{};
  localtime_r(&Now, &Local);
  return fmt::format("<{}>{} {:2} {:02}:{:02}:{:02} {}[{}]: {}", FacilityDaemon | SeverityOf(Type),
                     Months[Local.tm_mon], Local.tm_mday, Local.tm_hour, Local.tm_min, Local.tm_sec,
                     Ident, static_cast<long>(::getpid()), Message);
}

// How long a send waits for room in a full socket queue. Once a wait ran out
// (the reader died or stalled), the sends that follow do not wait until one
// gets through again.
constexpr int FullQueueWaitMs = 1000;
// The bound of such a wait while the program stops: long enough for a
// reader that keeps up, short enough not to hold the stop.
constexpr int StopQueueWaitMs = 250;

class TEventSource : public TKernelObject {
public:
  TEventSource(std::string Ident, UniqueFd Socket, const sockaddr_un &Address)
      : FIdent(std::move(Ident)), FSocket(std::move(Socket)), FAddress(Address) {}

  // One entry. A full socket queue is waited for, briefly; an entry lost all
  // the same is counted, and the count goes with the next entry that gets
  // through. False with errno set when this one is lost.
  bool Send(WORD Type, const std::string &Message) {
    std::lock_guard Guard(FLock);
    std::string Text = Message;
    if (FLost > 0)
      Text +=
          fmt::format(" ({} earlier {} lost.)", FLost, FLost == 1 ? "entry was" : "entries were");
    const std::string Datagram = FormatEntry(FIdent, Type, Text);
    if (TrySend(Datagram) || (errno == EAGAIN && !FStalled && WaitAndSend(Datagram))) {
      FLost = 0;
      FStalled = false;
      return true;
    }
    const int Error = errno;
    ++FLost;
    errno = Error;
    return false;
  }

  unsigned Lost() {
    std::lock_guard Guard(FLock);
    return FLost;
  }

private:
  // One datagram, never waiting for room at the receiver: it goes whole or
  // not at all.
  bool TrySend(const std::string &Datagram) const {
    ssize_t Sent;
    do {
      Sent = ::sendto(FSocket.Get(), Datagram.data(), Datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                      reinterpret_cast<const sockaddr *>(&FAddress), sizeof(FAddress));
    } while (Sent < 0 && errno == EINTR);
    return Sent >= 0;
  }

  // Waits for room at the receiver up to FullQueueWaitMs, or StopQueueWaitMs
  // once a stop of the program is asked for, and sends. The socket is
  // connected to the receiver first: only then does poll tell when its queue
  // has room.
  bool WaitAndSend(const std::string &Datagram) {
    if (::connect(FSocket.Get(), reinterpret_cast<const sockaddr *>(&FAddress), sizeof(FAddress)) !=
        0)
      return false;
    int StopFd = -1;
    try {
      StopFd = StopRequestFd();
    } catch (const std::exception &) {
      // no stop event: the bound alone ends the wait
    }
    using TClock = std::chrono::steady_clock;
    auto Deadline = TClock::now() + std::chrono::milliseconds(FullQueueWaitMs);
    for (;;) {
      if (StopFd >= 0 && StopRequested()) {
        // The lines of the stop itself still reach a reader that keeps up;
        // one that does not costs the stop a moment only.
        Deadline = std::min(Deadline, TClock::now() + std::chrono::milliseconds(StopQueueWaitMs));
        StopFd = -1; // stays set: poll would no longer wait
      }
      const auto Left =
          std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now()).count();
      if (Left <= 0) {
        FStalled = true;
        errno = EAGAIN;
        return false;
      }
      pollfd Slots[] = {{FSocket.Get(), POLLOUT, 0}, {StopFd, POLLIN, 0}};
      if (::poll(Slots, 2, static_cast<int>(Left)) < 0 && errno != EINTR)
        return false;
      if (TrySend(Datagram))
        return true;
      if (errno != EAGAIN)
        return false;
    }
  }

  std::string FIdent;
  UniqueFd FSocket;
  sockaddr_un FAddress;
  std::mutex FLock; // one sender at a time: the entries keep their order
  bool FStalled = false;
  unsigned FLost = 0;
};

TEventSource *AsSource(HANDLE Handle) {
  auto *Source = dynamic_cast<TEventSource *>(Handle);
  if (Source == nullptr)
    SetLastError(ERROR_INVALID_HANDLE);
  return Source;
}

} // namespace

HANDLE RegisterEventSource(const std::string &SourceName) {
  const char *Path = std::getenv("BRV_EVENTLOG_SOCKET");
  if (Path == nullptr || *Path == '\0')
    Path = DefaultSocket;
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  if (std::strlen(Path) >= sizeof(Address.sun_path)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  std::strcpy(Address.sun_path, Path);

  UniqueFd Socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!Socket) {
    SetLastError(WinErrorFromErrno(errno));
    return nullptr;
  }
  return new TEventSource(SourceName, std::move(Socket), Address);
}

BOOL ReportEvent(HANDLE EventLog, WORD Type, WORD /*Category*/, DWORD /*EventID*/,
                 const std::string &Message) {
  TEventSource *Source = AsSource(EventLog);
  if (Source == nullptr)
    return false;
  if (!Source->Send(Type, Message)) {
    // No socket, nobody bound to it, or no room: the entry is lost.
    SetLastError(WinErrorFromErrno(errno));
    return false;
  }
  return true;
}

unsigned LostEventEntries(HANDLE EventLog) {
  auto *Source = dynamic_cast<TEventSource *>(EventLog);
  return Source != nullptr ? Source->Lost() : 0;
}

BOOL DeregisterEventSource(HANDLE EventLog) {
  TEventSource *Source = AsSource(EventLog);
  if (Source == nullptr)
    return false;
  delete Source;
  return true;
}

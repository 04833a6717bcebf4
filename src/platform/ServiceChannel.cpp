/*
 * Provides helpers for the per-service Unix control socket. They check service names and derive
 * the lowercase socket and lock file names inside the service runtime folder, and they make sure
 * that folder is acceptable. Exchange is the client side of one request and one reply over a
 * SOCK_SEQPACKET connection. Failures are reported through SetLastError with Windows error codes.
 */
#include "platform/ServiceChannel.h"

#include "platform/Paths.h"
#include "platform/SysError.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ServiceChannel {

// Lengths count bytes; for example, a 257-byte name is rejected.
bool ValidServiceName(std::string_view Name) {
  if (Name.empty() || Name.size() > 256)
    return false;
  for (char C : Name)
    if (C == '/' || C == '\\' || C == '\0')
      return false;
  return true;
}

// Only ASCII A to Z are folded, so "MySvc" and "mysvc" share one socket and one lock file; other
// bytes are kept as they are.
std::string FileStem(std::string_view Name) {
  std::string Stem(Name);
  for (char &C : Stem)
    if (C >= 'A' && C <= 'Z')
      C = static_cast<char>(C - 'A' + 'a');
  return Stem;
}

std::string SocketPath(std::string_view Name) {
  return ServiceRuntimeDir() + "/" + FileStem(Name) + ".ctl";
}

std::string LockPath(std::string_view Name) {
  return ServiceRuntimeDir() + "/" + FileStem(Name) + ".lock";
}

// The first range relies on the stop, pause, continue and interrogate codes being consecutive; 128
// to 255 are the user-defined codes.
bool ValidControl(DWORD Control) {
  return (Control >= SERVICE_CONTROL_STOP && Control <= SERVICE_CONTROL_INTERROGATE) ||
         (Control >= 128 && Control <= 255);
}

bool ForceServiceDir() {
  struct stat St {};
  if (!ForceDirectories(ServiceRuntimeDir(), 0755, St))
    return false;
  // A non-empty result from FolderFault means the existing folder fails the ownership or mode
  // checks.
  if (!FolderFault(ServiceRuntimeDir(), St, true).empty()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

bool Exchange(std::string_view Name, const TRequest &Request, TReply &Reply) {
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  std::string Path = SocketPath(Name);
  // sun_path must hold the path plus its NUL; a path that is too long is reported as if nothing
  // listened.
  if (Path.size() >= sizeof Address.sun_path) {
    SetLastError(ERROR_SERVICE_NOT_ACTIVE);
    return false;
  }
  std::memcpy(Address.sun_path, Path.c_str(), Path.size() + 1);
  UniqueFd Fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!Fd) {
    SetLastError(WinErrorFromErrno(errno));
    return false;
  }
  int Result;
  do
    Result = connect(Fd.Get(), reinterpret_cast<sockaddr *>(&Address), sizeof Address);
  while (Result != 0 && errno == EINTR);
  if (Result != 0) {
    // A socket without a listener was left by a service that died.
    SetLastError(errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED
                                                   : ERROR_SERVICE_NOT_ACTIVE);
    return false;
  }
  // SEQPACKET carries the request as one record; MSG_NOSIGNAL turns a vanished peer into an error
  // instead of SIGPIPE.
  if (send(Fd.Get(), &Request, sizeof Request, MSG_NOSIGNAL) != sizeof Request) {
    SetLastError(ERROR_SERVICE_NOT_ACTIVE);
    return false;
  }
  pollfd P{Fd.Get(), POLLIN, 0};
  for (;;) {
    // Each wait lasts at most AnswerTimeoutMs, and EINTR restarts the full wait; any other poll
    // error falls through to recv.
    int N = poll(&P, 1, AnswerTimeoutMs);
    if (N < 0 && errno == EINTR)
      continue;
    if (N == 0) {
      SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
      return false;
    }
    break;
  }
  ssize_t Got;
  do
    Got = recv(Fd.Get(), &Reply, sizeof Reply, 0);
  while (Got < 0 && errno == EINTR);
  // A short record, end of stream (0 bytes) or a wrong Magic are all reported as a service that is
  // not active.
  if (Got != static_cast<ssize_t>(sizeof Reply) || Reply.Magic != Magic) {
    // The service ended while it was asked.
    SetLastError(ERROR_SERVICE_NOT_ACTIVE);
    return false;
  }
  return true;
}

} // namespace ServiceChannel

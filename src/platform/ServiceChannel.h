// The control socket of a running service, shared by the manager side
// (ServiceControl) and the service side (ServiceDispatcher): its place in the
// service runtime folder, the lock file that makes one instance, and the
// request and reply that travel over it (one of each per connection).
#pragma once

#include "platform/ServiceControl.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace ServiceChannel {

// Set in the environment of a service process that the manager starts: the
// number of the inherited descriptor on which the process reports that it has
// connected (and the starter's pid, "<fd>:<pid>"), or "systemd" when systemd
// starts it through its unit (which then also gives NOTIFY_SOCKET).
inline constexpr const char *ConnectVar = "BRV_SERVICE_CONNECT";
inline constexpr const char *ConnectSystemd = "systemd";
// The descriptor the starter hands over.
inline constexpr int ConnectFd = 3;

// How long a client waits for a start or an answer, as the Windows manager does.
inline constexpr int AnswerTimeoutMs = 30000;

inline constexpr uint32_t Magic = 0x42525653; // "BRVS"
enum : uint32_t { OpQuery = 1, OpControl = 2 };

struct TRequest {
  uint32_t Magic = ServiceChannel::Magic;
  uint32_t Op = OpQuery;
  uint32_t Control = 0;
};

struct TReply {
  uint32_t Magic = ServiceChannel::Magic;
  uint32_t Error = 0; // 0: done; else the Windows error code
  SERVICE_STATUS Status;
};

// 1 to 256 characters, no "/", "\\" or NUL.
bool ValidServiceName(std::string_view Name);
// Service names ignore letter case; their files use the ASCII lower case.
std::string FileStem(std::string_view Name);
std::string SocketPath(std::string_view Name);
std::string LockPath(std::string_view Name);

// 1 to 4 and 128 to 255.
bool ValidControl(DWORD Control);

// Creates the service runtime folder (mode 0755, parents too) or accepts the
// one that is there when it is a folder (not a link) of this user or root
// that nobody else may write. False with the last error set otherwise.
bool ForceServiceDir();

// Sends Request to the running service Name and waits for its reply.
// False with the last error set: 1062 when nothing listens (no socket, or
// one whose owner died), 5 when the socket may not be reached, 1053 when no
// reply came in time.
bool Exchange(std::string_view Name, const TRequest &Request, TReply &Reply);

} // namespace ServiceChannel

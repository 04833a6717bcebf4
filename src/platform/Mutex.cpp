#include "platform/Mutex.h"

#include "platform/UniqueFd.h"

#include "platform/Paths.h"
#include "platform/SysError.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace {

class TMutexHandle : public TKernelObject {
public:
  explicit TMutexHandle(UniqueFd Fd = UniqueFd()) : FFd(std::move(Fd)) {}

private:
  UniqueFd FFd; // its lock goes with it
};

// Mutex names may hold any character; "/" and "%" are escaped so that every
// name is one file name.
std::string FileNameOf(const std::string &Name) {
  std::string Out;
  for (char C : Name) {
    if (C == '/')
      Out += "%2F";
    else if (C == '%')
      Out += "%25";
    else
      Out += C;
  }
  return Out;
}

} // namespace

std::string MutexLockFile(const std::string &Name) {
  return RuntimeDir() + "/" + FileNameOf(Name) + ".lock";
}

HANDLE CreateMutex(const void *Attributes, bool /*InitialOwner*/, const char *Name) {
  if (Attributes != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (Name == nullptr || *Name == '\0') {
    SetLastError(ERROR_SUCCESS);
    return new TMutexHandle();
  }
  if (!ForcePrivateDir(RuntimeDir()))
    return nullptr;
  std::string Path = MutexLockFile(Name);
  // The file is never removed: a lock holder and a new creator must always
  // meet on the same file.
  UniqueFd Fd(open(Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!Fd) {
    SetLastError(WinErrorFromErrno(errno));
    return nullptr;
  }
  int Result;
  do
    Result = flock(Fd.Get(), LOCK_EX | LOCK_NB);
  while (Result != 0 && errno == EINTR);
  if (Result != 0) {
    int Error = errno;
    Fd.Reset();
    if (Error != EWOULDBLOCK) {
      SetLastError(WinErrorFromErrno(Error));
      return nullptr;
    }
    SetLastError(ERROR_ALREADY_EXISTS);
    return new TMutexHandle();
  }
  SetLastError(ERROR_SUCCESS);
  return new TMutexHandle(std::move(Fd));
}

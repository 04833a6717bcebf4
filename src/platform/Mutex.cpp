#include "platform/Mutex.h"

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
  explicit TMutexHandle(int Fd = -1) : FFd(Fd) {}
  ~TMutexHandle() override {
    if (FFd >= 0)
      close(FFd); // drops the lock
  }

private:
  int FFd;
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
  int Fd = open(Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (Fd < 0) {
    SetLastError(WinErrorFromErrno(errno));
    return nullptr;
  }
  int Result;
  do
    Result = flock(Fd, LOCK_EX | LOCK_NB);
  while (Result != 0 && errno == EINTR);
  if (Result != 0) {
    int Error = errno;
    close(Fd);
    if (Error != EWOULDBLOCK) {
      SetLastError(WinErrorFromErrno(Error));
      return nullptr;
    }
    SetLastError(ERROR_ALREADY_EXISTS);
    return new TMutexHandle();
  }
  SetLastError(ERROR_SUCCESS);
  return new TMutexHandle(Fd);
}

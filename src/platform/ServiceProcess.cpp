#include "platform/ServiceProcess.h"

#include "platform/Platform.h"
#include "platform/UniqueFd.h"

#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

DWORD RegisterServiceProcess(DWORD ProcessId, DWORD Type) {
  if (ProcessId != 0 && ProcessId != static_cast<DWORD>(getpid()))
    return 0;
  if (Type == RSP_UNREGISTER_SERVICE)
    return signal(SIGHUP, SIG_DFL) != SIG_ERR ? 1 : 0;
  if (Type != RSP_SIMPLE_SERVICE)
    return 0;
  if (signal(SIGHUP, SIG_IGN) == SIG_ERR)
    return 0;
  // A process-group leader cannot make a session of its own; it still lets
  // go of its controlling terminal, which is what ends a session's processes.
  if (getsid(0) != getpid() && setsid() < 0) {
    UniqueFd Tty(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (Tty)
      ioctl(Tty.Get(), TIOCNOTTY);
  }
  return 1;
}

} // namespace

TRegisterServiceProcess FindRegisterServiceProcess() {
  return IsWin9x() ? RegisterServiceProcess : nullptr;
}

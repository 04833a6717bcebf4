// The platform tests start their own executable as a child in a helper mode
// chosen by BRV_TEST_CHILD; the mode runs before any test and ends the process.
//   args      writes its arguments, each ended by a NUL, to $BRV_TEST_OUT
//   mutex     creates the mutex $BRV_TEST_MUTEX, then creates $BRV_TEST_OUT
//             and waits until it is killed
#include "PlatformTestUtil.h"
#include "platform/Handles.h"
#include "platform/Mutex.h"
#include "support/PeerProcess.h"

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace brvtest {

bool IsUncollectedChild(int Pid) {
  // A process collected while its file is read makes the read fail (ESRCH);
  // ReadWholeFile gives what it got instead of raising.
  const std::string Text = ReadWholeFile("/proc/" + std::to_string(Pid) + "/stat");
  auto Close = Text.rfind(')');
  if (Close == std::string::npos)
    return false;
  // After the name: state, then the parent's pid.
  char State = 0;
  int Parent = 0;
  if (sscanf(Text.c_str() + Close + 1, " %c %d", &State, &Parent) != 2)
    return false;
  return Parent == getpid();
}

namespace {

int RunChildMode(const std::string &Mode) {
  const char *Out = getenv("BRV_TEST_OUT");
  if (Out == nullptr)
    return 90;
  if (Mode == "args") {
    std::ifstream In("/proc/self/cmdline", std::ios::binary);
    std::string Line((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    std::ofstream(Out, std::ios::binary) << Line;
    return 0;
  }
  if (Mode == "mutex") {
    const char *Name = getenv("BRV_TEST_MUTEX");
    HANDLE Mutex = CreateMutex(nullptr, true, Name);
    if (Mutex == nullptr || GetLastError() != 0)
      return 91;
    int Fd = open(Out, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (Fd < 0)
      return 92;
    close(Fd);
    for (;;)
      pause();
  }
  return 93;
}

const bool ChildModeRan = [] {
  const char *Mode = getenv(ChildModeVar);
  if (Mode != nullptr && *Mode != '\0')
    _exit(RunChildMode(Mode));
  return false;
}();

} // namespace
} // namespace brvtest

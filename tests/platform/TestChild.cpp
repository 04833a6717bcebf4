// The platform tests start their own executable as a child in a helper mode
// chosen by BRV_TEST_CHILD; the mode runs before any test and ends the process.
//   args      writes its arguments, each ended by a NUL, to $BRV_TEST_OUT
//   mutex     creates the mutex $BRV_TEST_MUTEX, then creates $BRV_TEST_OUT
//             and waits until it is killed
#include "PlatformTestUtil.h"
#include "platform/Handles.h"
#include "platform/Mutex.h"
#include "support/ProcessStat.h"

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace brvtest {

bool IsUncollectedChild(int Pid) {
  const std::vector<std::string> Fields = ProcessStatFields(Pid);
  return Fields.size() > 1 && std::stol(Fields[1]) == getpid();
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

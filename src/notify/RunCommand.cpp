// The command action: runs the expanded command line as a process of its own
// and, when asked to, waits a bounded time for its exit code.
#include "notify/ServiceNotify.h"
#include "platform/Events.h"
#include "platform/Process.h"
#include "platform/SysError.h"

bool TBRVNotify::RunCommand(const std::string &CommandLine, uint32_t WaitTime, std::string &ErrText,
                            int32_t &ExitCode) {
  ExitCode = 0;
  ErrText = "Unknown error";

  STARTUPINFO StartupInfo{};
  PROCESS_INFORMATION ProcessInfo{};
  if (!CreateProcess(nullptr, CommandLine.c_str(), nullptr, nullptr, true, 0, nullptr, nullptr,
                     &StartupInfo, &ProcessInfo)) {
    ErrText = "CreateProcess failed: " + FormatLastError();
    return false;
  }
  // Closing the handle of a process that runs on leaves it to the platform's
  // reaper, so a command that is not waited for never stays a zombie.
  THandle Process(ProcessInfo.hProcess);

  if (WaitTime == 0) {
    ErrText.clear();
    return true;
  }

  if (WaitForSingleObject(Process.Get(), WaitTime) == WAIT_TIMEOUT) {
    ErrText = "Command timed out and had to be killed.";
    if (!TerminateProcess(Process.Get(), 1))
      ErrText += "  Attempt to kill the command process failed.";
    return false;
  }

  DWORD Status = 0;
  if (!GetExitCodeProcess(Process.Get(), &Status)) {
    ErrText = "GetExitCodeProcess failed: " + FormatLastError();
    return false;
  }
  // A process ended by a signal carries a status above the signed range.
  if (Status > 2147483647u)
    throw ERangeError();
  ExitCode = static_cast<int32_t>(Status);
  ErrText.clear();
  return true;
}

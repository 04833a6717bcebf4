// The command action: runs the expanded command line as a process of its own
// and, when asked to, waits a bounded time for its exit code. A stop of the
// program ends the wait: the command is killed as one that overran its time.
// A killed command takes the processes it started along (TerminateProcess
// ends its process group); one that is not waited for is left alone.
#include "notify/ServiceNotify.h"
#include "platform/AsciiText.h"
#include "platform/Events.h"
#include "platform/Process.h"
#include "platform/StopRequest.h"
#include "platform/SysError.h"

namespace {

// The program that a command line names, as the failure of its start names
// it: the first token, quotes removed.
std::string ProgramOf(const std::string &CommandLine) {
  const std::vector<std::string> Args = SplitCommandLine(CommandLine);
  return Args.empty() ? std::string() : EscapeControls(Args[0]);
}

} // namespace

bool TBRVNotify::RunCommand(const std::string &CommandLine, uint32_t WaitTime, std::string &ErrText,
                            int32_t &ExitCode) {
  ExitCode = 0;
  ErrText = "Unknown error";

  STARTUPINFO StartupInfo{};
  PROCESS_INFORMATION ProcessInfo{};
  if (!CreateProcess(nullptr, CommandLine.c_str(), nullptr, nullptr, true, 0, nullptr, nullptr,
                     &StartupInfo, &ProcessInfo)) {
    const std::string Reason = FormatLastError();
    ErrText = "CreateProcess failed: " + Reason + ": \"" + ProgramOf(CommandLine) + "\"";
    return false;
  }
  // Closing the handle of a process that runs on leaves it to the platform's
  // reaper, so a command that is not waited for never stays a zombie.
  THandle Process(ProcessInfo.hProcess);

  if (WaitTime == 0) {
    ErrText.clear();
    return true;
  }

  // The process first: one that has ended when the stop comes still counts.
  const HANDLE Waits[] = {Process.Get(), StopRequestEvent()};
  const DWORD Waited = WaitForMultipleObjects(2, Waits, false, WaitTime);
  if (Waited == WAIT_TIMEOUT || Waited == WAIT_OBJECT_0 + 1) {
    ErrText = Waited == WAIT_TIMEOUT ? "Command timed out and had to be killed."
                                     : std::string(StoppedText) + "  The command had to be killed.";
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

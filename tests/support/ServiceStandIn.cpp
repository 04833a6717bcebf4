/*
 * Lets the test executable act as a service. RunServiceStandInIfAsked looks for the switch in its
 * own command line, fills the globals and hands ServiceMain to the dispatcher. ServiceMain
 * registers Handler, reports its states and sleeps on Changed until Handler's stop sets
 * StopWanted. Log appends one line per event, opening and closing the file each time, so the test
 * process reads each line as soon as it is written. StandInImagePath builds the command line that
 * leads here, and StandInLog, StandInPid and StandInLogged read the log back.
 */
#include "support/ServiceStandIn.h"

#include "platform/Paths.h"
#include "platform/ServiceDispatcher.h"
#include "support/PeerProcess.h"
#include "support/WaitUntil.h"

#include <condition_variable>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <mutex>
#include <unistd.h>

namespace brvtest {

namespace {

constexpr const char *Switch = "--brv-service-stand-in";

std::string LogPath;
bool Hold = false;
bool Linger = false; // ends a while after it reported itself stopped
SERVICE_STATUS_HANDLE StatusHandle = nullptr;
std::mutex Lock;
std::condition_variable Changed;
// Guarded by Lock. Handler sets it and ServiceMain waits for it.
bool StopWanted = false;

void Log(const std::string &Line) {
  int Fd = open(LogPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  std::string Text = Line + "\n";
  [[maybe_unused]] ssize_t N = write(Fd, Text.data(), Text.size());
  close(Fd);
}

void Report(DWORD State) {
  SERVICE_STATUS Status;
  Status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  Status.dwCurrentState = State;
  // No control is accepted while start or stop is pending or once stopped. Otherwise stop and
  // pause/continue are offered.
  Status.dwControlsAccepted =
      State == SERVICE_START_PENDING || State == SERVICE_STOP_PENDING || State == SERVICE_STOPPED
          ? 0
          : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE;
  Status.dwWaitHint = 5000;
  SetServiceStatus(StatusHandle, &Status);
}

DWORD Handler(DWORD Control, DWORD, void *, void *) {
  Log("control " + std::to_string(Control));
  switch (Control) {
  case SERVICE_CONTROL_STOP: {
    // Reported before ServiceMain is woken, so stop pending always precedes stopped.
    Report(SERVICE_STOP_PENDING);
    std::lock_guard Guard(Lock);
    StopWanted = true;
    Changed.notify_all();
    return 0;
  }
  case SERVICE_CONTROL_PAUSE:
    Report(SERVICE_PAUSED);
    return 0;
  case SERVICE_CONTROL_CONTINUE:
    Report(SERVICE_RUNNING);
    return 0;
  case 200:
    return 120;
  default:
    return 0;
  }
}

void ServiceMain(DWORD, char **Argv) {
  StatusHandle = RegisterServiceCtrlHandlerEx(Argv[0], Handler, nullptr);
  if (StatusHandle == nullptr)
    return;
  Report(SERVICE_START_PENDING);
  if (Hold)
    WaitUntil([] { return access((LogPath + ".go").c_str(), F_OK) == 0; });
  Report(SERVICE_RUNNING);
  std::unique_lock Guard(Lock);
  // The predicate also covers a stop that arrived before the wait began.
  Changed.wait(Guard, [] { return StopWanted; });
  Guard.unlock();
  Report(SERVICE_STOPPED);
  // The process stays alive 300 ms after reporting stopped before ServiceMain returns.
  if (Linger)
    usleep(300 * 1000);
}

std::vector<std::string> Arguments() {
  std::ifstream In("/proc/self/cmdline", std::ios::binary);
  // Arguments are NUL-separated with a trailing NUL. "a\0b\0" splits as "a" at 0..1 and "b" at
  // 2..3, then Start reaches 4 and the loop ends.
  std::string All((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  std::vector<std::string> Args;
  std::size_t Start = 0;
  while (Start < All.size()) {
    std::size_t End = All.find('\0', Start);
    if (End == std::string::npos)
      End = All.size();
    Args.push_back(All.substr(Start, End - Start));
    Start = End + 1;
  }
  return Args;
}

} // namespace

std::string StandInImagePath(const std::string &Log, const std::string &Option) {
  // The executable and the log are quoted so paths with spaces stay one argument each.
  std::string Path = "\"";
  Path += ExeFileName();
  Path += std::string("\" ") + Switch + " \"" + Log + "\"";
  return Option.empty() ? Path : Path + " " + Option;
}

bool RunServiceStandInIfAsked() {
  std::vector<std::string> Args = Arguments();
  // Any other command line is an ordinary test run, and the caller carries on.
  if (Args.size() < 3 || Args[1] != Switch)
    return false;
  LogPath = Args[2];
  Hold = Args.size() > 3 && Args[3] == "hold";
  Linger = Args.size() > 3 && Args[3] == "linger";
  Log("pid " + std::to_string(getpid()));
  SERVICE_TABLE_ENTRY Table[] = {{StandInService, ServiceMain}, {nullptr, nullptr}};
  bool Ok = StartServiceCtrlDispatcher(Table);
  Log("dispatcher " + std::to_string(Ok) + " " + std::to_string(GetLastError()));
  _exit(0);
}

std::vector<std::string> StandInLog(const std::string &Log) {
  return SplitLines(ReadWholeFile(Log));
}

int StandInPid(const std::string &Log) {
  for (const std::string &Line : StandInLog(Log))
    if (Line.rfind("pid ", 0) == 0)
      return std::stoi(Line.substr(4));
  return 0;
}

bool StandInLogged(const std::string &Log, const std::string &Line) {
  for (const std::string &Got : StandInLog(Log))
    if (Got == Line)
      return true;
  return false;
}

} // namespace brvtest

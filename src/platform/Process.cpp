#include "platform/Process.h"

#include "platform/UniqueFd.h"

#include "platform/SysError.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char **environ;

namespace {

// Called through syscall(): the C library's declarations of these two are not
// usable from C++ in every version.
int PidfdOpen(pid_t Pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, Pid, 0));
}
int PidfdKill(int PidFd, int Signal) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, PidFd, Signal, nullptr, 0));
}

bool IsBlank(char C) {
  return C == ' ' || C == '\t';
}

std::size_t SkipBlanks(const std::string &Text, std::size_t I) {
  while (I < Text.size() && IsBlank(Text[I]))
    ++I;
  return I;
}

// The arguments after the program name.
void SplitArguments(const std::string &Text, std::size_t I, std::vector<std::string> &Args) {
  const std::size_t N = Text.size();
  for (;;) {
    I = SkipBlanks(Text, I);
    if (I >= N)
      return;
    std::string Arg;
    bool Quoted = false;
    while (I < N && (Quoted || !IsBlank(Text[I]))) {
      char C = Text[I];
      if (C == '\\') {
        std::size_t J = I;
        while (J < N && Text[J] == '\\')
          ++J;
        std::size_t Count = J - I;
        if (J < N && Text[J] == '"') {
          Arg.append(Count / 2, '\\');
          if (Count % 2 == 1) {
            Arg += '"';
            ++J;
          }
        } else {
          Arg.append(Count, '\\');
        }
        I = J;
      } else if (C == '"') {
        if (Quoted && I + 1 < N && Text[I + 1] == '"') {
          Arg += '"';
          I += 2;
        } else {
          Quoted = !Quoted;
          ++I;
        }
      } else {
        Arg += C;
        ++I;
      }
    }
    Args.push_back(std::move(Arg));
  }
}

// The program name token: up to a blank outside quotes, quotes removed.
// Returns the index after it.
std::size_t ProgramToken(const std::string &Text, std::size_t I, std::string &Name) {
  bool Quoted = false;
  Name.clear();
  while (I < Text.size() && (Quoted || !IsBlank(Text[I]))) {
    if (Text[I] == '"')
      Quoted = !Quoted;
    else
      Name += Text[I];
    ++I;
  }
  return I;
}

// Reaps children whose handles were closed while they ran.
class TReaper {
public:
  static TReaper &Get() {
    static TReaper *Instance = new TReaper; // lives until the process ends
    return *Instance;
  }

  void Adopt(pid_t Pid, UniqueFd PidFd) {
    std::lock_guard Guard(FLock);
    FChildren.push_back({Pid, std::move(PidFd)});
    if (!FRunning) {
      FRunning = true;
      std::thread([this] { Run(); }).detach();
    }
    uint64_t One = 1;
    (void)!write(FWake.Get(), &One, sizeof One);
  }

private:
  struct TChild {
    pid_t Pid;
    UniqueFd PidFd; // none where no pidfd could be had: then polled in steps
  };

  TReaper() {
    FWake.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    pthread_atfork([] { Get().FLock.lock(); }, [] { Get().FLock.unlock(); },
                   [] { Get().AfterFork(); });
  }

  // In a forked child: the thread is gone and the children are not ours.
  void AfterFork() {
    FChildren.clear();
    FRunning = false;
    FLock.unlock();
  }

  void Run() {
    for (;;) {
      std::vector<pollfd> Fds{{FWake.Get(), POLLIN, 0}};
      bool Stepping = !FWake;
      {
        std::lock_guard Guard(FLock);
        for (auto &C : FChildren) {
          if (C.PidFd)
            Fds.push_back({C.PidFd.Get(), POLLIN, 0});
          else
            Stepping = true;
        }
      }
      if (poll(Fds.data(), Fds.size(), Stepping ? 100 : -1) < 0 && errno != EINTR)
        Stepping = true; // keep reaping in steps rather than spin
      uint64_t Count;
      (void)!read(FWake.Get(), &Count, sizeof Count);
      std::lock_guard Guard(FLock);
      for (std::size_t I = 0; I < FChildren.size();) {
        siginfo_t Info{};
        int R = waitid(P_PID, FChildren[I].Pid, &Info, WEXITED | WNOHANG);
        if ((R == 0 && Info.si_pid != 0) || (R != 0 && errno == ECHILD)) {
          FChildren.erase(FChildren.begin() + I);
        } else {
          ++I;
        }
      }
    }
  }

  std::mutex FLock;
  std::vector<TChild> FChildren;
  UniqueFd FWake;
  bool FRunning = false;
};

class TProcess : public TWaitable {
public:
  TProcess(pid_t Pid, UniqueFd PidFd) : FPid(Pid), FPidFd(std::move(PidFd)) {}
  ~TProcess() override {
    if (!TryReap())
      TReaper::Get().Adopt(FPid, std::move(FPidFd));
  }

  int Fd() const override { return FPidFd.Get(); }
  // A process stays signalled once it has ended; nothing is taken.
  bool Claim() override { return FPidFd || TryReap(); }

  pid_t Pid() const { return FPid; }

  // True once the process has ended and its status is collected.
  bool TryReap() {
    if (FReaped)
      return true;
    siginfo_t Info{};
    int R;
    do
      R = waitid(P_PID, FPid, &Info, WEXITED | WNOHANG);
    while (R != 0 && errno == EINTR);
    if (R != 0) {
      if (errno != ECHILD)
        return false;
      FReaped = true; // collected by someone else: the status is lost
      FLost = true;
      return true;
    }
    if (Info.si_pid == 0)
      return false;
    FReaped = true;
    if (Info.si_code == CLD_EXITED)
      FExitCode = static_cast<DWORD>(Info.si_status);
    else if (FKilled && Info.si_status == SIGKILL)
      FExitCode = FKillCode;
    else
      FExitCode = 0xC0000000u | static_cast<DWORD>(Info.si_status);
    return true;
  }

  // Kills the process and every process of its group (a script's children).
  // The group id is the process's own id, which no other process can take
  // while the process is not reaped: so the group is killed before the
  // process is reaped, even when the process itself has already ended.
  bool Kill(UINT ExitCode) {
    siginfo_t Info{};
    int R = 0;
    if (!FReaped) {
      do
        R = waitid(P_PID, FPid, &Info, WEXITED | WNOHANG | WNOWAIT);
      while (R != 0 && errno == EINTR);
    }
    if (FReaped || R != 0) {
      TryReap(); // collected by someone else: its group id may be another's now
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    kill(-FPid, SIGKILL); // fails only when no process is left in the group
    if (Info.si_pid != 0) {
      TryReap(); // it had ended: only its group was left to kill
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    // Sent to the process itself too: it may have left its group.
    R = FPidFd ? PidfdKill(FPidFd.Get(), SIGKILL) : kill(FPid, SIGKILL);
    if (R != 0) {
      SetLastError(WinErrorFromErrno(errno));
      return false;
    }
    FKilled = true;
    FKillCode = ExitCode;
    return true;
  }

  bool ExitCode(DWORD &Code) {
    if (!TryReap()) {
      Code = STILL_ACTIVE;
      return true;
    }
    if (FLost) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    Code = FExitCode;
    return true;
  }

private:
  pid_t FPid;
  UniqueFd FPidFd;
  bool FReaped = false;
  bool FLost = false;
  bool FKilled = false;
  DWORD FKillCode = 0;
  DWORD FExitCode = STILL_ACTIVE;
};

TProcess *AsProcess(HANDLE Handle) {
  auto *P = dynamic_cast<TProcess *>(Handle);
  if (P == nullptr)
    SetLastError(ERROR_INVALID_HANDLE);
  return P;
}

// posix_spawn's attribute and action records, released on every path.
struct TSpawnSetup {
  posix_spawnattr_t Attr;
  posix_spawn_file_actions_t Actions;
  TSpawnSetup() {
    posix_spawnattr_init(&Attr);
    posix_spawn_file_actions_init(&Actions);
  }
  ~TSpawnSetup() {
    posix_spawn_file_actions_destroy(&Actions);
    posix_spawnattr_destroy(&Attr);
  }
  TSpawnSetup(const TSpawnSetup &) = delete;
  TSpawnSetup &operator=(const TSpawnSetup &) = delete;
};

DWORD Spawn(const std::string &Path, const std::vector<std::string> &Args, bool OwnGroup,
            pid_t &Pid) {
  TSpawnSetup Setup;
  sigset_t Empty, All;
  sigemptyset(&Empty);
  sigfillset(&All);
  sigdelset(&All, SIGKILL);
  sigdelset(&All, SIGSTOP);
  posix_spawnattr_setsigmask(&Setup.Attr, &Empty);
  posix_spawnattr_setsigdefault(&Setup.Attr, &All);
  // A process group of its own, so that a kill ends the children too.
  short Flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (OwnGroup) {
    posix_spawnattr_setpgroup(&Setup.Attr, 0);
    Flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&Setup.Attr, Flags);
  // The standard three only: every other descriptor of this process (a
  // transfer's socket, an event, a lock) is this process's own, whether or
  // not it is close-on-exec.
  if (int R = posix_spawn_file_actions_addclosefrom_np(&Setup.Actions, 3); R != 0)
    return WinErrorFromErrno(R);
  std::vector<char *> Argv;
  for (const auto &A : Args)
    Argv.push_back(const_cast<char *>(A.c_str()));
  Argv.push_back(nullptr);
  int R = posix_spawn(&Pid, Path.c_str(), &Setup.Actions, &Setup.Attr, Argv.data(), environ);
  return R == 0 ? ERROR_SUCCESS : WinErrorFromErrno(R);
}

} // namespace

std::vector<std::string> SplitCommandLine(const std::string &CommandLine) {
  std::vector<std::string> Args;
  std::size_t I = SkipBlanks(CommandLine, 0);
  if (I >= CommandLine.size())
    return Args;
  std::string Name;
  I = ProgramToken(CommandLine, I, Name);
  Args.push_back(std::move(Name));
  SplitArguments(CommandLine, I, Args);
  return Args;
}

BOOL CreateProcess(const char *ApplicationName, const char *CommandLine,
                   const void *ProcessAttributes, const void *ThreadAttributes,
                   bool /*InheritHandles*/, DWORD CreationFlags, const void *Environment,
                   const char *CurrentDirectory, const STARTUPINFO * /*StartupInfo*/,
                   PROCESS_INFORMATION *ProcessInformation) {
  if (ProcessAttributes != nullptr || ThreadAttributes != nullptr || Environment != nullptr ||
      CurrentDirectory != nullptr || ProcessInformation == nullptr ||
      (ApplicationName == nullptr && CommandLine == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::string Path;
  std::vector<std::string> Args;
  DWORD Error = ERROR_SUCCESS;
  if (ApplicationName != nullptr) {
    Path = ApplicationName;
    Args = CommandLine != nullptr ? SplitCommandLine(CommandLine) : std::vector<std::string>{};
    if (Args.empty())
      Args.push_back(Path);
  } else {
    const std::string Line = CommandLine;
    std::size_t Start = SkipBlanks(Line, 0);
    if (Start < Line.size() && Line[Start] == '"') {
      Args = SplitCommandLine(Line);
      Error = ResolveProgram(Args[0], Path);
    } else {
      // Try the text up to each blank in turn; report the first try's error.
      Error = ERROR_FILE_NOT_FOUND;
      bool First = true;
      for (std::size_t End = Start;; ++End) {
        if (End < Line.size() && !IsBlank(Line[End]))
          continue;
        std::string Name = Line.substr(Start, End - Start);
        DWORD Tried = ResolveProgram(Name, Path);
        if (Tried == ERROR_SUCCESS) {
          Args = {Name};
          SplitArguments(Line, End, Args);
          Error = ERROR_SUCCESS;
          break;
        }
        if (First)
          Error = Tried;
        First = false;
        if (End >= Line.size())
          break;
      }
    }
  }
  pid_t Pid = 0;
  if (Error == ERROR_SUCCESS)
    Error = Spawn(Path, Args, (CreationFlags & CREATE_IN_CALLER_GROUP) == 0, Pid);
  if (Error != ERROR_SUCCESS) {
    SetLastError(Error);
    return false;
  }
  // The child is ours and not yet collected, so its pid cannot be reused
  // before the pidfd is open. Without pidfds the waits poll in steps.
  ProcessInformation->hProcess = new TProcess(Pid, UniqueFd(PidfdOpen(Pid)));
  ProcessInformation->hThread = nullptr;
  ProcessInformation->dwProcessId = static_cast<DWORD>(Pid);
  ProcessInformation->dwThreadId = static_cast<DWORD>(Pid);
  SetLastError(ERROR_SUCCESS);
  return true;
}

BOOL TerminateProcess(HANDLE Process, UINT ExitCode) {
  auto *P = AsProcess(Process);
  return P != nullptr && P->Kill(ExitCode);
}

BOOL GetExitCodeProcess(HANDLE Process, DWORD *ExitCode) {
  auto *P = AsProcess(Process);
  if (P == nullptr)
    return false;
  if (ExitCode == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return P->ExitCode(*ExitCode);
}

DWORD GetProcessId(HANDLE Process) {
  auto *P = dynamic_cast<TProcess *>(Process);
  return P != nullptr ? static_cast<DWORD>(P->Pid()) : 0;
}

DWORD ResolveProgram(const std::string &Name, std::string &Path) {
  if (Name.empty())
    return ERROR_FILE_NOT_FOUND;
  auto Check = [](const std::string &File) -> DWORD {
    struct stat St {};
    if (stat(File.c_str(), &St) != 0)
      return WinErrorFromErrno(errno);
    if (!S_ISREG(St.st_mode) || access(File.c_str(), X_OK) != 0)
      return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
  };
  if (Name.find('/') != std::string::npos) {
    DWORD Error = Check(Name);
    if (Error == ERROR_FILE_NOT_FOUND) {
      std::string Folder = Name.substr(0, Name.rfind('/') + 1);
      struct stat St {};
      if (stat(Folder.c_str(), &St) != 0 || !S_ISDIR(St.st_mode))
        Error = ERROR_PATH_NOT_FOUND;
    }
    if (Error == ERROR_SUCCESS)
      Path = Name;
    return Error;
  }
  const char *Env = getenv("PATH");
  std::string Search = Env != nullptr ? Env : "/bin:/usr/bin";
  DWORD Error = ERROR_FILE_NOT_FOUND;
  std::size_t Start = 0;
  for (;;) {
    std::size_t Colon = Search.find(':', Start);
    std::string Dir = Search.substr(Start, Colon == std::string::npos ? Colon : Colon - Start);
    std::string File = (Dir.empty() ? std::string(".") : Dir) + "/" + Name;
    DWORD Found = Check(File);
    if (Found == ERROR_SUCCESS) {
      Path = File;
      return ERROR_SUCCESS;
    }
    if (Found == ERROR_ACCESS_DENIED)
      Error = ERROR_ACCESS_DENIED;
    if (Colon == std::string::npos)
      return Error;
    Start = Colon + 1;
  }
}

/*
 * Implements the Windows service control manager calls on Linux. Handles are heap objects tracked
 * in one global set, and each carries rights mapped from the requested access when it was opened.
 * Service records live under SYSTEM\CurrentControlSet\Services in the registry store.
 * CreateService and DeleteService also write or remove a systemd unit when SystemdUnit::Runs
 * reports true. StartService either asks systemctl to start that unit or forks the service image
 * itself and waits for its ready report. QueryServiceStatus and ControlService reach a running
 * service through ServiceChannel::Exchange.
 */
#include "platform/ServiceControl.h"

#include "platform/AsciiText.h"
#include "platform/Platform.h"
#include "platform/Process.h"
#include "platform/RegStore.h"
#include "platform/ServiceChannel.h"
#include "platform/SysError.h"
#include "platform/SystemdUnit.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Read to build the environment for the spawned service.
extern char **environ;

// Manager tells manager handles from service handles; Checked rejects a handle of the wrong kind.
// Access holds the mapped rights that HasRights tests.
struct SC_HANDLE__ {
  bool Manager = false;
  DWORD Access = 0;
  std::string Name; // services only
};

using namespace ServiceChannel;

namespace {

constexpr const char *ServicesPath[] = {"SYSTEM", "CurrentControlSet", "Services"};

// Rights that anybody who can read the service database holds.
constexpr DWORD ServiceReadRights = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
                                    SERVICE_ENUMERATE_DEPENDENTS | SERVICE_INTERROGATE |
                                    READ_CONTROL;
// Manager rights that need no write access; any other right makes OpenSCManager call
// MayChangeServices.
constexpr DWORD ManagerReadRights =
    SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS | READ_CONTROL;

std::mutex HandlesLock;
// Allocated once and never freed, so the set outlives static destruction; every access holds
// HandlesLock.
std::set<SC_HANDLE> &LiveHandles() {
  static auto *Set = new std::set<SC_HANDLE>;
  return *Set;
}

SC_HANDLE NewHandle(bool Manager, DWORD Access, std::string Name = "") {
  auto *Handle = new SC_HANDLE__{Manager, Access, std::move(Name)};
  std::lock_guard Guard(HandlesLock);
  LiveHandles().insert(Handle);
  return Handle;
}

// The handle when it is open and of the kind asked for; else null with error 6.
SC_HANDLE Checked(SC_HANDLE Handle, bool Manager) {
  std::lock_guard Guard(HandlesLock);
  if (LiveHandles().count(Handle) == 0 || Handle->Manager != Manager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return Handle;
}

// Expands each generic bit into specific rights and then strips the generic bits; for example,
// GENERIC_READ alone yields query config, query status, interrogate, enumerate dependents and
// READ_CONTROL.
DWORD MapServiceRights(DWORD Access) {
  if (Access & GENERIC_READ)
    Access |= SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE |
              SERVICE_ENUMERATE_DEPENDENTS | READ_CONTROL;
  if (Access & GENERIC_WRITE)
    Access |= SERVICE_CHANGE_CONFIG | READ_CONTROL;
  if (Access & GENERIC_EXECUTE)
    Access |= SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE | SERVICE_USER_DEFINED_CONTROL |
              READ_CONTROL;
  if (Access & GENERIC_ALL)
    Access |= SERVICE_ALL_ACCESS;
  return Access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
}

DWORD MapManagerRights(DWORD Access) {
  if (Access & GENERIC_READ)
    Access |= SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS |
              READ_CONTROL;
  if (Access & GENERIC_WRITE)
    Access |= SC_MANAGER_CREATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG | READ_CONTROL;
  if (Access & GENERIC_EXECUTE)
    Access |= SC_MANAGER_CONNECT | SC_MANAGER_LOCK | READ_CONTROL;
  if (Access & GENERIC_ALL)
    Access |= SC_MANAGER_ALL_ACCESS;
  // SC_MANAGER_CONNECT is always granted, so a requested access of 0 still yields a usable manager
  // handle.
  return (Access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL)) |
         SC_MANAGER_CONNECT;
}

// Whoever may change the registry file may change the services: root, or a
// user with write access to the file (or, while it does not exist yet, to
// the nearest folder above it that does).
bool MayChangeServices() {
  if (geteuid() == 0)
    return true;
  std::string Path = RegistryFileName();
  for (;;) {
    // Example: if /a/b/reg.file and /a/b do not exist, the loop tests /a/b/reg.file, then /a/b,
    // then /a. It stops at "/a" because the next slash is at 0, so "/" itself is never tested.
    if (faccessat(AT_FDCWD, Path.c_str(), W_OK, AT_EACCESS) == 0)
      return true;
    if (errno != ENOENT)
      return false;
    auto Slash = Path.rfind('/');
    if (Slash == std::string::npos || Slash == 0)
      return false;
    Path.resize(Slash);
  }
}

bool HasRights(SC_HANDLE Handle, DWORD Rights) {
  if ((Handle->Access & Rights) != Rights) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

// Little-endian, as REG_DWORD is stored; for example, 0x0102 becomes bytes 02 01 00 00.
std::string Dword(DWORD Value) {
  std::string Data(4, '\0');
  for (int I = 0; I < 4; ++I)
    Data[I] = static_cast<char>((Value >> (8 * I)) & 0xFF);
  return Data;
}

// Returns Default when the value is missing, is not REG_DWORD, or is not exactly 4 bytes long.
DWORD DwordOf(const TRegValue *Value, DWORD Default) {
  if (Value == nullptr || Value->Type != REG_DWORD || Value->Data.size() != 4)
    return Default;
  DWORD Result = 0;
  for (int I = 3; I >= 0; --I)
    Result = (Result << 8) | static_cast<unsigned char>(Value->Data[I]);
  return Result;
}

// Returns null as soon as any part of ServicesPath is missing.
const TRegKey *ServicesKey(const TRegKey &Machine) {
  const TRegKey *Key = &Machine;
  for (const char *Part : ServicesPath)
    if (Key != nullptr)
      Key = Key->FindSubKey(Part);
  return Key;
}

// Creates the missing parts, so the caller always gets a key.
TRegKey &ForceServicesKey(TRegKey &Machine) {
  TRegKey *Key = &Machine;
  for (const char *Part : ServicesPath)
    Key = &Key->ForceSubKey(Part);
  return *Key;
}

// The defaults stand in when the record lacks Type or Start.
struct TRecord {
  DWORD Type = SERVICE_WIN32_OWN_PROCESS;
  DWORD Start = SERVICE_DEMAND_START;
  std::string ImagePath;
};

// The service's record: 0, 1060 when there is none, 5 when the registry file
// cannot be read, 1009 when it does not parse.
DWORD ReadRecord(std::string_view Name, TRecord &Record) {
  std::shared_ptr<const TRegKey> Machine;
  std::string Error;
  if (DWORD Result = ReadRegistry(Machine, Error); Result != 0)
    return Result;
  const TRegKey *Services = ServicesKey(*Machine);
  const TRegKey *Key = Services != nullptr ? Services->FindSubKey(Name) : nullptr;
  if (Key == nullptr)
    return ERROR_SERVICE_DOES_NOT_EXIST;
  Record.Type = DwordOf(Key->FindValue("Type"), SERVICE_WIN32_OWN_PROCESS);
  Record.Start = DwordOf(Key->FindValue("Start"), SERVICE_DEMAND_START);
  const TRegValue *Image = Key->FindValue("ImagePath");
  // Only REG_SZ or REG_EXPAND_SZ data is used; any other type leaves ImagePath empty.
  Record.ImagePath = Image != nullptr && (Image->Type == REG_SZ || Image->Type == REG_EXPAND_SZ)
                         ? Image->Data
                         : "";
  return 0;
}

bool Fail(DWORD Error) {
  SetLastError(Error);
  return false;
}

// Writes "X<errno>" to Fd using only calls that are safe after fork.
void ReportExecFailure(int Fd, int Error) {
  // Digits are gathered least significant first and then copied in reverse; for example, Error 13
  // writes "X13". No NUL is sent, because the length is passed to write.
  char Buffer[16];
  int Length = 0;
  char Digits[12];
  int Count = 0;
  do
    Digits[Count++] = static_cast<char>('0' + Error % 10);
  while ((Error /= 10) != 0 && Count < 11);
  Buffer[Length++] = 'X';
  while (Count > 0)
    Buffer[Length++] = Digits[--Count];
  [[maybe_unused]] ssize_t N = write(Fd, Buffer, Length);
}

// Starts the service's executable detached and waits until it has connected
// (it reports "R" on the inherited socket) or failed. Returns 0 or the error.
DWORD SpawnService(const std::string &ImagePath) {
  std::vector<std::string> Args = SplitCommandLine(ImagePath);
  if (Args.empty())
    return ERROR_FILE_NOT_FOUND;
  // A program named with a folder is run as it stands: a failure to run it
  // is reported by the child.
  std::string Program = Args[0];
  // A bare program name must resolve through ResolveProgram before fork; otherwise the start fails
  // at once.
  if (Program.find('/') == std::string::npos && ResolveProgram(Args[0], Program) != ERROR_SUCCESS)
    return ERROR_FILE_NOT_FOUND;

  int Pair[2];
  // Both ends are close-on-exec; only the copy the child duplicates to ConnectFd survives execve,
  // because F_DUPFD and dup2 clear that flag.
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, Pair) != 0)
    return WinErrorFromErrno(errno);
  UniqueFd Ours(Pair[0]), Theirs(Pair[1]);

  // Everything the child needs is made before fork: after it, only calls
  // that are safe in a child of a threaded process.
  std::vector<char *> Argv;
  for (std::string &Arg : Args)
    Argv.push_back(Arg.data());
  Argv.push_back(nullptr);
  // For example "<ConnectVar>=3:<our pid>", which tells the service which descriptor to report on.
  std::string Connect =
      std::string(ConnectVar) + "=" + std::to_string(ConnectFd) + ":" + std::to_string(getpid());
  std::string Prefix = std::string(ConnectVar) + "=";
  std::vector<char *> Envp;
  // Drops any inherited ConnectVar entry, so the child sees only the one added below.
  for (char **Var = environ; *Var != nullptr; ++Var)
    if (std::strncmp(*Var, Prefix.c_str(), Prefix.size()) != 0)
      Envp.push_back(*Var);
  Envp.push_back(Connect.data());
  Envp.push_back(nullptr);
  struct sigaction Default {};
  Default.sa_handler = SIG_DFL;
  sigset_t NoSignals;
  sigemptyset(&NoSignals);

  pid_t Child = fork();
  if (Child < 0)
    return WinErrorFromErrno(errno);
  if (Child == 0) {
    // setsid followed by a second fork leaves the service in its own session without being the
    // session leader. The middle process exits at once, with 1 if the second fork failed.
    setsid();
    pid_t Grandchild = fork();
    if (Grandchild != 0)
      _exit(Grandchild < 0 ? 1 : 0);
    // Resets every signal disposition and unblocks all signals, so the service does not inherit
    // the caller's handlers or mask.
    for (int Signal = 1; Signal < NSIG; ++Signal)
      sigaction(Signal, &Default, nullptr);
    sigprocmask(SIG_SETMASK, &NoSignals, nullptr);
    // Moved to 10 or above so the dup2 calls onto 0 to 3 below cannot overwrite it.
    int Ready = fcntl(Theirs.Get(), F_DUPFD, 10);
    int Null = open("/dev/null", O_RDWR);
    // These exits send no report; the parent then sees end of stream and returns
    // ERROR_PROCESS_ABORTED.
    if (Ready < 0 || Null < 0 || chdir("/") != 0)
      _exit(127);
    dup2(Null, 0);
    dup2(Null, 1);
    dup2(Null, 2);
    dup2(Ready, ConnectFd);
    close_range(ConnectFd + 1, ~0U, 0);
    execve(Program.c_str(), Argv.data(), Envp.data());
    // execve returns only on failure; the parent turns the "X<errno>" report into a Windows error.
    ReportExecFailure(ConnectFd, errno);
    _exit(127);
  }
  // The parent drops its copy of the child end, so recv sees end of stream once the service
  // process is gone.
  Theirs.Reset();
  // Reaps only the middle process, which exits right after its fork; the service itself is not
  // waited for.
  while (waitpid(Child, nullptr, 0) < 0 && errno == EINTR) {
  }

  pollfd P{Ours.Get(), POLLIN, 0};
  int Ready;
  do
    Ready = poll(&P, 1, AnswerTimeoutMs);
  while (Ready < 0 && errno == EINTR);
  // No report within AnswerTimeoutMs gives ERROR_SERVICE_REQUEST_TIMEOUT.
  if (Ready == 0)
    return ERROR_SERVICE_REQUEST_TIMEOUT;
  // Zeroed and read with one byte to spare, so strtol always sees a terminated string.
  char Answer[32] = {};
  ssize_t Got;
  do
    Got = recv(Ours.Get(), Answer, sizeof Answer - 1, 0);
  while (Got < 0 && errno == EINTR);
  if (Got <= 0)
    return ERROR_PROCESS_ABORTED; // ended before it connected
  if (Answer[0] == 'R')
    return 0;
  long Code = std::strtol(Answer + 1, nullptr, 10);
  if (Answer[0] == 'X')
    return WinErrorFromErrno(static_cast<int>(Code));
  // Any other leading character carries a Windows error number; for example "E1053" gives 1053,
  // while 0 or a missing number gives ERROR_PROCESS_ABORTED.
  return Code > 0 ? static_cast<DWORD>(Code) : ERROR_PROCESS_ABORTED;
}

DWORD StartThroughSystemd(std::string_view Name, std::string &Reason) {
  // Allows three answer timeouts, because systemctl start waits for the unit itself.
  if (SystemdUnit::Systemctl({"start", SystemdUnit::UnitName(Name)}, 3 * AnswerTimeoutMs, Reason))
    return 0;
  return GetLastError();
}

// Makes systemd take the new unit and, for a service that starts at boot,
// enables it. 0, or the error with Reason saying which step failed.
DWORD EnableUnit(std::string_view Name, DWORD StartType, std::string &Reason) {
  if (!SystemdUnit::Systemctl({"daemon-reload"}, AnswerTimeoutMs, Reason))
    return GetLastError();
  if (StartType == SERVICE_AUTO_START &&
      !SystemdUnit::Systemctl({"enable", SystemdUnit::UnitName(Name)}, AnswerTimeoutMs, Reason))
    return GetLastError();
  return 0;
}

// Walks a NUL-separated list that ends at an empty string; the comparison ignores ASCII case, so
// "TcpIp" counts.
bool DependsOnNetwork(const char *Dependencies) {
  for (const char *Name = Dependencies; Name != nullptr && *Name != '\0';
       Name += std::strlen(Name) + 1)
    if (FileStem(Name) == "tcpip")
      return true;
  return false;
}

} // namespace

SC_HANDLE OpenSCManager(const char *MachineName, const char *DatabaseName, DWORD DesiredAccess) {
  if (IsWin9x()) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
  }
  // Only the local machine and the default database are accepted.
  if ((MachineName != nullptr && *MachineName != '\0') ||
      (DatabaseName != nullptr && *DatabaseName != '\0')) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  DWORD Access = MapManagerRights(DesiredAccess);
  // For example, GENERIC_READ maps to read rights only and needs no check, while
  // SC_MANAGER_CREATE_SERVICE requires write access to the registry file.
  if ((Access & ~ManagerReadRights) != 0 && !MayChangeServices()) {
    // The file at fault and why, as a write of the registry file would say.
    std::string Reason;
    // Its result is not used; it only fills Reason for the error text.
    CheckRegistryWritable(RegistryFileName(), Reason);
    SetLastError(ERROR_ACCESS_DENIED, Reason);
    return nullptr;
  }
  return NewHandle(true, Access);
}

SC_HANDLE OpenService(SC_HANDLE Manager, const char *ServiceName, DWORD DesiredAccess) {
  if (Checked(Manager, true) == nullptr)
    return nullptr;
  if (ServiceName == nullptr || !ValidServiceName(ServiceName)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  TRecord Record;
  DWORD Access = MapServiceRights(DesiredAccess);
  // True when every mapped right is a read right; only then may a user without write access open a
  // service.
  bool QueryOnly = (Access & ~ServiceReadRights) == 0;
  if (DWORD Error = ReadRecord(ServiceName, Record); Error != 0) {
    // A user who may not read the registry file may still ask a service that
    // runs (and so is installed) for its status. A service deleted while it
    // runs stays in the manager until it stops: it can still be opened,
    // queried and stopped.
    TReply Reply;
    const bool MayStillRun =
        Error == ERROR_SERVICE_DOES_NOT_EXIST || (Error == ERROR_ACCESS_DENIED && QueryOnly);
    // A successful query shows the service still runs, so the handle is granted despite the
    // missing or unreadable record.
    if (!(MayStillRun && Exchange(ServiceName, TRequest{Magic, OpQuery, 0}, Reply))) {
      SetLastError(Error);
      return nullptr;
    }
  }
  // Rights beyond querying require write access to the registry file, even when the record was
  // read.
  if (!QueryOnly && !MayChangeServices()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return NewHandle(false, Access, ServiceName);
}

SC_HANDLE CreateService(SC_HANDLE Manager, const char *ServiceName, const char *DisplayName,
                        DWORD DesiredAccess, DWORD ServiceType, DWORD StartType, DWORD ErrorControl,
                        const char *BinaryPathName, const char *LoadOrderGroup, DWORD *TagId,
                        const char *Dependencies, const char *ServiceStartName,
                        const char * /*Password*/) {
  if (Checked(Manager, true) == nullptr)
    return nullptr;
  if (!HasRights(Manager, SC_MANAGER_CREATE_SERVICE))
    return nullptr;
  if (ServiceName == nullptr || !ValidServiceName(ServiceName)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  // SERVICE_INTERACTIVE_PROCESS is masked only for this check; the stored Type keeps it.
  DWORD Kind = ServiceType & ~SERVICE_INTERACTIVE_PROCESS;
  if ((Kind != SERVICE_WIN32_OWN_PROCESS && Kind != SERVICE_WIN32_SHARE_PROCESS) ||
      StartType < SERVICE_AUTO_START || StartType > SERVICE_DISABLED ||
      ErrorControl > SERVICE_ERROR_CRITICAL || BinaryPathName == nullptr ||
      *BinaryPathName == '\0' || std::strchr(BinaryPathName, '\n') != nullptr || TagId != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // An empty or null display name falls back to the service name.
  std::string Display = DisplayName != nullptr && *DisplayName != '\0' ? DisplayName : ServiceName;
  std::string Depends;
  // Copies each NUL-ended name; the extra NUL added when storing ends the multi-string, so
  // "A\0B\0" is stored as "A\0B\0\0".
  for (const char *Name = Dependencies; Name != nullptr && *Name != '\0';
       Name += std::strlen(Name) + 1)
    Depends += std::string(Name) + '\0';

  std::string Error;
  DWORD Result = ChangeRegistry(
      [&](TRegKey &Machine, bool &Changed) -> DWORD {
        TRegKey &Services = ForceServicesKey(Machine);
        // An existing record stops the change before anything is written.
        if (Services.FindSubKey(ServiceName) != nullptr)
          return ERROR_SERVICE_EXISTS;
        TRegKey &Key = Services.ForceSubKey(ServiceName);
        Key.SetValue("Type", REG_DWORD, Dword(ServiceType));
        Key.SetValue("Start", REG_DWORD, Dword(StartType));
        Key.SetValue("ErrorControl", REG_DWORD, Dword(ErrorControl));
        Key.SetValue("ImagePath", REG_EXPAND_SZ, BinaryPathName);
        Key.SetValue("DisplayName", REG_SZ, Display);
        if (LoadOrderGroup != nullptr && *LoadOrderGroup != '\0')
          Key.SetValue("Group", REG_SZ, LoadOrderGroup);
        if (!Depends.empty())
          Key.SetValue("DependOnService", REG_MULTI_SZ, Depends + '\0');
        Key.SetValue("ObjectName", REG_SZ,
                     ServiceStartName != nullptr && *ServiceStartName != '\0' ? ServiceStartName
                                                                              : "LocalSystem");
        Changed = true;
        return 0;
      },
      Error);
  if (Result != 0) {
    SetLastError(Result, Error);
    return nullptr;
  }
  // The registry record is written first; each systemd failure below deletes it again.
  if (SystemdUnit::Runs()) {
    // Without its unit, or with a unit that systemd does not start at boot,
    // the service would be half installed: take it back.
    SystemdUnit::TUnit Unit{ServiceName, Display, BinaryPathName, DependsOnNetwork(Dependencies)};
    DWORD Failure = 0;
    std::string Reason;
    if (!SystemdUnit::Write(Unit)) {
      Failure = GetLastError();
      Reason = "The unit file \"" + EscapeControls(SystemdUnit::UnitPath(ServiceName)) +
               "\" could not be written.";
    } else if (Failure = EnableUnit(ServiceName, StartType, Reason); Failure != 0) {
      // systemd forgets the unit again once it is gone.
      unlink(SystemdUnit::UnitPath(ServiceName).c_str());
      std::string Ignored;
      SystemdUnit::Systemctl({"daemon-reload"}, AnswerTimeoutMs, Ignored);
    }
    if (Failure != 0) {
      // The result of this rollback is not checked; the caller sees the systemd failure and its
      // Reason.
      ChangeRegistry(
          [&](TRegKey &Machine, bool &Changed) -> DWORD {
            Changed = ForceServicesKey(Machine).DeleteSubKey(ServiceName);
            return 0;
          },
          Error);
      SetLastError(Failure, Reason);
      return nullptr;
    }
  }
  SetLastError(ERROR_SUCCESS);
  // No MayChangeServices check here, because SC_MANAGER_CREATE_SERVICE is not a read right, so
  // OpenSCManager already required write access.
  return NewHandle(false, MapServiceRights(DesiredAccess), ServiceName);
}

BOOL DeleteService(SC_HANDLE Service) {
  if (Checked(Service, false) == nullptr || !HasRights(Service, DELETE))
    return false;
  std::string Error;
  DWORD Result = ChangeRegistry(
      [&](TRegKey &Machine, bool &Changed) -> DWORD {
        Changed = ForceServicesKey(Machine).DeleteSubKey(Service->Name);
        // DeleteSubKey reports false when the record is already gone, for example after an earlier
        // DeleteService through another handle.
        return Changed ? 0 : ERROR_SERVICE_MARKED_FOR_DELETE;
      },
      Error);
  if (Result != 0) {
    SetLastError(Result, Error);
    return false;
  }
  std::string Unit = SystemdUnit::UnitPath(Service->Name);
  struct stat St {};
  std::string Failed;
  // lstat, so a unit file that is a dangling link is still disabled and removed.
  if (SystemdUnit::Runs() && lstat(Unit.c_str(), &St) == 0) {
    // The record is gone, so the service is: a step that systemctl fails
    // only leaves systemd knowing the unit (an enable link, a loaded unit).
    // Each step is still tried, and each failure is named once.
    auto Step = [&](const std::vector<std::string> &Args) {
      std::string Failure;
      // For example, if disable and daemon-reload fail with the same text, Failed holds it once.
      if (SystemdUnit::Systemctl(Args, AnswerTimeoutMs, Failure) || Failure == Failed)
        return;
      if (!Failed.empty())
        Failed += ' ';
      Failed += Failure;
    };
    Step({"disable", SystemdUnit::UnitName(Service->Name)});
    unlink(Unit.c_str());
    Step({"daemon-reload"});
  }
  // Success can still carry Failed as its reason text, naming the systemd steps that failed.
  SetLastError(ERROR_SUCCESS, Failed);
  return true;
}

BOOL ChangeServiceConfig2(SC_HANDLE Service, DWORD InfoLevel, const void *Info) {
  if (Checked(Service, false) == nullptr || !HasRights(Service, SERVICE_CHANGE_CONFIG))
    return false;
  if (InfoLevel != SERVICE_CONFIG_DESCRIPTION || Info == nullptr)
    return Fail(ERROR_INVALID_PARAMETER);
  const char *Text = static_cast<const SERVICE_DESCRIPTION *>(Info)->lpDescription;
  // A null description leaves the stored one; an empty string deletes it.
  if (Text == nullptr)
    return true; // no change
  std::string Error;
  DWORD Result = ChangeRegistry(
      [&](TRegKey &Machine, bool &Changed) -> DWORD {
        TRegKey *Key = ForceServicesKey(Machine).FindSubKey(Service->Name);
        if (Key == nullptr)
          return ERROR_SERVICE_MARKED_FOR_DELETE;
        if (*Text == '\0')
          Key->DeleteValue("Description");
        else
          Key->SetValue("Description", REG_SZ, Text);
        Changed = true;
        return 0;
      },
      Error);
  // Only the error code is set; the registry's Error text is not passed on.
  return Result == 0 ? true : Fail(Result);
}

BOOL QueryServiceStatus(SC_HANDLE Service, SERVICE_STATUS *Status) {
  if (Checked(Service, false) == nullptr || !HasRights(Service, SERVICE_QUERY_STATUS))
    return false;
  if (Status == nullptr)
    return Fail(ERROR_INVALID_PARAMETER);
  TReply Reply;
  if (Exchange(Service->Name, TRequest{Magic, OpQuery, 0}, Reply)) {
    *Status = Reply.Status;
    return true;
  }
  // Only a service that does not listen is reported as stopped; a timeout or denied access stays
  // an error.
  if (GetLastError() != ERROR_SERVICE_NOT_ACTIVE)
    return false;
  TRecord Record;
  // Its result is ignored; without a record, Type keeps the TRecord default.
  ReadRecord(Service->Name, Record);
  *Status = SERVICE_STATUS{};
  Status->dwServiceType = Record.Type;
  Status->dwCurrentState = SERVICE_STOPPED;
  SetLastError(ERROR_SUCCESS);
  return true;
}

BOOL StartService(SC_HANDLE Service, DWORD NumArgs, const char ** /*Args*/) {
  if (Checked(Service, false) == nullptr || !HasRights(Service, SERVICE_START))
    return false;
  if (NumArgs != 0)
    return Fail(ERROR_INVALID_PARAMETER);
  TRecord Record;
  if (DWORD Error = ReadRecord(Service->Name, Record); Error != 0)
    return Fail(Error == ERROR_SERVICE_DOES_NOT_EXIST ? ERROR_SERVICE_MARKED_FOR_DELETE : Error);
  if (Record.Start == SERVICE_DISABLED)
    return Fail(ERROR_SERVICE_DISABLED);
  TReply Reply;
  // A service that answers its control socket is already running.
  if (Exchange(Service->Name, TRequest{Magic, OpQuery, 0}, Reply))
    return Fail(ERROR_SERVICE_ALREADY_RUNNING);
  struct stat St {};
  // The unit is used only when systemd runs and its unit file exists; otherwise the image is
  // spawned here.
  bool ViaSystemd =
      SystemdUnit::Runs() && stat(SystemdUnit::UnitPath(Service->Name).c_str(), &St) == 0;
  std::string Reason;
  DWORD Error =
      ViaSystemd ? StartThroughSystemd(Service->Name, Reason) : SpawnService(Record.ImagePath);
  if (Error != 0) {
    SetLastError(Error, Reason);
    return false;
  }
  SetLastError(ERROR_SUCCESS);
  return true;
}

BOOL ControlService(SC_HANDLE Service, DWORD Control, SERVICE_STATUS *Status) {
  if (Checked(Service, false) == nullptr)
    return false;
  if (Status == nullptr || !ValidControl(Control))
    return Fail(ERROR_INVALID_PARAMETER);
  // For example, control 130 needs SERVICE_USER_DEFINED_CONTROL, and pause (2) or continue (3)
  // needs SERVICE_PAUSE_CONTINUE.
  DWORD Right = Control == SERVICE_CONTROL_STOP          ? SERVICE_STOP
                : Control == SERVICE_CONTROL_INTERROGATE ? SERVICE_INTERROGATE
                : Control >= 128                         ? SERVICE_USER_DEFINED_CONTROL
                                                         : SERVICE_PAUSE_CONTINUE;
  if (!HasRights(Service, Right))
    return false;
  TReply Reply;
  if (!Exchange(Service->Name, TRequest{Magic, OpControl, Control}, Reply)) {
    DWORD Error = GetLastError();
    *Status = SERVICE_STATUS{};
    Status->dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    Status->dwCurrentState = SERVICE_STOPPED;
    return Fail(Error);
  }
  *Status = Reply.Status;
  // The service may refuse a control; its status is still copied out before its error is returned.
  if (Reply.Error != 0)
    return Fail(Reply.Error);
  SetLastError(ERROR_SUCCESS);
  return true;
}

BOOL CloseServiceHandle(SC_HANDLE Handle) {
  {
    std::lock_guard Guard(HandlesLock);
    // Once erased, Checked can no longer return the handle, so it is deleted outside the lock; a
    // second close gives ERROR_INVALID_HANDLE.
    if (LiveHandles().erase(Handle) == 0)
      return Fail(ERROR_INVALID_HANDLE);
  }
  delete Handle;
  return true;
}

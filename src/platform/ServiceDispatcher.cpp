/*
 * Turns this process into the running service that the manager or systemd started.
 * StartServiceCtrlDispatcher checks the starter's connection from the environment, makes this
 * TDispatcher the process's Active one, binds the control socket under an exclusive lock file,
 * tells the starter it is ready, starts the service's main routine on its own thread and then
 * serves requests in Run until Stopped. Register and SetServiceStatus reach the dispatcher only
 * through Active, under ActiveLock, and then take its own Lock, always in that order. SIGTERM and
 * status changes wake Run's poll through two eventfds.
 */
#include "platform/ServiceDispatcher.h"

#include "platform/ServiceChannel.h"
#include "platform/SysError.h"
#include "platform/UniqueFd.h"
#include "platform/Users.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace ServiceChannel;

namespace {

// Connections that have not sent their request yet; beyond this many the
// oldest is dropped, so a silent client cannot hold the service up.
constexpr std::size_t MaxPending = 16;

// The eventfd that the SIGTERM handler writes to; atomic because the handler reads it at any
// moment, and -1 makes a signal do nothing.
std::atomic<int> TermFd{-1};

// Only write() is called here; errno is saved and restored so the code that the signal interrupted
// sees its own errno.
void OnTerm(int) {
  int Saved = errno;
  int Fd = TermFd.load();
  if (Fd >= 0) {
    uint64_t One = 1;
    [[maybe_unused]] ssize_t N = write(Fd, &One, sizeof One);
  }
  errno = Saved;
}

// A read of an eventfd returns its counter and resets it to zero, so several signals or wakes
// since the last poll count as one.
void Drain(int Fd) {
  uint64_t Count;
  [[maybe_unused]] ssize_t N = read(Fd, &Count, sizeof Count);
}

// State shared by the dispatcher thread (Run, Serve), the service's main thread and any thread
// calling SetServiceStatus.
class TDispatcher {
public:
  std::string Name;
  std::mutex Lock; // guards the fields below
  SERVICE_STATUS Status;
  LPHANDLER_FUNCTION Handler = nullptr;
  LPHANDLER_FUNCTION_EX HandlerEx = nullptr;
  void *Context = nullptr;
  bool Registered = false;
  bool MainDone = false;
  // Written after each reported status and when the main routine returns, so that the poll in Run
  // comes back and checks Stopped and a pending stop again.
  UniqueFd WakeFd{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};

  void Wake() {
    uint64_t One = 1;
    [[maybe_unused]] ssize_t N = write(WakeFd.Get(), &One, sizeof One);
  }
  SERVICE_STATUS Snapshot() {
    std::lock_guard Guard(Lock);
    return Status;
  }
  bool Stopped() {
    std::lock_guard Guard(Lock);
    // A main routine that returned counts as stopped even when it never reported SERVICE_STOPPED.
    return Status.dwCurrentState == SERVICE_STOPPED || MainDone;
  }
  DWORD Control(DWORD Code);
  bool StopDeliverable();
};

std::mutex ActiveLock;
TDispatcher *Active = nullptr; // the dispatcher of this process while it runs

SERVICE_STATUS_HANDLE HandleOf(TDispatcher *D) {
  return reinterpret_cast<SERVICE_STATUS_HANDLE>(D);
}

bool AcceptsControls(DWORD State) {
  return State != SERVICE_STOPPED && State != SERVICE_START_PENDING &&
         State != SERVICE_STOP_PENDING;
}

// The handler is copied under Lock but called outside it, so that it can call SetServiceStatus,
// which takes Lock, without deadlocking. Register leaves at least one handler set, so Plain is set
// whenever Ex is null.
DWORD TDispatcher::Control(DWORD Code) {
  LPHANDLER_FUNCTION Plain;
  LPHANDLER_FUNCTION_EX Ex;
  void *Ctx;
  {
    std::lock_guard Guard(Lock);
    if (!Registered || !AcceptsControls(Status.dwCurrentState))
      return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    if (Code == SERVICE_CONTROL_STOP && !(Status.dwControlsAccepted & SERVICE_ACCEPT_STOP))
      return ERROR_INVALID_SERVICE_CONTROL;
    if ((Code == SERVICE_CONTROL_PAUSE || Code == SERVICE_CONTROL_CONTINUE) &&
        !(Status.dwControlsAccepted & SERVICE_ACCEPT_PAUSE_CONTINUE))
      return ERROR_INVALID_SERVICE_CONTROL;
    Plain = Handler;
    Ex = HandlerEx;
    Ctx = Context;
  }
  if (Ex != nullptr)
    return Ex(Code, 0, nullptr, Ctx);
  Plain(Code);
  return ERROR_SUCCESS;
}

// The conditions Control checks for a stop; Run keeps a SIGTERM pending until they hold.
bool TDispatcher::StopDeliverable() {
  std::lock_guard Guard(Lock);
  return Registered && AcceptsControls(Status.dwCurrentState) &&
         (Status.dwControlsAccepted & SERVICE_ACCEPT_STOP);
}

// The starter's side of the connection, taken from the environment.
struct TStarter {
  UniqueFd Ready;           // direct start: where "R" or "E<code>" goes
  std::string NotifySocket; // systemd start
};

// ConnectVar missing, or systemd named with an empty NOTIFY_SOCKET, gives 1063.
bool TakeStarter(TStarter &Starter) {
  const char *Value = getenv(ConnectVar);
  if (Value == nullptr) {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return false;
  }
  std::string Text = Value;
  if (Text == ConnectSystemd) {
    const char *Notify = getenv("NOTIFY_SOCKET");
    if (Notify == nullptr || *Notify == '\0') {
      SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
      return false;
    }
    Starter.NotifySocket = Notify;
    return true;
  }
  // "<fd>:<pid>": the descriptor must be the socket that the starter made.
  int Fd = -1;
  long Pid = 0;
  char Extra;
  struct stat St {};
  ucred Cred{};
  socklen_t Len = sizeof Cred;
  // The trailing %c makes trailing text count as a third conversion: "7:1234" passes, "7:1234x"
  // fails. The descriptor must be a socket whose peer is process Pid, and Pid must not be this
  // process.
  if (sscanf(Text.c_str(), "%d:%ld%c", &Fd, &Pid, &Extra) != 2 || Fd < 0 || Pid <= 0 ||
      Pid == getpid() || fstat(Fd, &St) != 0 || !S_ISSOCK(St.st_mode) ||
      getsockopt(Fd, SOL_SOCKET, SO_PEERCRED, &Cred, &Len) != 0 || Cred.pid != Pid) {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return false;
  }
  // Close-on-exec keeps the starter's socket out of programs the service runs.
  fcntl(Fd, F_SETFD, FD_CLOEXEC);
  Starter.Ready.Reset(Fd);
  return true;
}

// A direct starter gets "R" or "E" with the code in decimal (error 5 sends "E5"), once, since the
// socket is closed after. systemd is told only of success; a path too long for sun_path sends
// nothing.
void TellStarter(TStarter &Starter, DWORD Error) {
  if (Starter.Ready) {
    std::string Message = Error == 0 ? "R" : "E";
    if (Error != 0)
      Message += std::to_string(Error);
    [[maybe_unused]] ssize_t N =
        send(Starter.Ready.Get(), Message.data(), Message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    Starter.Ready.Reset();
  } else if (!Starter.NotifySocket.empty() && Error == 0) {
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    std::string Path = Starter.NotifySocket;
    if (Path.size() >= sizeof Address.sun_path)
      return;
    std::memcpy(Address.sun_path, Path.data(), Path.size());
    // For an abstract name the length counts the exact bytes with no terminator: "@/x" gives
    // offsetof(sun_path) plus 3.
    if (Path[0] == '@')
      Address.sun_path[0] = '\0'; // abstract name
    socklen_t Len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + Path.size());
    UniqueFd Fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    std::string Message = "READY=1\nMAINPID=" + std::to_string(getpid()) + "\n";
    if (Fd)
      sendto(Fd.Get(), Message.data(), Message.size(), MSG_NOSIGNAL,
             reinterpret_cast<sockaddr *>(&Address), Len);
  }
}

// The control socket, bound under the instance lock; a socket left by a
// service that died is replaced.
bool Listen(const std::string &Name, UniqueFd &Lock, UniqueFd &Socket) {
  // The lock is held until the dispatcher ends, so after taking it a socket file at the path can
  // only be one left by an instance that died, and unlinking it is sound. A held lock gives 1056;
  // O_NOFOLLOW refuses a symbolic link at the lock path.
  if (!ForceServiceDir())
    return false;
  Lock.Reset(open(LockPath(Name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!Lock) {
    SetLastError(WinErrorFromErrno(errno));
    return false;
  }
  if (flock(Lock.Get(), LOCK_EX | LOCK_NB) != 0) {
    SetLastError(errno == EWOULDBLOCK ? ERROR_SERVICE_ALREADY_RUNNING : WinErrorFromErrno(errno));
    return false;
  }
  std::string Path = SocketPath(Name);
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  if (Path.size() >= sizeof Address.sun_path) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  std::memcpy(Address.sun_path, Path.c_str(), Path.size() + 1);
  unlink(Path.c_str());
  Socket.Reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  // Mode 0666 lets any user connect for queries; whether a control is allowed is decided per
  // request in Serve from the peer's credentials.
  if (!Socket || bind(Socket.Get(), reinterpret_cast<sockaddr *>(&Address), sizeof Address) != 0 ||
      chmod(Path.c_str(), 0666) != 0 || listen(Socket.Get(), 16) != 0) {
    SetLastError(WinErrorFromErrno(errno));
    unlink(Path.c_str());
    return false;
  }
  return true;
}

// Answers the one request of a connection; False when it has not come yet.
bool Serve(TDispatcher &D, int Fd) {
  TRequest Request;
  ssize_t N = recv(Fd, &Request, sizeof Request, MSG_DONTWAIT);
  if (N < 0 && (errno == EAGAIN || errno == EINTR))
    return false;
  if (N != static_cast<ssize_t>(sizeof Request) || Request.Magic != Magic)
    return true;
  TReply Reply;
  if (Request.Op == OpControl) {
    ucred Cred{};
    socklen_t Len = sizeof Cred;
    bool Trusted =
        getsockopt(Fd, SOL_SOCKET, SO_PEERCRED, &Cred, &Len) == 0 && TrustedUser(Cred.uid);
    // The code is checked before the caller, so an invalid code gives 87 even to a peer that would
    // get 5.
    if (!ValidControl(Request.Control))
      Reply.Error = ERROR_INVALID_PARAMETER;
    else if (!Trusted && Request.Control != SERVICE_CONTROL_INTERROGATE)
      Reply.Error = ERROR_ACCESS_DENIED;
    else
      Reply.Error = D.Control(Request.Control);
  } else if (Request.Op != OpQuery) {
    Reply.Error = ERROR_INVALID_PARAMETER;
  }
  // Taken after Control so the reply shows any status that the handler reported; errors carry the
  // status too.
  Reply.Status = D.Snapshot();
  send(Fd, &Reply, sizeof Reply, MSG_NOSIGNAL | MSG_DONTWAIT);
  return true;
}

void Run(TDispatcher &D, int Listener, int Term) {
  std::deque<UniqueFd> Pending;
  bool StopAsked = false;
  while (!D.Stopped()) {
    std::vector<pollfd> Fds = {
        {Listener, POLLIN, 0}, {Term, POLLIN, 0}, {D.WakeFd.Get(), POLLIN, 0}};
    for (const UniqueFd &C : Pending)
      Fds.push_back({C.Get(), POLLIN, 0});
    // A poll failure other than EINTR leaves the loop, and the dispatcher ends as if stopped.
    if (poll(Fds.data(), Fds.size(), -1) < 0 && errno != EINTR)
      break;
    if (Fds[1].revents & POLLIN) {
      Drain(Term);
      StopAsked = true;
    }
    if (Fds[2].revents & POLLIN)
      Drain(D.WakeFd.Get());
    // Requests of connections that were waiting, oldest first.
    std::deque<UniqueFd> Still;
    for (std::size_t I = 0; I < Pending.size(); ++I) {
      // Nonzero revents includes hang-up and error; Serve then reads 0 or fails, returns true, and
      // the connection is dropped.
      if (Fds[3 + I].revents == 0 || !Serve(D, Pending[I].Get()))
        Still.push_back(std::move(Pending[I]));
    }
    Pending = std::move(Still);
    if (Fds[0].revents & POLLIN) {
      // The listener is nonblocking, so this takes every queued connection. One whose request is
      // not there yet waits in Pending; with 16 already waiting, the oldest is closed to make room
      // for the 17th.
      for (;;) {
        int C = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (C < 0)
          break;
        UniqueFd Conn(C);
        if (Serve(D, C))
          continue;
        if (Pending.size() == MaxPending)
          Pending.pop_front();
        Pending.push_back(std::move(Conn));
      }
    }
    // A SIGTERM during start pending waits here; the Wake of a later SetServiceStatus (running,
    // accepting stop) runs the loop again and delivers it once. The handler's result is not used.
    if (StopAsked && D.StopDeliverable()) {
      StopAsked = false;
      D.Control(SERVICE_CONTROL_STOP);
    }
  }
}

} // namespace

BOOL StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRY *ServiceTable) {
  // Only entry 0 is read; the rest of the table is not looked at.
  if (ServiceTable == nullptr || ServiceTable[0].lpServiceName == nullptr ||
      ServiceTable[0].lpServiceProc == nullptr ||
      !ValidServiceName(ServiceTable[0].lpServiceName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  TStarter Starter;
  if (!TakeStarter(Starter))
    return false;
  TDispatcher D;
  D.Name = ServiceTable[0].lpServiceName;
  D.Status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  D.Status.dwCurrentState = SERVICE_START_PENDING;
  UniqueFd Term(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  // The starter is told of the failure as well as the caller.
  if (!D.WakeFd || !Term) {
    DWORD Error = WinErrorFromErrno(errno);
    TellStarter(Starter, Error);
    SetLastError(Error);
    return false;
  }
  {
    // One dispatcher per process; D lives on this frame, so Active must be cleared (Leave) before
    // any return.
    std::lock_guard Guard(ActiveLock);
    if (Active != nullptr) {
      SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
      return false;
    }
    Active = &D;
  }
  auto Leave = [&] {
    std::lock_guard Guard(ActiveLock);
    Active = nullptr;
  };
  UniqueFd InstanceLock, Listener;
  if (!Listen(D.Name, InstanceLock, Listener)) {
    DWORD Error = GetLastError();
    Leave();
    TellStarter(Starter, Error);
    SetLastError(Error);
    return false;
  }

  // SIGTERM stays caught until the process ends: one that comes while the
  // service ends (a second one close behind the first) is dropped rather
  // than ending the process by the default action half-way through.
  struct sigaction Action {};
  Action.sa_handler = OnTerm;
  Action.sa_flags = SA_RESTART;
  sigemptyset(&Action.sa_mask);
  TermFd.store(Term.Get());
  sigaction(SIGTERM, &Action, nullptr);

  // Sent once the socket listens, so the starter's queries find it.
  TellStarter(Starter, 0);
  // Arg0 and Argv are taken by reference by the thread and must outlive it; it is joined below
  // before this frame ends.
  std::string Arg0 = D.Name;
  char *Argv[] = {Arg0.data(), nullptr};
  LPSERVICE_MAIN_FUNCTION Main = ServiceTable[0].lpServiceProc;
  std::thread MainThread([&D, Main, &Argv] {
    Main(1, Argv);
    // Set under Lock and followed by Wake, so Run leaves even when the service never reported
    // stopped.
    std::lock_guard Guard(D.Lock);
    D.MainDone = true;
    D.Wake();
  });
  Run(D, Listener.Get(), Term.Get());

  // Gone from the socket first, then free for a new instance.
  unlink(SocketPath(D.Name).c_str());
  Listener.Reset();
  TermFd.store(-1);
  MainThread.join();
  Leave();
  InstanceLock.Reset();
  SetLastError(ERROR_SUCCESS);
  return true;
}

namespace {

// Holds ActiveLock and then the dispatcher's Lock, the order SetServiceStatus uses. The name must
// match Active's by FileStem; registering again replaces the handler.
SERVICE_STATUS_HANDLE Register(const char *ServiceName, LPHANDLER_FUNCTION Handler,
                               LPHANDLER_FUNCTION_EX HandlerEx, void *Context) {
  std::lock_guard Guard(ActiveLock);
  if (Active == nullptr) {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return nullptr;
  }
  if (ServiceName == nullptr || FileStem(ServiceName) != FileStem(Active->Name)) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  if (Handler == nullptr && HandlerEx == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard Inner(Active->Lock);
  Active->Handler = Handler;
  Active->HandlerEx = HandlerEx;
  Active->Context = Context;
  Active->Registered = true;
  return HandleOf(Active);
}

} // namespace

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(const char *ServiceName,
                                                 LPHANDLER_FUNCTION Handler) {
  return Register(ServiceName, Handler, nullptr, nullptr);
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerEx(const char *ServiceName,
                                                   LPHANDLER_FUNCTION_EX Handler, void *Context) {
  return Register(ServiceName, nullptr, Handler, Context);
}

// The handle is the dispatcher's address, so it must equal Active's. The whole status is copied,
// then Wake lets Run check Stopped and a pending SIGTERM.
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE Handle, const SERVICE_STATUS *Status) {
  std::lock_guard Guard(ActiveLock);
  if (Active == nullptr || Handle != HandleOf(Active)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (Status == nullptr || Status->dwCurrentState < SERVICE_STOPPED ||
      Status->dwCurrentState > SERVICE_PAUSED) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  std::lock_guard Inner(Active->Lock);
  Active->Status = *Status;
  Active->Wake();
  return true;
}

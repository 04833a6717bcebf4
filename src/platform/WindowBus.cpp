/*
 * Implements the bus with one datagram socket and one text file per window under WindowBusDir,
 * each named from a handle that packs the pid above 24 counter bits. Create clears leftovers
 * through EnumWindows, writes the text, then binds a socket on which the kernel stamps each
 * sender's user; PeekMessage drains it, keeping only whole, tagged messages from trusted users.
 * EnumWindows lists the folder, removes text files of dead processes that have no socket, and
 * probes each socket, removing those that refuse connections. GetWindowText reads the text file,
 * and PostMessage sends one datagram, removing the files of a window that refuses it.
 */
#include "platform/WindowBus.h"

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/SysError.h"
#include "platform/UniqueFd.h"
#include "platform/Users.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Tags every datagram; PeekMessage drops any datagram whose first field differs.
constexpr uint32_t Magic = 0x42525657; // "BRVW"
// A handle is pid << 24 | counter, so pid 1234 with counter 5 names the files "1234-5.sock" and
// "1234-5.text".
constexpr int CounterBits = 24;
constexpr uint64_t CounterMask = (uint64_t(1) << CounterBits) - 1;

// Sent and received as raw bytes, so sender and receiver must agree on this exact 24-byte layout.
struct TWireMessage {
  uint32_t Magic;
  uint32_t Message;
  uint64_t WParam;
  int64_t LParam;
};

// Shared by all threads of the process; it starts at 1 because a counter of 0 is rejected by
// ValidHandle.
std::atomic<uint64_t> NextCounter{1};

HWND HandleOf(uint64_t Pid, uint64_t Counter) {
  return reinterpret_cast<HWND>(static_cast<uintptr_t>((Pid << CounterBits) | Counter));
}

// Reverses HandleOf into the path stem "<dir>/<pid>-<n>", to which ".sock" and ".text" are
// appended.
std::string BaseOf(HWND Window) {
  auto Value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(Window));
  return WindowBusDir() + "/" + std::to_string(Value >> CounterBits) + "-" +
         std::to_string(Value & CounterMask);
}

// HandleOf never makes a zero pid or a zero counter, so handles like null are refused before any
// file is touched.
bool ValidHandle(HWND Window) {
  auto Value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(Window));
  return (Value >> CounterBits) != 0 && (Value & CounterMask) != 0;
}

// "<pid>-<n>" in decimal, nothing else.
bool ParseName(const std::string &Name, uint64_t &Pid, uint64_t &Counter) {
  // Capping the pid at 10 digits and the counter at 8 keeps the decimal loop below from
  // overflowing 64 bits before the range check.
  auto Dash = Name.find('-');
  if (Dash == std::string::npos || Dash == 0 || Dash + 1 == Name.size() || Dash > 10 ||
      Name.size() - Dash - 1 > 8)
    return false;
  Pid = 0;
  Counter = 0;
  for (std::size_t I = 0; I < Name.size(); ++I) {
    if (I == Dash)
      continue;
    if (Name[I] < '0' || Name[I] > '9')
      return false;
    uint64_t &Target = I < Dash ? Pid : Counter;
    Target = Target * 10 + (Name[I] - '0');
  }
  // A pid below 2^39 keeps pid << 24 under 2^63, and a counter from 1 to 16777215 round-trips
  // through HandleOf unchanged.
  return Pid != 0 && Pid < (uint64_t(1) << 39) && Counter != 0 && Counter <= CounterMask;
}

bool FillAddress(const std::string &Path, sockaddr_un &Address) {
  Address = {};
  Address.sun_family = AF_UNIX;
  // sun_path also needs room for the terminating zero, so a path exactly its size is refused.
  if (Path.size() >= sizeof Address.sun_path)
    return false;
  std::memcpy(Address.sun_path, Path.c_str(), Path.size() + 1);
  return true;
}

void RemoveWindowFiles(const std::string &Base) {
  unlink((Base + ".sock").c_str());
  unlink((Base + ".text").c_str());
}

// Writes Text to the window's text file at once (temporary file, rename).
bool WriteText(const std::string &Base, const std::string &Text) {
  // Readers see either the old or the new text, never a half-written file, because rename replaces
  // the target in one step.
  std::string Temp = Base + ".text.tmp";
  UniqueFd Fd(open(Temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!Fd) {
    SetLastError(WinErrorFromErrno(errno));
    return false;
  }
  if (!WriteAll(Fd.Get(), Text)) {
    SetLastError(WinErrorFromErrno(errno));
    unlink(Temp.c_str());
    return false;
  }
  // The descriptor is closed before the rename, so nothing is still written through it once the
  // new name appears.
  Fd.Reset();
  if (rename(Temp.c_str(), (Base + ".text").c_str()) != 0) {
    SetLastError(WinErrorFromErrno(errno));
    unlink(Temp.c_str());
    return false;
  }
  return true;
}

bool ReadText(const std::string &Base, std::string &Text) {
  return ReadWholeFile(Base + ".text", Text);
}

enum class TLiveness { Live, Stale, Gone };

// A socket that nobody is bound to refuses a connection: its owner died.
TLiveness Probe(const std::string &Base) {
  sockaddr_un Address;
  if (!FillAddress(Base + ".sock", Address))
    return TLiveness::Gone;
  UniqueFd Fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!Fd)
    return TLiveness::Live; // cannot tell; do not remove anything
  // A datagram connect succeeds only while some socket is bound at the path.
  if (connect(Fd.Get(), reinterpret_cast<sockaddr *>(&Address), sizeof Address) == 0)
    return TLiveness::Live;
  // ECONNREFUSED means the file exists but nothing is bound to it; ENOENT means no file at all, so
  // there is nothing to remove.
  if (errno == ECONNREFUSED)
    return TLiveness::Stale;
  if (errno == ENOENT)
    return TLiveness::Gone;
  return TLiveness::Live;
}

// The sender's user as the kernel stamps it on a message.
bool FromTrustedUser(msghdr &Header) {
  // Only a credentials record of exactly the expected length counts; a message without one is
  // rejected.
  for (cmsghdr *C = CMSG_FIRSTHDR(&Header); C != nullptr; C = CMSG_NXTHDR(&Header, C))
    if (C->cmsg_level == SOL_SOCKET && C->cmsg_type == SCM_CREDENTIALS &&
        C->cmsg_len == CMSG_LEN(sizeof(ucred))) {
      ucred Cred;
      std::memcpy(&Cred, CMSG_DATA(C), sizeof Cred);
      return TrustedUser(Cred.uid);
    }
  return false;
}

// The bus is used only where nobody else could have placed or changed a
// window: another user's window text might be a pipe that blocks the reader.
bool BusIsPrivate() {
  return IsPrivateDir(RuntimeDir()) && IsPrivateDir(WindowBusDir());
}

} // namespace

std::string WindowBusDir() {
  return RuntimeDir() + "/windows";
}

TBusWindow::TBusWindow(HWND Handle, std::string Base, UniqueFd Socket, std::string Text)
    : FHandle(Handle), FBase(std::move(Base)), FSocket(std::move(Socket)), FText(std::move(Text)) {}

std::unique_ptr<TBusWindow> TBusWindow::Create(const std::string &Text) {
  // Only this user may make or replace anything on the way to the sockets.
  if (!ForcePrivateDir(RuntimeDir()) || !ForcePrivateDir(WindowBusDir()))
    return nullptr;
  // Files left by processes that died go now, not only when someone posts.
  EnumWindows([](HWND, LPARAM) -> BOOL { return true; }, 0);
  // Masking wraps the counter at 2^24; a wrapped value of 0 is skipped with one more increment,
  // since handles with counter 0 are invalid.
  uint64_t Counter = NextCounter.fetch_add(1) & CounterMask;
  if (Counter == 0)
    Counter = NextCounter.fetch_add(1) & CounterMask;
  HWND Handle = HandleOf(static_cast<uint64_t>(getpid()), Counter);
  std::string Base = BaseOf(Handle);
  sockaddr_un Address;
  if (!FillAddress(Base + ".sock", Address)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  // A file of this name can only be left by an earlier process with our pid.
  RemoveWindowFiles(Base);
  if (!WriteText(Base, Text))
    return nullptr;
  // Nonblocking, so a read from the message loop never stalls when the queue is empty.
  UniqueFd Socket(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  int On = 1;
  // Every message then carries its sender's user, checked when it is taken.
  if (!Socket || setsockopt(Socket.Get(), SOL_SOCKET, SO_PASSCRED, &On, sizeof On) != 0 ||
      bind(Socket.Get(), reinterpret_cast<sockaddr *>(&Address), sizeof Address) != 0) {
    SetLastError(WinErrorFromErrno(errno));
    RemoveWindowFiles(Base);
    return nullptr;
  }
  // The text file is written before the bind, so any socket that probes live already has its text
  // beside it.
  return std::unique_ptr<TBusWindow>(new TBusWindow(Handle, Base, std::move(Socket), Text));
}

TBusWindow::~TBusWindow() {
  // Removing both files takes the window off the bus; the descriptor itself closes afterwards,
  // when FSocket is destroyed.
  RemoveWindowFiles(FBase);
}

bool TBusWindow::SetText(const std::string &Text) {
  if (!WriteText(FBase, Text))
    return false;
  // FText changes only after the file was written, so a failed write leaves both at the old text.
  FText = Text;
  return true;
}

bool TBusWindow::Claim() {
  TWireMessage Wire;
  // MSG_PEEK leaves the datagram queued for PeekMessage; an empty queue makes recv fail with
  // EAGAIN.
  return recv(FSocket.Get(), &Wire, sizeof Wire, MSG_PEEK | MSG_DONTWAIT) >= 0;
}

bool TBusWindow::PeekMessage(MSG &Msg) {
  for (;;) {
    TWireMessage Wire{};
    iovec Data{&Wire, sizeof Wire};
    // Room for one credentials record, which SO_PASSCRED makes the kernel attach to every
    // datagram.
    alignas(cmsghdr) char Control[CMSG_SPACE(sizeof(ucred))];
    msghdr Header{};
    Header.msg_iov = &Data;
    Header.msg_iovlen = 1;
    Header.msg_control = Control;
    Header.msg_controllen = sizeof Control;
    // With MSG_TRUNC, N is the datagram's real length, so a longer datagram cut down to fit the
    // buffer still fails the size check.
    ssize_t N = recvmsg(FSocket.Get(), &Header, MSG_DONTWAIT | MSG_TRUNC | MSG_CMSG_CLOEXEC);
    // Interrupted calls are retried; any other error, EAGAIN included, means nothing is left to
    // take.
    if (N < 0 && errno == EINTR)
      continue;
    if (N < 0)
      return false;
    // Anything that is not one whole message of ours, sent by a user whose
    // requests this process takes, is dropped.
    if (N != static_cast<ssize_t>(sizeof Wire) || Wire.Magic != Magic || !FromTrustedUser(Header))
      continue;
    Msg.hwnd = FHandle;
    Msg.message = Wire.Message;
    Msg.wParam = static_cast<WPARAM>(Wire.WParam);
    Msg.lParam = static_cast<LPARAM>(Wire.LParam);
    return true;
  }
}

BOOL EnumWindows(WNDENUMPROC Proc, LPARAM Param) {
  if (Proc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::string Dir = WindowBusDir();
  std::vector<std::pair<uint64_t, uint64_t>> Sockets;
  std::vector<std::string> Orphans; // text files without a socket
  // When the bus is not private nothing is listed, both lists stay empty and Proc is never called.
  if (DIR *Folder = BusIsPrivate() ? opendir(Dir.c_str()) : nullptr) {
    while (dirent *Entry = readdir(Folder)) {
      std::string Name = Entry->d_name;
      // Splitting at the last dot turns "1234-5.sock" into "1234-5" and ".sock"; a
      // "1234-5.text.tmp" gives the stem "1234-5.text", which ParseName refuses.
      auto Dot = Name.rfind('.');
      if (Dot == std::string::npos)
        continue;
      std::string Ext = Name.substr(Dot);
      uint64_t Pid, Counter;
      if (!ParseName(Name.substr(0, Dot), Pid, Counter))
        continue;
      if (Ext == ".sock")
        Sockets.emplace_back(Pid, Counter);
      else if (Ext == ".text")
        Orphans.push_back(Name.substr(0, Dot));
    }
    closedir(Folder);
  }
  // Sorting by pid and then counter gives the fixed enumeration order and lets the orphan check
  // use binary search.
  std::sort(Sockets.begin(), Sockets.end());
  // A text file whose process is gone and that has no socket was left by a
  // process that died while it made its window.
  for (const std::string &Name : Orphans) {
    uint64_t Pid, Counter;
    // Every name in Orphans already parsed once while the folder was read, so the result is not
    // checked again.
    ParseName(Name, Pid, Counter);
    // Signal 0 sends nothing; only ESRCH, meaning no such process, removes the file, while success
    // or EPERM leaves it in place.
    if (!std::binary_search(Sockets.begin(), Sockets.end(), std::make_pair(Pid, Counter)) &&
        kill(static_cast<pid_t>(Pid), 0) != 0 && errno == ESRCH)
      unlink((Dir + "/" + Name + ".text").c_str());
  }
  for (auto [Pid, Counter] : Sockets) {
    HWND Window = HandleOf(Pid, Counter);
    std::string Base = BaseOf(Window);
    // Stale sockets are removed and skipped, vanished ones are skipped, and only live ones reach
    // Proc.
    switch (Probe(Base)) {
    case TLiveness::Stale:
      RemoveWindowFiles(Base);
      continue;
    case TLiveness::Gone:
      continue;
    case TLiveness::Live:
      break;
    }
    if (!Proc(Window, Param))
      return false;
  }
  return true;
}

int GetWindowText(HWND Window, char *Buffer, int MaxCount) {
  if (Buffer == nullptr || MaxCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Emptied first, so every failure below leaves an empty string in Buffer.
  Buffer[0] = '\0';
  std::string Text;
  if (!ValidHandle(Window) || !ReadText(BaseOf(Window), Text)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // One byte is kept for the zero: a 10-byte text with MaxCount 4 copies 3 bytes and returns 3.
  std::size_t Count = std::min<std::size_t>(Text.size(), static_cast<std::size_t>(MaxCount) - 1);
  std::memcpy(Buffer, Text.data(), Count);
  Buffer[Count] = '\0';
  // Lets a caller tell an empty text (0 with error 0) from a gone window (0 with error 1400).
  SetLastError(ERROR_SUCCESS);
  return static_cast<int>(Count);
}

BOOL PostMessage(HWND Window, UINT Message, WPARAM wParam, LPARAM lParam) {
  sockaddr_un Address;
  if (!ValidHandle(Window) || !FillAddress(BaseOf(Window) + ".sock", Address)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  UniqueFd Fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!Fd) {
    SetLastError(WinErrorFromErrno(errno));
    return false;
  }
  // Both parameters are widened to 64 bits, so a negative lParam arrives unchanged on the
  // receiving side.
  TWireMessage Wire{Magic, Message, static_cast<uint64_t>(wParam), static_cast<int64_t>(lParam)};
  ssize_t N;
  do
    N = sendto(Fd.Get(), &Wire, sizeof Wire, MSG_DONTWAIT | MSG_NOSIGNAL,
               reinterpret_cast<sockaddr *>(&Address), sizeof Address);
  while (N < 0 && errno == EINTR);
  if (N == static_cast<ssize_t>(sizeof Wire))
    return true;
  // ECONNREFUSED means the owner died, so its files are removed before 1400 is reported; EAGAIN
  // means the receiver's queue is full and MSG_DONTWAIT refused to wait.
  switch (errno) {
  case ECONNREFUSED:
    RemoveWindowFiles(BaseOf(Window));
    [[fallthrough]];
  case ENOENT:
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    break;
  case EAGAIN:
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    break;
  default:
    SetLastError(WinErrorFromErrno(errno));
  }
  return false;
}

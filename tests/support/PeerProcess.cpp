/*
 * Starts peers and other programs with posix_spawn, tracks them by process id and stops or reaps
 * them, alongside temporary folders, loopback ports and text helpers. Spawn is the one place
 * processes start: TPeerProcess points descriptor 0 at /dev/null and 1 and 2 at a log file, and
 * StartPortPeer puts standard output on a pipe to read the port line. RunAndCapture and
 * RunForExitCode wait for the child themselves and then Release it, so the destructor's Stop
 * leaves it alone. Running reaps an ended child and clears FPid, which Stop's polling loop and the
 * WaitUntil conditions depend on.
 */
#include "support/PeerProcess.h"

#include "platform/UniqueFd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char **environ;

namespace fs = std::filesystem;

namespace {

// A peer asked to end gets this many steps of this length (5 s in all)
// before it is killed.
constexpr auto StopStep = std::chrono::milliseconds(20);
// Stop polls Running every StopStep, so 250 steps of 20 ms give the 5 s.
constexpr int StopSteps = 250;

[[noreturn]] void ThrowErrno(const std::string &What) {
  throw std::system_error(errno, std::generic_category(), What);
}

// Owns a plain IPv4 TCP socket, closed on destruction; the constructor throws when the socket
// cannot be made.
class TSocket {
public:
  TSocket() : FFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (FFd < 0)
      ThrowErrno("socket");
  }
  ~TSocket() { close(FFd); }
  TSocket(const TSocket &) = delete;
  TSocket &operator=(const TSocket &) = delete;
  int Fd() const { return FFd; }

private:
  int FFd;
};

// Owns a posix_spawn file-action list.
class TSpawnActions {
public:
  TSpawnActions() { posix_spawn_file_actions_init(&FActions); }
  ~TSpawnActions() { posix_spawn_file_actions_destroy(&FActions); }
  TSpawnActions(const TSpawnActions &) = delete;
  TSpawnActions &operator=(const TSpawnActions &) = delete;
  posix_spawn_file_actions_t *Get() { return &FActions; }

private:
  posix_spawn_file_actions_t FActions;
};

// Starts Argv with Actions; the peer gets default signal handling whatever
// the test runner blocks.
pid_t Spawn(const std::vector<std::string> &Argv, TSpawnActions &Actions) {
  std::vector<char *> Args;
  for (const std::string &Arg : Argv)
    Args.push_back(const_cast<char *>(Arg.c_str()));
  Args.push_back(nullptr);
  posix_spawnattr_t Attributes;
  posix_spawnattr_init(&Attributes);
  sigset_t None, All;
  sigemptyset(&None);
  sigfillset(&All);
  // The signal mask survives exec, so without an empty mask and default dispositions a peer could
  // inherit a blocked SIGTERM and sit out Stop until SIGKILL.
  posix_spawnattr_setsigmask(&Attributes, &None);
  posix_spawnattr_setsigdefault(&Attributes, &All);
  posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t Pid = -1;
  // posix_spawnp searches PATH when Args[0] holds no slash.
  int Error = posix_spawnp(&Pid, Args[0], Actions.Get(), &Attributes, Args.data(), environ);
  posix_spawnattr_destroy(&Attributes);
  if (Error != 0)
    throw std::system_error(Error, std::generic_category(), "posix_spawn " + Argv[0]);
  return Pid;
}

sockaddr_in Loopback(int Port) {
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_port = htons(static_cast<uint16_t>(Port));
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return Address;
}

} // namespace

TPeerFolder::TPeerFolder(const std::string &Prefix) {
  const char *Tmp = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp; mkdtemp replaces the six Xs in place, which is
  // why the string's own buffer is passed.
  std::string Pattern = (fs::path(Tmp && *Tmp ? Tmp : "/tmp") / (Prefix + "-XXXXXX")).string();
  if (!mkdtemp(Pattern.data()))
    ThrowErrno("mkdtemp " + Pattern);
  FPath = Pattern;
}

TPeerFolder::~TPeerFolder() {
  // A moved-from folder has an empty path and removes nothing; errors while removing are ignored.
  if (!FPath.empty()) {
    std::error_code Ignored;
    fs::remove_all(FPath, Ignored);
  }
}

TPeerFolder::TPeerFolder(TPeerFolder &&Other) noexcept : FPath(std::move(Other.FPath)) {
  Other.FPath.clear();
}

TPeerFolder &TPeerFolder::operator=(TPeerFolder &&Other) noexcept {
  if (this != &Other) {
    // Old takes over the folder this object held and removes it when it leaves scope, before this
    // object takes Other's path.
    TPeerFolder Old(std::move(*this));
    FPath = std::move(Other.FPath);
    Other.FPath.clear();
  }
  return *this;
}

TPeerProcess::TPeerProcess(const std::vector<std::string> &Argv, const fs::path &LogFile) {
  TSpawnActions Actions;
  posix_spawn_file_actions_addopen(Actions.Get(), 0, "/dev/null", O_RDONLY, 0);
  // Order matters: descriptor 1 is opened on LogFile first and then duplicated onto 2, so both
  // streams append to the same file.
  posix_spawn_file_actions_addopen(Actions.Get(), 1, LogFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_adddup2(Actions.Get(), 1, 2);
  FPid = Spawn(Argv, Actions);
}

TPeerProcess::~TPeerProcess() {
  Stop();
}

TPeerProcess::TPeerProcess(TPeerProcess &&Other) noexcept : FPid(Other.FPid) {
  Other.FPid = -1;
}

TPeerProcess &TPeerProcess::operator=(TPeerProcess &&Other) noexcept {
  if (this != &Other) {
    Stop();
    FPid = Other.FPid;
    Other.FPid = -1;
  }
  return *this;
}

bool TPeerProcess::Running() {
  if (FPid <= 0)
    return false;
  int Status = 0;
  // WNOHANG returns 0 while the child runs; any other result, including an error for a process
  // that is not a child, clears FPid so later calls do nothing.
  pid_t Result = waitpid(FPid, &Status, WNOHANG);
  if (Result == 0)
    return true;
  FPid = -1; // ended and reaped (or not our child any more)
  return false;
}

void TPeerProcess::Stop() {
  if (FPid <= 0)
    return;
  // SIGTERM first, then Running is polled; a process still there after StopSteps gets SIGKILL and
  // a blocking wait reaps it.
  kill(FPid, SIGTERM);
  for (int Step = 0; Step < StopSteps; ++Step) {
    if (!Running())
      return;
    std::this_thread::sleep_for(StopStep);
  }
  kill(FPid, SIGKILL);
  int Status = 0;
  waitpid(FPid, &Status, 0);
  FPid = -1;
}

TPortPeer StartPortPeer(const std::vector<std::string> &Argv, const fs::path &ErrorFile,
                        const std::string &What) {
  int Ends[2];
  if (pipe2(Ends, O_CLOEXEC) != 0)
    ThrowErrno("pipe");
  UniqueFd ReadEnd(Ends[0]);
  UniqueFd WriteEnd(Ends[1]);
  TPortPeer Peer;
  {
    TSpawnActions Actions;
    posix_spawn_file_actions_addopen(Actions.Get(), 0, "/dev/null", O_RDONLY, 0);
    // The child gets the pipe's write end as standard output; standard error goes to a truncated
    // file so the error text holds only this start.
    posix_spawn_file_actions_adddup2(Actions.Get(), WriteEnd.Get(), 1);
    posix_spawn_file_actions_addopen(Actions.Get(), 2, ErrorFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Peer.Process = TPeerProcess(Spawn(Argv, Actions));
  }
  // Closing the parent's copy lets read return 0 once the peer closes its output or exits, ending
  // the wait early instead of after 30 s.
  WriteEnd.Reset();

  std::string Line;
  // The first line on its output is the port; a slow start gets 30 s.
  for (int Attempt = 0; Attempt < 300 && Line.find('\n') == std::string::npos; ++Attempt) {
    pollfd Waiting{ReadEnd.Get(), POLLIN, 0};
    if (poll(&Waiting, 1, 100) <= 0)
      continue;
    char Buffer[64];
    const ssize_t Got = read(ReadEnd.Get(), Buffer, sizeof Buffer);
    // End of file or a read error stops the wait; the checks below then reject a partial line.
    if (Got <= 0)
      break;
    Line.append(Buffer, static_cast<size_t>(Got));
  }
  // atoi reads the leading digits: "4711\n" gives 4711; a line without digits gives 0 and is
  // rejected like one that never ended.
  const int Port = std::atoi(Line.c_str());
  if (Line.find('\n') == std::string::npos || Port <= 0 || Port > 65535) {
    Peer.Process.Stop();
    throw std::runtime_error(What + " did not start: " + ReadWholeFile(ErrorFile));
  }
  Peer.Port = static_cast<uint16_t>(Port);
  return Peer;
}

fs::path PeersDir() {
  // Relies on __FILE__ holding this source's path: tests/support/PeerProcess.cpp goes up two
  // levels to tests, then into peers.
  return fs::path(__FILE__).parent_path().parent_path() / "peers";
}

int FreeLoopbackPort() {
  TSocket Socket;
  sockaddr_in Address = Loopback(0);
  // Port 0 lets the kernel choose a free port; the socket closes on return, so the port is only
  // known to be free at that moment.
  if (bind(Socket.Fd(), reinterpret_cast<sockaddr *>(&Address), sizeof Address) != 0)
    ThrowErrno("bind");
  socklen_t Length = sizeof Address;
  if (getsockname(Socket.Fd(), reinterpret_cast<sockaddr *>(&Address), &Length) != 0)
    ThrowErrno("getsockname");
  return ntohs(Address.sin_port);
}

bool WaitForPort(int Port, TPeerProcess &Process) {
  bool Connected = false;
  // Each attempt uses a fresh socket; an ended process stops the wait with Connected still false.
  WaitUntil([&] {
    if (!Process.Running())
      return true;
    TSocket Socket;
    sockaddr_in Address = Loopback(Port);
    Connected = connect(Socket.Fd(), reinterpret_cast<sockaddr *>(&Address), sizeof Address) == 0;
    return Connected;
  });
  return Connected;
}

std::string WaitForFile(const fs::path &File, TPeerProcess &Process) {
  bool Found = false;
  WaitUntil([&] {
    std::error_code Error;
    Found = fs::exists(File, Error);
    // Found is checked first, so a file that appeared before the process ended still counts.
    return Found || !Process.Running();
  });
  return Found ? ReadWholeFile(File) : std::string();
}

std::string RunAndCapture(const std::vector<std::string> &Argv, const fs::path &OutputFile) {
  std::error_code Ignored;
  // The log is opened with O_APPEND, so a leftover file from an earlier run would otherwise be
  // mixed into the result.
  fs::remove(OutputFile, Ignored);
  TPeerProcess Process(Argv, OutputFile);
  pid_t Pid = Process.Pid();
  int Status = 0;
  if (waitpid(Pid, &Status, 0) != Pid)
    ThrowErrno("waitpid");
  // The child is reaped already; Release keeps the destructor's Stop from signalling a process id
  // that may now belong to another process.
  Process.Release();
  if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0)
    throw std::runtime_error(Argv[0] + " failed: " + ReadWholeFile(OutputFile));
  return ReadWholeFile(OutputFile);
}

int RunForExitCode(const std::vector<std::string> &Argv) {
  TPeerProcess Process(Argv, "/dev/null");
  const pid_t Pid = Process.Pid();
  int Status = 0;
  // On a failed wait Release is skipped, so the destructor's Stop ends the process.
  if (waitpid(Pid, &Status, 0) != Pid)
    return -1;
  Process.Release();
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

std::string ReadWholeFile(const fs::path &File) {
  std::ifstream In(File, std::ios::binary);
  std::ostringstream Out;
  // Streams the whole file in one go; a file that cannot be opened gives an empty string.
  Out << In.rdbuf();
  return Out.str();
}

void WriteWholeFile(const fs::path &File, const std::string &Content) {
  std::ofstream Out(File, std::ios::binary | std::ios::trunc);
  Out << Content;
  // A failed open leaves the stream failed too, so a file that could not be created also throws
  // here.
  if (!Out.flush())
    throw std::runtime_error("cannot write " + File.string());
}

void WriteScript(const fs::path &File, const std::string &Body, mode_t Mode) {
  WriteWholeFile(File, "#!/bin/sh\n" + Body + "\n");
  if (chmod(File.c_str(), Mode) != 0)
    ThrowErrno("chmod " + File.string());
}

std::string FillTemplate(std::string Text,
                         const std::vector<std::pair<std::string, std::string>> &Values) {
  for (const auto &[Key, Value] : Values) {
    const std::string Mark = "@" + Key + "@";
    // The next search starts after the inserted value, so a value that contains its own mark is
    // not replaced again: key PORT with value 8080 turns "a @PORT@ b" into "a 8080 b".
    for (size_t At = Text.find(Mark); At != std::string::npos;
         At = Text.find(Mark, At + Value.size()))
      Text.replace(At, Mark.size(), Value);
  }
  return Text;
}

std::string DecodeBase64(const std::string &Text) {
  static const std::string Alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string Out;
  unsigned Bits = 0;
  int Count = 0;
  for (char C : Text) {
    size_t Value = Alphabet.find(C);
    if (Value == std::string::npos)
      continue;
    // Each character adds six bits and a byte is taken once eight are waiting: "TWE=" gives 'M'
    // after W and 'a' after E, and '=' is skipped; bits pushed out of the top are never read,
    // since only the lowest Count + 8 bits matter.
    Bits = (Bits << 6) | static_cast<unsigned>(Value);
    Count += 6;
    if (Count >= 8) {
      Count -= 8;
      Out.push_back(static_cast<char>((Bits >> Count) & 0xFF));
    }
  }
  return Out;
}

std::vector<std::string> SplitLines(const std::string &Text) {
  std::vector<std::string> Lines;
  std::istringstream In(Text);
  // getline drops each newline and a final newline adds no empty line; a trailing carriage return
  // from CRLF text is removed too.
  for (std::string Line; std::getline(In, Line);) {
    if (!Line.empty() && Line.back() == '\r')
      Line.pop_back();
    Lines.push_back(Line);
  }
  return Lines;
}

std::vector<std::string> SplitFields(const std::string &Line, char Separator) {
  std::vector<std::string> Fields;
  size_t Start = 0;
  for (;;) {
    size_t End = Line.find(Separator, Start);
    // Separators are not merged and the rest is taken when none is left: "a,,b" gives a, an empty
    // field and b, and an empty line gives one empty field.
    Fields.push_back(Line.substr(Start, End - Start));
    if (End == std::string::npos)
      return Fields;
    Start = End + 1;
  }
}

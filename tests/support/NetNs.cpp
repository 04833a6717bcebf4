/*
 * Creates and deletes named network namespaces by running the ip tool as a child process, and
 * moves the calling thread into one with setns. Run spawns the tool with its standard output and
 * error on a pipe and returns its exit status. Every add or delete of a namespace happens under a
 * file lock shared by all test processes, and the first creation in a process also deletes
 * namespaces left by dead processes. Enter records the thread's current namespace so that TInside
 * can return to it, and TNetNsTest ties creation, entry and removal to the gtest SetUp and
 * TearDown calls.
 */
#include "support/NetNs.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sched.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr const char *Prefix = "brvtest-";

// The ip tool, wherever the distribution put it; empty when there is none.
const std::string &IpTool() {
  // Searched once, on first use; every later call returns the same result.
  static const std::string Path = [] {
    for (const char *Candidate : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
      if (access(Candidate, X_OK) == 0)
        return std::string(Candidate);
    return std::string();
  }();
  return Path;
}

// Runs Program with Args and waits for it; Output gets what it wrote to
// standard output and standard error. The exit status, or -1 when it could
// not be started or did not exit normally.
int Run(const std::string &Program, const std::vector<std::string> &Args, std::string &Output) {
  Output.clear();
  int Pipe[2];
  // O_CLOEXEC keeps the pipe out of other children; the dup2 actions below give this child its own
  // copies on standard output and error without the flag.
  if (pipe2(Pipe, O_CLOEXEC) < 0) {
    Output = strerror(errno);
    return -1;
  }
  UniqueFd ReadEnd(Pipe[0]), WriteEnd(Pipe[1]);
  std::vector<char *> Argv;
  Argv.push_back(const_cast<char *>(Program.c_str()));
  for (const auto &Arg : Args)
    Argv.push_back(const_cast<char *>(Arg.c_str()));
  Argv.push_back(nullptr);

  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_adddup2(&Actions, WriteEnd.Get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&Actions, WriteEnd.Get(), STDERR_FILENO);
  posix_spawn_file_actions_addopen(&Actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t Child = -1;
  int Error = posix_spawn(&Child, Program.c_str(), &Actions, nullptr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  // The parent's write end must be closed, or the read loop would never see end of file once the
  // child exits.
  WriteEnd.Reset();
  if (Error != 0) {
    Output = Program + ": " + strerror(Error);
    return -1;
  }
  char Buffer[4096];
  for (;;) {
    ssize_t Got = read(ReadEnd.Get(), Buffer, sizeof Buffer);
    if (Got > 0)
      Output.append(Buffer, static_cast<size_t>(Got));
    else if (Got == 0 || errno != EINTR)
      break;
  }
  // Trailing newlines and blanks are trimmed so the text reads well inside an error message.
  while (!Output.empty() && (Output.back() == '\n' || Output.back() == ' '))
    Output.pop_back();
  int Status = 0;
  while (waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
  }
  // Only a normal exit counts; a child ended by a signal gives -1, like one that never started.
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

std::string Describe(const std::vector<std::string> &Args) {
  std::string Text = "ip";
  for (const auto &Arg : Args)
    Text += " " + Arg;
  return Text;
}

// Serialises "ip netns add/del" between test processes: the first one of a
// boot also sets up the mount point of the named namespaces.
class TNetnsLock {
public:
  // When the lock file cannot be opened, the holder goes on without the lock.
  TNetnsLock() : FFd(open("/tmp/brvtest-netns.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (FFd)
      while (flock(FFd.Get(), LOCK_EX) < 0 && errno == EINTR) {
      }
  }

private:
  UniqueFd FFd; // closing it releases the lock
};

// Deletes namespaces that earlier test runs left behind when their process
// died before it could clean up.
void RemoveOrphans() {
  DIR *Dir = opendir("/run/netns");
  if (Dir == nullptr)
    return;
  std::vector<std::string> Orphans;
  while (dirent *Entry = readdir(Dir)) {
    std::string Name = Entry->d_name;
    if (Name.rfind(Prefix, 0) != 0)
      continue;
    // The process id follows the prefix: for brvtest-1234-2, atol stops at the dash and gives
    // 1234; ESRCH from kill with signal 0 means no such process exists.
    pid_t Owner = static_cast<pid_t>(atol(Name.c_str() + strlen(Prefix)));
    if (Owner > 0 && kill(Owner, 0) < 0 && errno == ESRCH)
      Orphans.push_back(Name);
  }
  closedir(Dir);
  std::string Ignored;
  for (const auto &Name : Orphans)
    Run(IpTool(), {"netns", "del", Name}, Ignored);
}

std::once_flag OrphansRemoved;
std::atomic<int> Counter{0};

} // namespace

TNetNs::TNetNs() {
  if (IpTool().empty())
    throw TNetNsUnavailable("the ip tool (iproute2) is not installed");
  // The process id keeps names apart between test processes and the counter between namespaces of
  // one process, e.g. brvtest-1234-1 and brvtest-1234-2.
  FName = Prefix + std::to_string(getpid()) + "-" + std::to_string(++Counter);
  std::string Output;
  {
    TNetnsLock Lock;
    // Orphans are removed at most once per process, and only while the lock is held.
    std::call_once(OrphansRemoved, RemoveOrphans);
    if (Run(IpTool(), {"netns", "add", FName}, Output) != 0)
      throw TNetNsUnavailable("cannot create a network namespace (" + Output + ")");
  }
  try {
    Ip({"link", "set", "lo", "up"});
  } catch (...) {
    TNetnsLock Lock;
    Run(IpTool(), {"netns", "del", FName}, Output);
    throw;
  }
}

TNetNs::~TNetNs() {
  std::string Ignored;
  TNetnsLock Lock;
  Run(IpTool(), {"netns", "del", FName}, Ignored);
}

void TNetNs::Ip(const std::vector<std::string> &Args) const {
  // With -n the tool acts inside the namespace without this thread moving there.
  std::vector<std::string> Full{"-n", FName};
  Full.insert(Full.end(), Args.begin(), Args.end());
  std::string Output;
  if (Run(IpTool(), Full, Output) != 0)
    throw std::runtime_error(Describe(Full) + " failed: " + Output);
}

void TNetNs::AddVeth(const std::string &Card, const std::string &Peer, const TNetNs *PeerNs) const {
  std::vector<std::string> Args{"link", "add", Card, "type", "veth", "peer", "name", Peer};
  if (PeerNs != nullptr) {
    Args.push_back("netns");
    Args.push_back(PeerNs->Name());
  }
  Ip(Args);
  Ip({"link", "set", Card, "up"});
  (PeerNs != nullptr ? *PeerNs : *this).Ip({"link", "set", Peer, "up"});
}

void TNetNs::AddAddress(const std::string &Card, const std::string &Cidr) const {
  Ip({"addr", "add", Cidr, "dev", Card});
}

void TNetNs::DeleteAddress(const std::string &Card, const std::string &Cidr) const {
  Ip({"addr", "del", Cidr, "dev", Card});
}

std::vector<std::string> TNetNs::ExecPrefix() const {
  return {IpTool(), "netns", "exec", FName};
}

TNetNs::TInside TNetNs::Enter() const {
  // setns changes only the calling thread, so this thread's own namespace is saved, before the
  // switch, for TInside to go back to.
  UniqueFd Previous(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
  if (!Previous)
    throw std::runtime_error(std::string("cannot open this thread's namespace: ") +
                             strerror(errno));
  UniqueFd Target(open(("/run/netns/" + FName).c_str(), O_RDONLY | O_CLOEXEC));
  if (!Target || setns(Target.Get(), CLONE_NEWNET) < 0)
    throw std::runtime_error("cannot enter the network namespace " + FName + ": " +
                             strerror(errno));
  return TInside(std::move(Previous));
}

TNetNs::TInside::~TInside() {
  if (FPrevious && setns(FPrevious.Get(), CLONE_NEWNET) < 0)
    std::abort(); // a thread stuck in a test's namespace would spoil every later test
}

void TNetNsTest::SetUp() {
  try {
    FNs = std::make_unique<TNetNs>();
  } catch (const TNetNsUnavailable &E) {
    // GTEST_SKIP returns from SetUp, so Enter is reached only once a namespace exists.
    GTEST_SKIP() << "no network namespace for this test: " << E.what();
  }
  FInside.emplace(FNs->Enter());
}

void TNetNsTest::TearDown() {
  // The thread leaves the namespace before it is deleted; after a skip both are empty and reset
  // does nothing.
  FInside.reset();
  FNs.reset();
}

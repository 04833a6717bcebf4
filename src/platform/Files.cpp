#include "platform/Files.h"

#include "platform/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

bool ReadToEnd(int Fd, std::string &Data) {
  char Buffer[65536];
  for (;;) {
    const ssize_t N = ::read(Fd, Buffer, sizeof Buffer);
    if (N > 0)
      Data.append(Buffer, static_cast<size_t>(N));
    else if (N == 0)
      return true;
    else if (errno != EINTR)
      return false;
  }
}

bool ReadWholeFile(const std::string &FileName, std::string &Data) {
  Data.clear();
  const UniqueFd File(::open(FileName.c_str(), O_RDONLY | O_CLOEXEC));
  return File && ReadToEnd(File.Get(), Data);
}

bool WriteAll(int Fd, std::string_view Data) {
  while (!Data.empty()) {
    const ssize_t N = ::write(Fd, Data.data(), Data.size());
    if (N < 0 && errno == EINTR)
      continue;
    if (N <= 0)
      return false;
    Data.remove_prefix(static_cast<size_t>(N));
  }
  return true;
}

namespace {

// Blocks SIGPIPE in the calling thread for the life of the object, so that a
// write to a pipe whose reader went away fails with EPIPE; Consume takes the
// signal that such a write left pending in the thread.
class TPipeSignalBlock {
public:
  TPipeSignalBlock() {
    sigemptyset(&FPipe);
    sigaddset(&FPipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &FPipe, &FOld);
  }
  ~TPipeSignalBlock() { pthread_sigmask(SIG_SETMASK, &FOld, nullptr); }
  TPipeSignalBlock(const TPipeSignalBlock &) = delete;
  TPipeSignalBlock &operator=(const TPipeSignalBlock &) = delete;

  void Consume() {
    const int Saved = errno;
    const timespec Now{};
    while (sigtimedwait(&FPipe, nullptr, &Now) < 0 && errno == EINTR) {
    }
    errno = Saved;
  }

private:
  sigset_t FPipe, FOld;
};

} // namespace

TAppendResult AppendWithoutWaiting(const std::string &FileName, std::string_view Data) {
  // O_NONBLOCK: the open of a FIFO does not wait for a reader. O_NOCTTY: a
  // terminal as the log does not become the process's controlling one.
  UniqueFd Fd(::open(FileName.c_str(),
                     O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600));
  if (!Fd)
    return TAppendResult::Failed;
  struct stat St {};
  if (::fstat(Fd.Get(), &St) != 0)
    return TAppendResult::Failed;
  const bool IsPipe = S_ISFIFO(St.st_mode);
  // A pipe keeps O_NONBLOCK, so that a full one loses the line instead of
  // holding the program; a regular file ignores it; anything else (a
  // terminal, a device) is written to as it always is.
  if (!IsPipe && !S_ISREG(St.st_mode)) {
    const int Flags = ::fcntl(Fd.Get(), F_GETFL);
    if (Flags < 0 || ::fcntl(Fd.Get(), F_SETFL, Flags & ~O_NONBLOCK) != 0)
      return TAppendResult::Failed;
  }
  int Locked;
  do
    Locked = ::flock(Fd.Get(), LOCK_EX);
  while (Locked != 0 && errno == EINTR);
  if (!IsPipe)
    return WriteAll(Fd.Get(), Data) ? TAppendResult::Written : TAppendResult::Failed;
  TPipeSignalBlock NoSignal;
  if (WriteAll(Fd.Get(), Data))
    return TAppendResult::Written;
  if (errno == EPIPE)
    NoSignal.Consume();
  return errno == EAGAIN ? TAppendResult::Lost : TAppendResult::Failed;
}

bool TStreamWriter::Write(std::string_view Data) {
  using TClock = std::chrono::steady_clock;
  std::lock_guard Guard(FLock);
  TPipeSignalBlock NoSignal;
  const auto Deadline = TClock::now() + (FStalled ? std::chrono::milliseconds(0) : FWait);
  while (!Data.empty()) {
    const auto Left = std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now()).count());
    pollfd Slot{FFd, POLLOUT, 0};
    const int Ready = ::poll(&Slot, 1, static_cast<int>(Left));
    if (Ready < 0 && errno == EINTR)
      continue;
    if (Ready < 0)
      return false;
    if (Ready == 0) {
      FStalled = true;
      errno = EAGAIN;
      return false;
    }
    if (Slot.revents & POLLNVAL) {
      errno = EBADF;
      return false;
    }
    // Room for a piece: a pipe that polls writable has a free page.
    const ssize_t N = ::write(FFd, Data.data(), std::min<size_t>(Data.size(), PIPE_BUF));
    if (N < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    if (N <= 0) {
      if (N == 0)
        errno = EIO;
      else if (errno == EPIPE)
        NoSignal.Consume();
      return false;
    }
    Data.remove_prefix(static_cast<size_t>(N));
  }
  FStalled = false;
  return true;
}

void IgnoreFileSizeSignal() {
  struct sigaction Ignore {};
  Ignore.sa_handler = SIG_IGN;
  sigemptyset(&Ignore.sa_mask);
  ::sigaction(SIGXFSZ, &Ignore, nullptr);
}

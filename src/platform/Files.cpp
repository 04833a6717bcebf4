#include "platform/Files.h"

#include "platform/UniqueFd.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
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

void IgnoreFileSizeSignal() {
  struct sigaction Ignore {};
  Ignore.sa_handler = SIG_IGN;
  sigemptyset(&Ignore.sa_mask);
  ::sigaction(SIGXFSZ, &Ignore, nullptr);
}

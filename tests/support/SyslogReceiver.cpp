/*
 * Receives datagrams on a Unix socket bound inside its own temporary folder. Receive and Poll both
 * go through Read and differ only in timeout. Fill floods the queue from a second socket, and
 * after Close every read returns none.
 */
#include "support/SyslogReceiver.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <vector>

namespace {
constexpr int ReceiveBoundMs = 10000;
}

// FFolder is declared before FPath, so the folder exists when its file path is taken.
TSyslogReceiver::TSyslogReceiver() : FPath(FFolder.File("log")) {
  FSocket.Reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  // The path and its terminating zero must fit in sun_path for the strcpy below.
  if (!FSocket || FPath.size() >= sizeof(Address.sun_path))
    throw std::runtime_error("cannot create the syslog socket");
  std::strcpy(Address.sun_path, FPath.c_str());
  if (::bind(FSocket.Get(), reinterpret_cast<sockaddr *>(&Address), sizeof(Address)) != 0)
    throw std::runtime_error(std::string("bind: ") + std::strerror(errno));
}

TSyslogReceiver::~TSyslogReceiver() = default;

std::optional<std::string> TSyslogReceiver::Receive() {
  return Read(ReceiveBoundMs);
}

std::optional<std::string> TSyslogReceiver::Poll() {
  return Read(0);
}

int TSyslogReceiver::Fill() {
  UniqueFd Sender(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  std::strcpy(Address.sun_path, FPath.c_str());
  int Sent = 0;
  // MSG_DONTWAIT makes a full queue fail the send instead of blocking, which ends the loop; 100000
  // is a cap, and a socket that failed gives 0.
  while (Sender && Sent < 100000 &&
         ::sendto(Sender.Get(), "filler", 6, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&Address),
                  sizeof(Address)) == 6)
    ++Sent;
  return Sent;
}

void TSyslogReceiver::Close() {
  FSocket.Reset();
}

std::optional<std::string> TSyslogReceiver::Read(int TimeoutMs) {
  if (!FSocket)
    return std::nullopt;
  pollfd Slot{FSocket.Get(), POLLIN, 0};
  int Ready;
  do {
    // An interrupted poll starts again with the full timeout.
    Ready = ::poll(&Slot, 1, TimeoutMs);
  } while (Ready < 0 && errno == EINTR);
  if (Ready <= 0)
    return std::nullopt;
  std::vector<char> Buffer(65536);
  // A datagram longer than the 65536-byte buffer is cut to its size.
  ssize_t Got = ::recv(FSocket.Get(), Buffer.data(), Buffer.size(), MSG_DONTWAIT);
  if (Got < 0)
    return std::nullopt;
  return std::string(Buffer.data(), static_cast<size_t>(Got));
}

/*
 * Sets up a listening TCP socket on a kernel-chosen loopback port and reads that port back.
 * FillBacklog opens non-blocking clients against it until one connect stays unanswered. HasClient
 * polls the listening socket for a queued connection.
 */
#include "support/RawListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace {

[[noreturn]] void ThrowErrno(const char *What) {
  throw std::system_error(errno, std::generic_category(), What);
}

sockaddr_in Loopback(uint16_t Port) {
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Address.sin_port = htons(Port);
  return Address;
}

} // namespace

TRawListener::TRawListener(int Backlog) : FFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  if (!FFd)
    ThrowErrno("loopback listener socket");
  // Port 0 lets the kernel pick a free port; getsockname then writes the chosen one back into
  // Address.
  sockaddr_in Address = Loopback(0);
  socklen_t Length = sizeof Address;
  if (::bind(FFd.Get(), reinterpret_cast<sockaddr *>(&Address), sizeof Address) != 0 ||
      ::listen(FFd.Get(), Backlog) != 0 ||
      ::getsockname(FFd.Get(), reinterpret_cast<sockaddr *>(&Address), &Length) != 0)
    ThrowErrno("loopback listener");
  FPort = ntohs(Address.sin_port);
}

std::vector<UniqueFd> TRawListener::FillBacklog() const {
  std::vector<UniqueFd> Clients;
  for (int Attempt = 0; Attempt < 16; ++Attempt) {
    UniqueFd Client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!Client)
      ThrowErrno("client socket");
    const sockaddr_in Address = Loopback(FPort);
    if (::connect(Client.Get(), reinterpret_cast<const sockaddr *>(&Address), sizeof Address) !=
            0 &&
        errno != EINPROGRESS)
      ThrowErrno("connect");
    // A connect the kernel completes makes the socket writable within 300 ms; with the queue full,
    // poll times out instead. After 16 answered clients it throws.
    pollfd Poll{Client.Get(), POLLOUT, 0};
    const bool Answered = ::poll(&Poll, 1, 300) == 1;
    Clients.push_back(std::move(Client));
    if (!Answered)
      return Clients; // the queue is full: this one waits unanswered
  }
  throw std::runtime_error("the listener's queue does not fill");
}

bool TRawListener::HasClient() const {
  // A zero timeout makes this a snapshot: it never waits for a client to arrive.
  pollfd Poll{FFd.Get(), POLLIN, 0};
  return ::poll(&Poll, 1, 0) == 1;
}

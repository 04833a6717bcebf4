#include "support/StopPeer.h"

#include "platform/StopRequest.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Waits up to Ms for Fd to become readable; false on time-out or when Quit.
bool Readable(int Fd, int Ms, const std::atomic<bool> &Quit) {
  // Waits in 50 ms slices so that Quit is noticed within about 50 ms; 30000 ms makes 600 slices. A
  // poll error counts as not ready and the wait goes on.
  for (int Left = Ms; Left > 0 && !Quit; Left -= 50) {
    pollfd P{Fd, POLLIN, 0};
    if (poll(&P, 1, 50) > 0)
      return true;
  }
  return false;
}

} // namespace

TStopPeer::TStopPeer(std::string Reply)
    : FReply(std::move(Reply)), FListener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  // Zeroed, so sin_port is 0 and the kernel chooses a free port, which getsockname reads back.
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Length = sizeof Address;
  if (!FListener ||
      bind(FListener.Get(), reinterpret_cast<sockaddr *>(&Address), sizeof Address) != 0 ||
      listen(FListener.Get(), 4) != 0 ||
      getsockname(FListener.Get(), reinterpret_cast<sockaddr *>(&Address), &Length) != 0)
    throw std::runtime_error("TStopPeer: no loopback listener");
  FPort = ntohs(Address.sin_port);
  // Started last, once the listener and FPort are ready for Serve.
  FThread = std::thread([this] { Serve(); });
}

TStopPeer::~TStopPeer() {
  FQuit = true;
  FThread.join();
}

std::string TStopPeer::Url(const std::string &Path) const {
  return "http://127.0.0.1:" + std::to_string(FPort) + Path;
}

void TStopPeer::Serve() {
  // A bounded life: a test whose client never comes still ends.
  if (!Readable(FListener.Get(), 30000, FQuit))
    return;
  UniqueFd Client(accept4(FListener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!Client)
    return;
  // Requested before the request is read, so the stop lands while the client is in the middle of
  // its exchange.
  RequestStop();
  FStopped = true;
  if (FReply.empty())
    return;
  std::string Request;
  char Buffer[4096];
  // Reads until the blank line that ends the headers; a client that closes or fails (Got <= 0)
  // gets no reply.
  while (Request.find("\r\n\r\n") == std::string::npos && Readable(Client.Get(), 5000, FQuit)) {
    const ssize_t Got = recv(Client.Get(), Buffer, sizeof Buffer, 0);
    if (Got <= 0)
      return;
    Request.append(Buffer, static_cast<size_t>(Got));
  }
  (void)!send(Client.Get(), FReply.data(), FReply.size(), MSG_NOSIGNAL);
  // Until the client has read the reply and closed.
  if (Readable(Client.Get(), 5000, FQuit))
    (void)!recv(Client.Get(), Buffer, sizeof Buffer, 0);
}

/*
 * Sends datagrams over one IPv4 UDP socket and reads the replies on it. Send resolves Host before
 * it opens the socket, so an unknown host throws with nothing opened. ReceiveString also opens the
 * socket, then polls it beside the stop-request descriptor until a datagram arrives, the deadline
 * passes or a stop is asked for. Failures raise EUdpError with errno, or with 0 for a failed name
 * lookup.
 */
#include "sources/UdpClient.h"

#include "platform/StopRequest.h"

#include <fmt/format.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

[[noreturn]] void RaiseErrno(const std::string &What) {
  // errno is copied first, because formatting the message may change it.
  const int Code = errno;
  throw EUdpError(fmt::format("{}: {}", What, std::strerror(Code)), Code);
}

sockaddr_in Resolve(const std::string &Host, uint16_t Port) {
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_port = htons(Port);
  if (inet_pton(AF_INET, Host.c_str(), &Address.sin_addr) == 1)
    return Address;
  addrinfo Hints{};
  Hints.ai_family = AF_INET;
  Hints.ai_socktype = SOCK_DGRAM;
  addrinfo *Found = nullptr;
  const int Result = getaddrinfo(Host.c_str(), nullptr, &Hints, &Found);
  if (Result != 0 || Found == nullptr)
    throw EUdpError(fmt::format("Host \"{}\" not found: {}", Host, gai_strerror(Result)), 0);
  // Only the first IPv4 result is used, and its address is copied out before the list is freed.
  Address.sin_addr = reinterpret_cast<const sockaddr_in *>(Found->ai_addr)->sin_addr;
  freeaddrinfo(Found);
  return Address;
}

} // namespace

TUdpClient::~TUdpClient() {
  Close();
}

void TUdpClient::Close() {
  FSocket.Reset();
}

void TUdpClient::Open() {
  if (FSocket)
    return;
  UniqueFd Socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!Socket)
    RaiseErrno("UDP socket");
  sockaddr_in Any{};
  Any.sin_family = AF_INET;
  Any.sin_addr.s_addr = htonl(INADDR_ANY);
  // Port 0 of any address lets the system pick a free port, which LocalPort then reports.
  if (::bind(Socket.Get(), reinterpret_cast<const sockaddr *>(&Any), sizeof Any) != 0)
    RaiseErrno("UDP bind"); // before the socket closes: errno stays the bind's
  // The client takes the socket only once bind has worked; after a throw above, the client stays
  // closed.
  FSocket = std::move(Socket);
}

uint16_t TUdpClient::LocalPort() const {
  if (!FSocket)
    return 0;
  sockaddr_in Local{};
  socklen_t Length = sizeof Local;
  if (::getsockname(FSocket.Get(), reinterpret_cast<sockaddr *>(&Local), &Length) != 0)
    return 0;
  return ntohs(Local.sin_port);
}

void TUdpClient::Send(const std::string &Data) {
  const sockaddr_in To = Resolve(FHost, FPort);
  Open();
  // The option is set on every send, so a flag turned off also reaches a socket that is already
  // open.
  const int Broadcast = FBroadcastEnabled ? 1 : 0;
  if (::setsockopt(FSocket.Get(), SOL_SOCKET, SO_BROADCAST, &Broadcast, sizeof Broadcast) != 0)
    RaiseErrno("UDP broadcast option");
  ssize_t Sent;
  do
    Sent = ::sendto(FSocket.Get(), Data.data(), Data.size(), 0,
                    reinterpret_cast<const sockaddr *>(&To), sizeof To);
  while (Sent < 0 && errno == EINTR);
  if (Sent < 0)
    RaiseErrno(fmt::format("UDP send to {}:{}", FHost, FPort));
}

std::string TUdpClient::ReceiveString(int TimeoutMs) {
  Open();
  using Clock = std::chrono::steady_clock;
  // One deadline serves all rounds, so a retry after a signal or an empty recv waits only for the
  // time that is left.
  const Clock::time_point Deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
  pollfd Waiting[] = {{FSocket.Get(), POLLIN, 0}, {StopRequestFd(), POLLIN, 0}};
  for (;;) {
    int Wait = -1;
    if (TimeoutMs >= 0) {
      const auto Left =
          std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now()).count();
      Wait = Left > 0 ? static_cast<int>(Left) : 0;
    }
    const int Ready = ::poll(Waiting, 2, Wait);
    if (Ready < 0 && errno == EINTR)
      continue;
    if (Ready < 0)
      RaiseErrno("UDP wait");
    // A stop wins over a datagram that arrived in the same wait.
    if (Waiting[1].revents != 0)
      throw EUdpError(StoppedText, ECANCELED);
    if (Ready == 0)
      return {};
    char Buffer[65536];
    // With MSG_DONTWAIT, a datagram that poll saw but recv no longer finds gives EAGAIN and
    // another poll, instead of a block past the deadline.
    const ssize_t Got = ::recv(FSocket.Get(), Buffer, sizeof Buffer, MSG_DONTWAIT);
    if (Got >= 0)
      return std::string(Buffer, static_cast<size_t>(Got));
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
      RaiseErrno("UDP receive");
  }
}

/*
 * Tests the UDP client against a plain socket of the test's own. The first test exchanges the
 * search and its replies over loopback. The second cuts a receive short with a program stop
 * request. The third runs in a forked child inside a private network namespace and checks that a
 * broadcast needs the broadcast option first; the child reports through its exit code, which the
 * parent turns into a skip or a named failure.
 */
#include "sources/UdpClient.h"

#include "platform/StopRequest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A UDP socket of the test's own, bound to Address and a free port.
class TPeerSocket {
public:
  // Local is zeroed, so the port is 0 and the kernel picks a free one; getsockname then reads back
  // which port was chosen.
  explicit TPeerSocket(const char *Address) : FFd(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in Local{};
    Local.sin_family = AF_INET;
    inet_pton(AF_INET, Address, &Local.sin_addr);
    if (FFd < 0 || ::bind(FFd, reinterpret_cast<sockaddr *>(&Local), sizeof Local) != 0)
      throw std::runtime_error("cannot bind the test socket");
    socklen_t Length = sizeof Local;
    ::getsockname(FFd, reinterpret_cast<sockaddr *>(&Local), &Length);
    FPort = ntohs(Local.sin_port);
  }
  TPeerSocket(const TPeerSocket &) = delete;
  TPeerSocket &operator=(const TPeerSocket &) = delete;
  ~TPeerSocket() { ::close(FFd); }

  uint16_t Port() const { return FPort; }

  // The next datagram within a bounded wait (empty after it) and its sender.
  std::string Receive(sockaddr_in &From) {
    pollfd Waiting{FFd, POLLIN, 0};
    // Waits at most 5000 ms; a time-out returns empty text, so a missing datagram fails the
    // comparison instead of hanging the test.
    if (::poll(&Waiting, 1, 5000) != 1)
      return {};
    char Buffer[2048];
    socklen_t Length = sizeof From;
    const ssize_t Got =
        ::recvfrom(FFd, Buffer, sizeof Buffer, 0, reinterpret_cast<sockaddr *>(&From), &Length);
    return Got > 0 ? std::string(Buffer, static_cast<size_t>(Got)) : std::string();
  }

  void SendTo(const sockaddr_in &To, const std::string &Data) {
    ::sendto(FFd, Data.data(), Data.size(), 0, reinterpret_cast<const sockaddr *>(&To), sizeof To);
  }

private:
  int FFd;
  uint16_t FPort = 0;
};

// Matches the 133-byte text the UPnP tests expect from UPnPSearchDatagram.
const std::string Search = "M-SEARCH * HTTP/1.1\r\n"
                           "Host:239.255.255.250:1900\r\n"
                           "ST:urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
                           "Man:\"ssdp:discover\"\r\n"
                           "MX:3\r\n"
                           "\r\n";

TEST(UdpClient, SendsAndReceivesOnLoopback) {
  TPeerSocket Device("127.0.0.1");
  TUdpClient Client;
  Client.SetHost("127.0.0.1");
  Client.SetPort(Device.Port());
  // There is no socket before the first send; Send opens it, as Active shows.
  EXPECT_FALSE(Client.Active());

  Client.Send(Search);
  ASSERT_TRUE(Client.Active());
  sockaddr_in From{};
  EXPECT_EQ(Device.Receive(From), Search);
  // The sender's port must be the client's local port, so replies sent back to From reach the
  // client.
  EXPECT_EQ(ntohs(From.sin_port), Client.LocalPort());

  // Two replies: each receive takes the next one; the second waits in the
  // socket until it is read.
  Device.SendTo(From, "HTTP/1.1 200 OK\r\nLOCATION: http://127.0.0.1/desc.xml\r\n\r\n");
  Device.SendTo(From, "second");
  EXPECT_EQ(Client.ReceiveString(5000),
            "HTTP/1.1 200 OK\r\nLOCATION: http://127.0.0.1/desc.xml\r\n\r\n");
  EXPECT_EQ(Client.ReceiveString(5000), "second");
  // Nothing more: the time-out gives an empty text.
  EXPECT_EQ(Client.ReceiveString(50), "");

  // A reply still waiting is dropped with the socket.
  Device.SendTo(From, "late");
  Client.Close();
  EXPECT_FALSE(Client.Active());
  EXPECT_EQ(Client.ReceiveString(50), "");
}

// A stop of the program ends a wait for a datagram at once; once the stop is
// forgotten the client waits as before.
TEST(UdpClient, StopEndsTheWait) {
  TPeerSocket Device("127.0.0.1");
  TUdpClient Client;
  Client.SetHost("127.0.0.1");
  Client.SetPort(Device.Port());
  Client.Send(Search);
  // The 100 ms delay means the receive is already waiting when the stop arrives.
  std::thread Stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    RequestStop();
  });
  const auto Start = std::chrono::steady_clock::now();
  std::string Message;
  int Code = 0;
  try {
    Client.ReceiveString(20000);
  } catch (const EUdpError &Error) {
    Message = Error.what();
    Code = Error.Code();
  }
  const auto Took = std::chrono::steady_clock::now() - Start;
  // Joining before clearing keeps the stop from landing after ClearStopRequest and leaking into
  // later receives.
  Stopper.join();
  ClearStopRequest();
  EXPECT_EQ(Message, StoppedText);
  EXPECT_EQ(Code, ECANCELED);
  // Ten seconds is half the 20000 ms time-out, so passing shows the stop, not the time-out, ended
  // the wait.
  EXPECT_LT(Took, std::chrono::seconds(10));
  // With the stop cleared, the client times out as usual and gives empty text instead of throwing.
  EXPECT_EQ(Client.ReceiveString(50), "");
}

// Exit codes of the namespace child.
enum : int {
  ChildOk = 0,
  ChildNoNamespace = 77,
  ChildSetupFailed = 78,
  ChildSentWithoutBroadcast = 79,
  ChildBroadcastFailed = 80,
  ChildNothingReceived = 81,
  ChildNoReply = 82,
};

// Runs in a fresh network namespace with a veth pair; no traffic leaves it.
int BroadcastInNamespace() {
  // Creating a network namespace needs privilege; without it the parent skips the test.
  if (::unshare(CLONE_NEWNET) != 0)
    return ChildNoNamespace;
  // The veth pair, its two addresses and a default route through brv0 give the limited broadcast
  // address a route inside the namespace.
  if (std::system("PATH=/usr/sbin:/sbin:/usr/bin:/bin; "
                  "ip link set lo up && "
                  "ip link add brv0 type veth peer name brv1 && "
                  "ip addr add 10.231.0.1/24 dev brv0 && ip addr add 10.231.0.2/24 dev brv1 && "
                  "ip link set brv0 up && ip link set brv1 up && "
                  "ip route add default dev brv0") != 0)
    return ChildSetupFailed;
  try {
    // Bound to the any address, this socket can receive the broadcast.
    TPeerSocket Gateway("0.0.0.0");
    TUdpClient Client;
    Client.SetHost("255.255.255.255");
    Client.SetPort(Gateway.Port());
    try {
      // Without the broadcast option the send must fail with EACCES; a success, or any other code,
      // reports the same failure.
      Client.Send(Search);
      return ChildSentWithoutBroadcast;
    } catch (const EUdpError &Error) {
      if (Error.Code() != EACCES)
        return ChildSentWithoutBroadcast;
    }
    Client.SetBroadcastEnabled(true);
    Client.Send(Search);
    sockaddr_in From{};
    if (Gateway.Receive(From) != Search)
      return ChildNothingReceived;
    Gateway.SendTo(From, "HTTP/1.1 200 OK\r\n\r\n");
    if (Client.ReceiveString(5000) != "HTTP/1.1 200 OK\r\n\r\n")
      return ChildNoReply;
    return ChildOk;
  } catch (const std::exception &) {
    return ChildBroadcastFailed;
  }
}

TEST(UdpClient, BroadcastNeedsTheBroadcastOption) {
  // The namespace is made in a child so the test process keeps its own network; the child leaves
  // through _exit, which skips gtest's teardown.
  const pid_t Child = ::fork();
  ASSERT_GE(Child, 0);
  if (Child == 0)
    ::_exit(BroadcastInNamespace());
  int Status = 0;
  // Retries while waitpid is interrupted by a signal.
  while (::waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
  }
  ASSERT_TRUE(WIFEXITED(Status));
  // GTEST_SKIP and FAIL return from the test, so no case falls through to the next.
  switch (WEXITSTATUS(Status)) {
  case ChildOk:
    break;
  case ChildNoNamespace:
    GTEST_SKIP() << "cannot create a network namespace (needs root)";
  case ChildSetupFailed:
    FAIL() << "could not set up the veth pair in the namespace";
  case ChildSentWithoutBroadcast:
    FAIL() << "a broadcast went out, or failed oddly, without the broadcast option";
  case ChildBroadcastFailed:
    FAIL() << "sending the broadcast raised an error";
  case ChildNothingReceived:
    FAIL() << "the broadcast did not arrive";
  case ChildNoReply:
    FAIL() << "the reply to the broadcast was not received";
  default:
    FAIL() << "child ended with " << WEXITSTATUS(Status);
  }
}

} // namespace

#include "service/ExternalComm.h"

#include "notify/Records.h"
#include "platform/ServiceControl.h"
#include "service/BrvServFixture.h"
#include "service/MonitorEnv.h"
#include "service/ServiceForm.h"
#include "service/ThreadUnit.h"
#include "sources/IPUnit.h"
#include "support/NetNs.h"
#include "support/OtherUser.h"
#include "support/ServiceModule.h"

#include "platform/AsciiText.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <pugixml.hpp>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

UniqueFd TcpSocket() {
  return UniqueFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
}

sockaddr_in AddressOf(const char *Ip, uint16_t Port) {
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_port = htons(Port);
  inet_pton(AF_INET, Ip, &A.sin_addr);
  return A;
}

// Binds a socket to Port on all addresses; with Listen it also listens. The
// errno of a failed bind is kept.
UniqueFd BindPort(uint16_t Port, bool Listen) {
  UniqueFd S = TcpSocket();
  sockaddr_in A = AddressOf("0.0.0.0", Port);
  if (bind(S.Get(), reinterpret_cast<sockaddr *>(&A), sizeof A) != 0)
    return {};
  if (Listen && listen(S.Get(), 1) != 0)
    return {};
  return S;
}

uint16_t FreePort() {
  UniqueFd S = BindPort(0, false);
  sockaddr_in A{};
  socklen_t Len = sizeof A;
  getsockname(S.Get(), reinterpret_cast<sockaddr *>(&A), &Len);
  return ntohs(A.sin_port);
}

// Whether a socket listens on Port, as the kernel's table of TCP sockets
// shows it (state 0A).
bool Listening(uint16_t Port) {
  std::ifstream Table("/proc/net/tcp");
  std::string Line;
  std::getline(Table, Line); // header
  while (std::getline(Table, Line)) {
    std::istringstream Fields(Line);
    std::string Slot, Local, Remote, State;
    Fields >> Slot >> Local >> Remote >> State;
    const size_t Colon = Local.find(':');
    if (Colon != std::string::npos && State == "0A" &&
        std::stoul(Local.substr(Colon + 1), nullptr, 16) == Port)
      return true;
  }
  return false;
}

// A client on loopback. Its reads wait on the main thread and serve the
// server's log calls meanwhile, since the server logs every request there
// before it answers.
class TClient {
public:
  // Connects; a refused connection is tried again while the server is not
  // listening yet (a bounded number of times).
  explicit TClient(uint16_t Port, bool Retry = true) {
    for (int Attempt = 0; Attempt < 2000; ++Attempt) {
      FSocket = TcpSocket();
      sockaddr_in A = AddressOf("127.0.0.1", Port);
      if (connect(FSocket.Get(), reinterpret_cast<sockaddr *>(&A), sizeof A) == 0)
        return;
      FError = errno;
      FSocket.Reset();
      if (!Retry || FError != ECONNREFUSED)
        return;
      TMessageLoop::Main().WaitServing(-1, 1);
    }
  }
  bool Connected() const { return static_cast<bool>(FSocket); }
  int Error() const { return FError; }

  void Send(const std::string &Text) {
    ASSERT_EQ(send(FSocket.Get(), Text.data(), Text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(Text.size()));
  }
  // The next line without its CR LF; none when the server closed or reset
  // the connection first.
  std::optional<std::string> ReadLine() {
    for (;;) {
      const size_t End = FPending.find("\r\n");
      if (End != std::string::npos) {
        std::string Line = FPending.substr(0, End);
        FPending.erase(0, End + 2);
        return Line;
      }
      if (!WaitServing(FSocket.Get())) {
        ADD_FAILURE() << "the server neither answered nor closed";
        return std::nullopt;
      }
      char Chunk[4096];
      const ssize_t N = recv(FSocket.Get(), Chunk, sizeof Chunk, 0);
      if (N <= 0)
        return std::nullopt;
      FPending.append(Chunk, static_cast<size_t>(N));
    }
  }
  void Close() { FSocket.Reset(); }
  int Fd() const { return FSocket.Get(); }

private:
  UniqueFd FSocket;
  int FError = 0;
  std::string FPending;
};

const std::string Empty = "<IPs Status=\"Success\"></IPs>";

std::string Failure(const std::string &Inner) {
  return "<IPs Status=\"Failure\">" + Inner + "</IPs>";
}

// The server listens on every address: each test runs it inside a network
// namespace of its own, where only the test's clients can reach it.
class RequestServer : public TNetNsTest {
protected:
  // Every entry of the current address list (whatever an earlier test left
  // there) unwatched, the router and external page off: GETIPS lists nothing.
  RequestServer() {
    TSavedIPs Unwatched;
    for (const auto &IP : *CurrentIPs())
      Unwatched.push_back({IP.Index, 0, 0, "", ""});
    SetMonitorIPs(Unwatched);
  }
  ~RequestServer() override { SetMonitorIPs({}); }
  TMonitorEnv Env;
  uint16_t Port = FreePort();
};

struct TRequestCase {
  std::string Line; // as sent, with its line end
  std::string Reply;
  std::string Logged;  // the request line as logged
  std::string Outcome; // the log line after the reply
  int OutcomeLevel;
};

// Several requests on one connection, sent at once, each answered in order.
TEST_F(RequestServer, AnswersEachRequestOfOneConnectionInOrder) {
  const TRequestCase Cases[] = {
      {"getips\n", Empty, "getips", "\"GETIPS\" returned: " + Empty, 0},
      {"  GETIPS \t\n", Empty, "  GETIPS \\t", "\"GETIPS\" returned: " + Empty, 0},
      {"GETIPS\r\n", Empty, "GETIPS", "\"GETIPS\" returned: " + Empty, 0},
      {"GETIPS X\n", Failure("Bad command - (GETIPS X)"), "GETIPS X",
       "Invalid \"ExternalComm\" request: GETIPS X", 2},
      {"\n", Failure("Bad command - ()"), "", "Invalid \"ExternalComm\" request: ", 2},
      {"a<b&c'\">\n", Failure("Bad command - (A&lt;B&amp;C&apos;&quot;&gt;)"), "a<b&c'\">",
       "Invalid \"ExternalComm\" request: A<B&C'\">", 2},
      {"\x01gétips\r\n", Failure("Bad command - (GéTIPS)"), "\\x01gétips",
       "Invalid \"ExternalComm\" request: GéTIPS", 2},
  };
  std::vector<TLogEntry> Expected;
  {
    TCommClass Server(Port);
    TClient Client(Port);
    ASSERT_TRUE(Client.Connected());
    std::string All;
    for (const auto &C : Cases) {
      All += C.Line;
      Expected.push_back({1, "\"ExternalComm\" request made: " + C.Logged});
      Expected.push_back({C.OutcomeLevel, C.Outcome});
    }
    Client.Send(All);
    for (const auto &C : Cases)
      EXPECT_EQ(Client.ReadLine(), C.Reply) << C.Line;
    Server.Stop();
    Server.WaitFor();
  }
  EXPECT_EQ(Env.Entries(), Expected);
}

struct TLineCase {
  const char *Name;
  size_t Length;
  const char *End;
  bool Answered;
};

// The longest line is 16384 characters; a longer one drops the client, and
// the server takes the next one.
TEST_F(RequestServer, LineLimit) {
  const TLineCase Cases[] = {{"longest", 16384, "\n", true},
                             {"longest_with_cr", 16384, "\r\n", true},
                             {"one_too_long", 16385, "\n", false},
                             {"far_too_long", 100000, "\n", false}};
  TCommClass Server(Port);
  for (const auto &C : Cases) {
    TClient Client(Port);
    ASSERT_TRUE(Client.Connected()) << C.Name;
    Client.Send(std::string(C.Length, 'x') + C.End);
    auto Reply = Client.ReadLine();
    if (C.Answered)
      EXPECT_EQ(Reply, Failure("Bad command - (" + std::string(C.Length, 'X') + ")")) << C.Name;
    else
      EXPECT_EQ(Reply, std::nullopt) << C.Name;
  }
  TClient After(Port);
  After.Send("GETIPS\n");
  EXPECT_EQ(After.ReadLine(), Empty);
}

// Whether a process of another user (nobody) can bind Ip:Port, the way a
// server that shares ports asks for it (SO_REUSEADDR).
bool OtherUserCanBind(const char *Ip, uint16_t Port) {
  const int Result = brvtest::InChild([&] {
    if (!brvtest::BecomeOtherUser())
      return 2;
    UniqueFd S = TcpSocket();
    int On = 1;
    if (!S || setsockopt(S.Get(), SOL_SOCKET, SO_REUSEADDR, &On, sizeof On) != 0)
      return 3;
    sockaddr_in A = AddressOf(Ip, Port);
    return bind(S.Get(), reinterpret_cast<sockaddr *>(&A), sizeof A) == 0 ? 1 : 0;
  });
  EXPECT_TRUE(Result == 0 || Result == 1) << "the other user's process failed: " << Result;
  return Result == 1;
}

// The server keeps its one listening socket while it serves a client: no
// other user can take the port meanwhile (on any address), and a client that
// comes then waits in the listen queue, unanswered, until the first goes.
TEST_F(RequestServer, PortStaysTheServersWhileAClientIsServed) {
  TCommClass Server(Port);
  TClient First(Port);
  First.Send("GETIPS\n");
  ASSERT_EQ(First.ReadLine(), Empty); // being served now

  for (const char *Ip : {"0.0.0.0", "127.0.0.1"})
    EXPECT_FALSE(OtherUserCanBind(Ip, Port)) << Ip;

  TClient Second(Port, false);
  ASSERT_TRUE(Second.Connected()) << std::strerror(Second.Error());
  Second.Send("getips\n");
  TMessageLoop::Main().WaitServing(Second.Fd(), 200);
  char Byte;
  EXPECT_EQ(recv(Second.Fd(), &Byte, 1, MSG_DONTWAIT), -1) << "answered while the first is served";

  First.Close();
  EXPECT_EQ(Second.ReadLine(), Empty);
  Second.Send("GETIPS\n");
  EXPECT_EQ(Second.ReadLine(), Empty);
}

// A client with a small (4 KB) receive buffer, connected to Port (tried
// again while the server is not listening yet).
UniqueFd SmallBufferClient(uint16_t Port) {
  for (int Attempt = 0; Attempt < 2000; ++Attempt) {
    UniqueFd Client = TcpSocket();
    int Small = 4096;
    sockaddr_in A = AddressOf("127.0.0.1", Port);
    if (setsockopt(Client.Get(), SOL_SOCKET, SO_RCVBUF, &Small, sizeof Small) != 0)
      break;
    if (connect(Client.Get(), reinterpret_cast<sockaddr *>(&A), sizeof A) == 0)
      return Client;
    if (errno != ECONNREFUSED)
      break;
    TMessageLoop::Main().WaitServing(-1, 1);
  }
  ADD_FAILURE() << "cannot connect: " << std::strerror(errno);
  return {};
}

// A client that sends many requests at once, ends its side and then reads
// slowly through a small receive buffer gets every reply, in order, and then
// an orderly end of the connection, not a reset.
TEST_F(RequestServer, ClientThatEndsItsSideGetsEveryReplyThenAnOrderlyClose) {
  constexpr int Requests = 2000;
  TCommClass Server(Port);
  UniqueFd Client = SmallBufferClient(Port);
  ASSERT_TRUE(Client);
  std::string Sent, Expected;
  for (int I = 0; I < Requests; ++I) {
    const std::string Number = std::to_string(I);
    Sent += "r" + Number + "\n";
    Expected += Failure("Bad command - (R" + Number + ")") + "\r\n";
  }
  ASSERT_EQ(send(Client.Get(), Sent.data(), Sent.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(Sent.size()));
  ASSERT_EQ(shutdown(Client.Get(), SHUT_WR), 0);

  std::string Received;
  int Error = 0;
  for (int Round = 0; Round < 100000; ++Round) {
    ASSERT_TRUE(WaitServing(Client.Get())) << "the server neither sent nor closed";
    char Chunk[512];
    const ssize_t N = recv(Client.Get(), Chunk, sizeof Chunk, MSG_DONTWAIT);
    if (N == 0)
      break;
    if (N < 0) {
      if (errno == EAGAIN)
        continue;
      Error = errno;
      break;
    }
    Received.append(Chunk, static_cast<size_t>(N));
    TMessageLoop::Main().WaitServing(-1, 1); // a slow reader
  }
  EXPECT_EQ(Error, 0) << std::strerror(Error);
  EXPECT_EQ(Received.size(), Expected.size());
  EXPECT_TRUE(Received == Expected);
}

// Whether the connection was reset, as the client sees it before it reads.
bool WasReset(int Client) {
  pollfd P{Client, 0, 0};
  if (poll(&P, 1, 0) != 1 || (P.revents & POLLERR) == 0)
    return false;
  int Error = 0;
  socklen_t Length = sizeof Error;
  getsockopt(Client, SOL_SOCKET, SO_ERROR, &Error, &Length);
  return Error == ECONNRESET;
}

// A client that sends requests and never reads its replies holds the
// server, stuck on its replies, only until the idle limit or a stop; both
// drop it with a reset.
TEST_F(RequestServer, ClientThatDoesNotReadIsDroppedWithAReset) {
  for (const bool ByStop : {false, true}) {
    SCOPED_TRACE(ByStop ? "stop" : "idle limit");
    const auto Limit =
        ByStop ? std::chrono::milliseconds(std::chrono::hours(1)) : std::chrono::milliseconds(300);
    TCommClass Server(Port, {.IdleLimit = Limit});
    UniqueFd Client = SmallBufferClient(Port);
    ASSERT_TRUE(Client);
    // Empty requests until the server takes no more: it waits to send its
    // replies.
    const std::string Requests(64 * 1024, '\n');
    size_t Sent = 0;
    for (int StuckRounds = 0; StuckRounds < 200 && Sent < 64 * Requests.size();) {
      const ssize_t N =
          send(Client.Get(), Requests.data(), Requests.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (N > 0) {
        Sent += static_cast<size_t>(N);
        StuckRounds = 0;
      } else {
        ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
        ++StuckRounds;
      }
      TMessageLoop::Main().WaitServing(-1, 1);
    }
    ASSERT_EQ(shutdown(Client.Get(), SHUT_WR), 0);
    ASSERT_FALSE(WasReset(Client.Get()));
    if (ByStop) {
      Server.Stop();
      EXPECT_TRUE(ServeUntil([&] { return Server.Finished(); }));
    }
    EXPECT_TRUE(ServeUntil([&] { return WasReset(Client.Get()); }));
  }
}

// A client that sends no line end for the idle limit is dropped, however it
// keeps the connection busy otherwise, and the next client is served.
TEST_F(RequestServer, ClientIdleForTheLimitIsDropped) {
  TCommClass Server(Port, {.IdleLimit = std::chrono::milliseconds(100)});
  {
    TClient Silent(Port);
    ASSERT_TRUE(Silent.Connected());
    EXPECT_EQ(Silent.ReadLine(), std::nullopt);
  }
  {
    TClient Trickling(Port);
    Trickling.Send("GETIPS\n");
    ASSERT_EQ(Trickling.ReadLine(), Empty);
    // Bytes without a line end do not count: it goes while it still sends.
    bool Dropped = false;
    for (int Round = 0; Round < 1000 && !Dropped; ++Round) {
      Dropped = send(Trickling.Fd(), "x", 1, MSG_NOSIGNAL) != 1;
      TMessageLoop::Main().WaitServing(-1, 10);
    }
    EXPECT_TRUE(Dropped);
  }
  TClient Next(Port);
  Next.Send("GETIPS\n");
  EXPECT_EQ(Next.ReadLine(), Empty);
}

// A line end resets the clock: a client that asks now and then stays
// connected although its whole stay is longer than the limit.
TEST_F(RequestServer, ALineEndResetsTheIdleClock) {
  const auto Limit = std::chrono::milliseconds(1000);
  TCommClass Server(Port, {.IdleLimit = Limit});
  TClient Client(Port);
  const auto Start = std::chrono::steady_clock::now();
  for (int Request = 0; std::chrono::steady_clock::now() - Start < 2 * Limit; ++Request) {
    Client.Send("GETIPS\n");
    ASSERT_EQ(Client.ReadLine(), Empty) << "request " << Request;
    const auto Pause = std::chrono::steady_clock::now() + Limit / 4;
    while (std::chrono::steady_clock::now() < Pause)
      TMessageLoop::Main().WaitServing(-1, 10);
  }
}

// Only so many lines about requests reach the log; the rest are counted, and
// the count is logged once their interval has ended or the server ends.
TEST_F(RequestServer, LogLinesOfRequestsAreLimited) {
  const std::string Bad = "Invalid \"ExternalComm\" request: BAD";
  {
    TCommClass Server(Port, {.LogLines = 5, .LogInterval = std::chrono::hours(1)});
    TClient Client(Port);
    std::string All;
    for (int I = 0; I < 10; ++I)
      All += "bad\n";
    Client.Send(All);
    for (int I = 0; I < 10; ++I)
      ASSERT_EQ(Client.ReadLine(), Failure("Bad command - (BAD)"));
    Server.Stop();
    Server.WaitFor();
  }
  const std::vector<TLogEntry> Expected = {
      {1, "\"ExternalComm\" request made: bad"},
      {2, Bad},
      {1, "\"ExternalComm\" request made: bad"},
      {2, Bad},
      {1, "\"ExternalComm\" request made: bad"},
      {2, "\"ExternalComm\" left out 15 log lines about requests (at most 5 in 3600 seconds are "
          "logged)."}};
  EXPECT_EQ(Env.Entries(), Expected);
}

struct TCountCase {
  const char *Name;
  TLogLevel ToFile, ToEvent;
  const char *Request;
  std::vector<TLogEntry> Logged;
};

// Only lines that reach a log (the file or the event log, by their
// thresholds) count against the limit: four requests against a limit of
// four lines.
TEST_F(RequestServer, OnlyLinesThatReachALogCount) {
  const TLogEntry GetIps{1, "\"ExternalComm\" request made: getips"};
  const TLogEntry Returned{0, "\"GETIPS\" returned: " + Empty};
  const TLogEntry Bad{2, "Invalid \"ExternalComm\" request: BAD"};
  const TLogEntry LeftOut4{2, "\"ExternalComm\" left out 4 log lines about requests (at most 4 "
                              "in 3600 seconds are logged)."};
  const TCountCase Cases[] = {
      // The defaults: the debug line of each reply goes nowhere.
      {"file_information_event_warning", 1, 2, "getips", {GetIps, GetIps, GetIps, GetIps}},
      {"file_debug", 0, 4, "getips", {GetIps, Returned, GetIps, Returned, LeftOut4}},
      // The debug lines go to the event log (this test has none to show them).
      {"event_log_debug", 1, 0, "getips", {GetIps, GetIps, LeftOut4}},
      {"file_warning", 2, 4, "bad", {Bad, Bad, Bad, Bad}},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::remove(Env.LogFile().c_str());
    LogToFile = C.ToFile;
    LogToEvent = C.ToEvent;
    {
      TCommClass Server(Port, {.LogLines = 4, .LogInterval = std::chrono::hours(1)});
      TClient Client(Port);
      Client.Send(fmt::format("{0}\n{0}\n{0}\n{0}\n", C.Request));
      for (int I = 0; I < 4; ++I)
        ASSERT_TRUE(Client.ReadLine());
      Server.Stop();
      Server.WaitFor();
    }
    EXPECT_EQ(Env.Entries(), C.Logged);
  }
}

// The lines left out are reported when their interval ends, while the
// client that caused them still holds the server; every line is either
// logged or counted.
TEST_F(RequestServer, LeftOutLinesAreReportedWhenTheIntervalEnds) {
  const std::regex Report(R"("ExternalComm" left out (\d+) log lines about requests .*)");
  TCommClass Server(Port, {.LogLines = 2, .LogInterval = std::chrono::milliseconds(200)});
  TClient Client(Port);
  Client.Send("bad\nbad\nbad\nbad\nbad\n");
  for (int I = 0; I < 5; ++I)
    ASSERT_EQ(Client.ReadLine(), Failure("Bad command - (BAD)"));
  EXPECT_TRUE(ServeUntil([&] {
    for (const TLogEntry &Entry : Env.Entries())
      if (std::regex_match(Entry.Message, Report))
        return true;
    return false;
  })) << "no report while the client is connected";
  Server.Stop();
  Server.WaitFor();
  size_t Logged = 0, LeftOut = 0;
  for (const TLogEntry &Entry : Env.Entries()) {
    std::smatch Match;
    if (std::regex_match(Entry.Message, Match, Report))
      LeftOut += std::stoul(Match[1]);
    else
      ++Logged;
  }
  EXPECT_EQ(Logged + LeftOut, 10u);
}

struct TStopCase {
  const char *Name;
  std::function<void(uint16_t Port, std::optional<TClient> &Client)> Reach;
};

// Stop ends the thread from every state, and the port is free afterwards.
TEST_F(RequestServer, StopEndsTheServerInEveryState) {
  const TStopCase Cases[] = {
      {"just_created", [](uint16_t, std::optional<TClient> &) {}},
      {"waiting_for_a_client",
       [](uint16_t Port, std::optional<TClient> &) {
         ASSERT_TRUE(ServeUntil([&] { return Listening(Port); }, 2000));
       }},
      {"serving_a_silent_client",
       [](uint16_t Port, std::optional<TClient> &Client) {
         Client.emplace(Port);
         Client->Send("GETIPS\n");
         ASSERT_EQ(Client->ReadLine(), Empty);
       }},
      {"in_a_request",
       [](uint16_t Port, std::optional<TClient> &Client) {
         Client.emplace(Port);
         Client->Send("GETIPS\n"); // its log call waits for the main thread
       }},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::optional<TClient> Client;
    TCommClass Server(Port);
    C.Reach(Port, Client);
    Server.Stop();
    Server.WaitFor();
    EXPECT_TRUE(Server.Finished());
    EXPECT_FALSE(Listening(Port));
    if (Client) {
      // The client is dropped (after the answer of a request in progress, if
      // the server got that far).
      if (Client->ReadLine()) {
        EXPECT_EQ(Client->ReadLine(), std::nullopt);
      }
    }
  }
}

struct TPortCase {
  const char *Name;
  DWORD Status;
  std::vector<TLogEntry> Logged;
};

// A port that cannot be bound ends the server, and the log says so in every
// mode (in the run modes the service module's status is stopped); a service
// that is stopping leaves out what its stop may have caused.
TEST_F(RequestServer, PortInUse) {
  UniqueFd Occupier = BindPort(Port, true);
  ASSERT_TRUE(Occupier);
  const std::vector<TLogEntry> Failed = {
      {3, "Error in \"ExternalComm\": Could not bind socket on port " + std::to_string(Port) +
              ": Address already in use"},
      {3, "\"ExternalComm\" will no longer be available."}};
  const TPortCase Cases[] = {
      {"service_running", SERVICE_RUNNING, Failed},
      {"run_mode", SERVICE_STOPPED, Failed},
      {"service_stopping", SERVICE_STOP_PENDING, {}},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::remove(Env.LogFile().c_str());
    {
      TServiceModule Module;
      Module.Service().Status = C.Status;
      TCommClass Server(Port);
      Server.WaitFor(); // ends by itself
    }
    EXPECT_EQ(Env.Entries(), C.Logged);
  }
}

// The monitor thread runs the request server while ControllerPortNum is set
// and stops it when it ends, even while a silent client holds it.
TEST_F(RequestServer, MonitorThreadRunsAndStopsIt) {
  ControllerPortNum = Port;
  {
    TBRVThread Thread(false, [] {});
    ASSERT_NE(CommThread, nullptr);
    TClient Client(Port);
    Client.Send("GETIPS\n");
    EXPECT_EQ(Client.ReadLine(), Empty);
    Thread.Shutdown();
    Thread.WaitFor();
    EXPECT_TRUE(CommThread->Finished());
    EXPECT_FALSE(Listening(Port));
    EXPECT_EQ(Client.ReadLine(), std::nullopt);
  }
  EXPECT_EQ(CommThread, nullptr);

  ControllerPortNum = 0;
  TBRVThread Thread(false, [] {});
  EXPECT_EQ(CommThread, nullptr);
}

// Request lines that try to break the reply or the log: control bytes, bytes
// that are not UTF-8, characters XML does not allow, a forged log line and a
// flood. The reply's inner text as an XML parser reads it back, and the
// request as the log shows it.
struct THostileCase {
  std::string Line; // without its line end
  std::string Inner;
  std::string Logged;
};

const std::string Forged = "x\r1:  01/01/26 00:00:00:  \"Brisvane\" stopped.";
const std::string Flood(16384, 'x');

const THostileCase HostileCases[] = {
    {std::string("A\0B", 3), "Bad command - (A\uFFFDB)", "A\\x00B"},
    {"A\rB", "Bad command - (A\rB)", "A\\rB"},
    {"\xff\xfe", "Bad command - (\uFFFD\uFFFD)", "\\xFF\\xFE"},
    {"a\x1b[31mb\x7f", "Bad command - (A\uFFFD[31MB\x7f)", "a\\x1B[31mb\\x7F"},
    {"tab\there\\", "Bad command - (TAB\tHERE\\)", "tab\\there\\\\"},
    {"\xef\xbf\xbe \xed\xa0\x80 \xc3", "Bad command - (\uFFFD \uFFFD\uFFFD\uFFFD \uFFFD)",
     "\xef\xbf\xbe \\xED\\xA0\\x80 \\xC3"},
    {"\xc2\x85 next \xe2\x80\xa8", "Bad command - (\u0085 NEXT \u2028)", "\\u0085 next \\u2028"},
    {Forged, "Bad command - (X\r1:  01/01/26 00:00:00:  \"BRISVANE\" STOPPED.)",
     "x\\r1:  01/01/26 00:00:00:  \"Brisvane\" stopped."},
    {Flood, "Bad command - (" + std::string(16384, 'X') + ")",
     std::string(256, 'x') + "... (16128 more bytes)"},
};

// Whether Text holds only characters that XML 1.0 allows, in well-formed
// UTF-8, and no line break.
bool OnlyXmlCharacters(const std::string &Text) {
  for (size_t I = 0; I < Text.size();) {
    uint32_t C = 0;
    const size_t Length = DecodeUtf8(std::string_view(Text).substr(I), C);
    if (Length == 0 || (C < 0x20 && C != '\t') || C == 0xFFFE || C == 0xFFFF)
      return false;
    I += Length;
  }
  return true;
}

// The reply parsed as a whole XML document; its root's text, or a failure.
::testing::AssertionResult FailureText(const std::string &Reply, std::string &Inner) {
  if (!OnlyXmlCharacters(Reply))
    return ::testing::AssertionFailure() << "not XML 1.0 characters: " << Reply;
  pugi::xml_document Doc;
  const pugi::xml_parse_result Parsed = Doc.load_buffer(Reply.data(), Reply.size());
  if (!Parsed)
    return ::testing::AssertionFailure() << Parsed.description() << ": " << Reply;
  const pugi::xml_node Root = Doc.document_element();
  if (std::string(Root.name()) != "IPs" ||
      std::string(Root.attribute("Status").value()) != "Failure")
    return ::testing::AssertionFailure() << "not a failure reply: " << Reply;
  Inner = Root.text().get();
  return ::testing::AssertionSuccess();
}

// Without a socket: the reply and the log lines of one request line, in the
// order they are logged.
TEST_F(RequestServer, AnswerOfOneLine) {
  const TCommAnswer Good = AnswerRequestLine(" getips\r");
  EXPECT_EQ(Good.Reply, Empty);
  EXPECT_EQ(Good.Request.Text, "\"ExternalComm\" request made:  getips\\r");
  EXPECT_EQ(Good.Request.EventType, EVENTLOG_INFORMATION_TYPE);
  EXPECT_EQ(Good.Outcome.Text, "\"GETIPS\" returned: " + Empty);
  EXPECT_EQ(Good.Outcome.EventType, DebugEventType);

  for (const auto &C : HostileCases) {
    SCOPED_TRACE(EscapeControls(C.Line, 60));
    const TCommAnswer Answer = AnswerRequestLine(C.Line);
    std::string Inner;
    ASSERT_TRUE(FailureText(Answer.Reply, Inner));
    EXPECT_EQ(Inner, C.Inner);
    EXPECT_EQ(Answer.Request.Text, "\"ExternalComm\" request made: " + C.Logged);
    EXPECT_EQ(Answer.Request.EventType, EVENTLOG_INFORMATION_TYPE);
    EXPECT_EQ(Answer.Outcome.EventType, EVENTLOG_WARNING_TYPE);
  }
}

// The real server on loopback: every reply is well-formed XML that reads
// back to the command, and every log line stays on its line and is bounded,
// however hostile the request.
TEST_F(RequestServer, HostileRequestsGetWellFormedRepliesAndTameLogLines) {
  std::vector<TLogEntry> Expected;
  {
    TCommClass Server(Port);
    TClient Client(Port);
    ASSERT_TRUE(Client.Connected());
    for (const auto &C : HostileCases) {
      SCOPED_TRACE(EscapeControls(C.Line, 60));
      Client.Send(C.Line + "\n");
      const std::optional<std::string> Reply = Client.ReadLine();
      ASSERT_TRUE(Reply);
      std::string Inner;
      EXPECT_TRUE(FailureText(*Reply, Inner));
      EXPECT_EQ(Inner, C.Inner);
      Expected.push_back({1, "\"ExternalComm\" request made: " + C.Logged});
    }
    Server.Stop();
    Server.WaitFor();
  }
  std::vector<TLogEntry> Requests;
  for (const TLogEntry &Entry : Env.Entries()) {
    if (Entry.Level == 1)
      Requests.push_back(Entry);
    else
      EXPECT_LE(Entry.Message.size(), 400u) << Entry.Message;
    EXPECT_TRUE(std::none_of(Entry.Message.begin(), Entry.Message.end(), [](char C) {
      return C == '\r' || C == '\n' || C == '\0';
    })) << Entry.Message;
  }
  EXPECT_EQ(Requests, Expected);
}

class RequestServerInNamespace : public TNetNsTest {};

// The reply lists the watched entries of the current address list, every
// text escaped; an unwatched card is left out, the router and the external
// page are in while they are watched.
TEST_F(RequestServerInNamespace, ReplyListsTheWatchedEntries) {
  Ns().AddVeth("brv0", "brv1");
  Ns().Ip({"link", "set", "brv0", "alias", "Card <A&B> \"q\" 'x'"});
  Ns().AddAddress("brv0", "192.0.2.1/24");
  Ns().AddAddress("brv1", "198.51.100.1/24");
  TMonitorEnv Env;
  RouterType = 16;
  DoExternal = true;
  SetMonitorIPs({{FriendlyIfIndex(if_nametoindex("brv1")), 0, 0, "", ""}});
  GetCurrentIPs(true);
  const uint16_t Port = FreePort();

  TCommClass Server(Port);
  TClient Client(Port);
  Client.Send("GETIPS\n");
  EXPECT_EQ(Client.ReadLine(),
            "<IPs Status=\"Success\">"
            "<IP><Description>Card &lt;A&amp;B&gt; &quot;q&quot; &apos;x&apos;</Description>"
            "<Address>192.0.2.1</Address></IP>"
            "<IP><Description>Router</Description><Address>0.0.0.0</Address></IP>"
            "<IP><Description>External</Description><Address>0.0.0.0</Address></IP>"
            "</IPs>");
  SetMonitorIPs({});
}

// The real BRVServ /runit whose request port is taken: the failure is logged
// as errors, and so reaches the terminal; the monitor runs on.
class RequestPortOfRunIt : public brvserv::TBrvServTest {};

TEST_F(RequestPortOfRunIt, PortInUseReachesStderr) {
  const uint16_t Port = FreePort();
  UniqueFd Occupier = BindPort(Port, true);
  ASSERT_TRUE(Occupier);
  SetInt("ControllerPortNum", Port);
  const std::string Failed = "Error in \"ExternalComm\": Could not bind socket on port " +
                             std::to_string(Port) + ": Address already in use";
  const std::string Gone = "\"ExternalComm\" will no longer be available.";

  auto RunIt = Start({"/runit"});
  ASSERT_TRUE(WaitForLog(Gone)) << RunIt->Err();
  ASSERT_TRUE(WaitForLog("should be checking IP's - Recheck")) << RunIt->Err();
  Run({"/stop", "/silent"});
  EXPECT_EQ(RunIt->Wait(), 0);
  EXPECT_EQ(RunIt->Err(), "BRVServ: " + Failed + "\nBRVServ: " + Gone + "\n");
  EXPECT_EQ(Count(Failed), 1);
}

} // namespace

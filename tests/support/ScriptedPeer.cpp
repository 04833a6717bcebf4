/*
 * Runs a scripted TCP peer. The constructor starts a thread in Serve, which accepts from
 * FListener, wraps each client socket in a TConnection and runs the script on it, one connection
 * at a time. Every wait in TConnection goes through WaitReady, which also watches the eventfd
 * FStop. The destructor writes to FStop, so a pending wait returns at once, the script and Serve
 * return, and join completes. TConnection keeps bytes read past a line or request in FBuffer for
 * the next read.
 */
#include "support/ScriptedPeer.h"

#include "platform/AsciiText.h"
#include "platform/StopRequest.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace {

using TClock = std::chrono::steady_clock;

[[noreturn]] void ThrowErrno(const char *What) {
  throw std::system_error(errno, std::generic_category(), What);
}

// Clamped to 0..3600000 so the int cast for poll fits. A deadline already past gives 0, so poll
// only checks and returns at once.
int MillisecondsLeft(TClock::time_point Deadline) {
  const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now());
  return static_cast<int>(std::clamp<long long>(Left.count(), 0, 3600 * 1000));
}

// Polls Fd for Events and StopFd for input until Deadline: 1 when Fd is
// ready, 0 on time-out, -1 when the peer is ending or poll fails.
int WaitReady(int Fd, short Events, int StopFd, TClock::time_point Deadline) {
  for (;;) {
    pollfd Fds[2] = {{Fd, Events, 0}, {StopFd, POLLIN, 0}};
    const int Ready = ::poll(Fds, 2, MillisecondsLeft(Deadline));
    if (Ready < 0 && errno == EINTR)
      continue;
    // A readable stop fd wins even when Fd is ready at the same poll, so a stopping peer never
    // starts another read or send.
    if (Ready < 0 || Fds[1].revents != 0)
      return -1;
    return Ready == 0 ? 0 : 1;
  }
}

} // namespace

bool TScriptedPeer::TConnection::Send(std::string_view Bytes) {
  // One deadline covers the whole send. A partial send loops back to wait for more room without
  // restarting the 20 s.
  const auto Deadline = TClock::now() + std::chrono::seconds(20);
  while (!Bytes.empty()) {
    if (WaitReady(FFd, POLLOUT, FStopFd, Deadline) != 1)
      return false;
    // Without waiting: a blocking send of more than the socket takes would
    // wait for the client beyond the deadline and the end of the peer.
    const ssize_t Sent = ::send(FFd, Bytes.data(), Bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // EAGAIN here means the socket filled between poll and send: wait again against the same
    // deadline.
    if (Sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
      continue;
    if (Sent <= 0)
      return false;
    Bytes.remove_prefix(static_cast<size_t>(Sent));
  }
  return true;
}

bool TScriptedPeer::TConnection::Fill(TClock::time_point Deadline) {
  if (WaitReady(FFd, POLLIN, FStopFd, Deadline) != 1)
    return false;
  // One recv takes at most 64 KiB. Callers loop on Fill until FBuffer holds what they need.
  char Chunk[65536];
  ssize_t Got;
  do
    Got = ::recv(FFd, Chunk, sizeof Chunk, 0);
  while (Got < 0 && errno == EINTR);
  // A return of 0 is the client's orderly close. Any error other than EINTR also ends the read.
  if (Got <= 0)
    return false;
  FBuffer.append(Chunk, static_cast<size_t>(Got));
  return true;
}

std::optional<std::string> TScriptedPeer::TConnection::ReadLine(std::chrono::milliseconds Wait) {
  const auto Deadline = TClock::now() + Wait;
  size_t End;
  while ((End = FBuffer.find('\n')) == std::string::npos)
    if (!Fill(Deadline))
      return std::nullopt;
  std::string Line = FBuffer.substr(0, End);
  FBuffer.erase(0, End + 1);
  // Handles CR LF line ends. A lone LF also ends a line, and bytes after it stay in FBuffer.
  if (!Line.empty() && Line.back() == '\r')
    Line.pop_back();
  return Line;
}

std::optional<std::string> TScriptedPeer::TConnection::ReadRequest(std::chrono::milliseconds Wait) {
  const auto Deadline = TClock::now() + Wait;
  size_t HeadEnd;
  while ((HeadEnd = FBuffer.find("\r\n\r\n")) == std::string::npos)
    if (!Fill(Deadline))
      return std::nullopt;
  // HeadEnd now counts the blank line. For "GET / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", the
  // head is 38 bytes and the request taken is 43. strtoul skips the space left after the
  // 15-character field name.
  HeadEnd += 4;
  size_t BodyLength = 0;
  const std::string_view Head(FBuffer.data(), HeadEnd);
  for (size_t Start = 0; Start < Head.size();) {
    size_t End = Head.find("\r\n", Start);
    const std::string_view Line = Head.substr(Start, End - Start);
    if (StartsWithText(Line, "Content-Length:"))
      BodyLength = std::strtoul(std::string(Line.substr(15)).c_str(), nullptr, 10);
    // The head ends in CR LF CR LF, so the final search finds the empty line at Start, and Start
    // lands exactly on Head.size(), ending the loop.
    Start = End + 2;
  }
  while (FBuffer.size() < HeadEnd + BodyLength)
    if (!Fill(Deadline))
      return std::nullopt;
  std::string Request = FBuffer.substr(0, HeadEnd + BodyLength);
  FBuffer.erase(0, HeadEnd + BodyLength);
  return Request;
}

bool TScriptedPeer::TConnection::Pause(std::chrono::milliseconds Time) {
  pollfd Stop = {FStopFd, POLLIN, 0};
  // True only when poll times out with the stop fd still unreadable.
  return ::poll(&Stop, 1, static_cast<int>(Time.count())) == 0;
}

bool TScriptedPeer::TConnection::WaitForClose(std::chrono::milliseconds Wait) {
  const auto Deadline = TClock::now() + Wait;
  for (;;) {
    if (WaitReady(FFd, POLLIN, FStopFd, Deadline) != 1)
      return false;
    char Chunk[4096];
    const ssize_t Got = ::recv(FFd, Chunk, sizeof Chunk, 0);
    // Data the client still sends is read and dropped. An orderly close or a real error both count
    // as closed.
    if (Got == 0 || (Got < 0 && errno != EINTR))
      return true;
  }
}

TScriptedPeer::TScriptedPeer(TScript Script)
    : FScript(std::move(Script)), FStop(::eventfd(0, EFD_CLOEXEC)) {
  if (!FStop)
    ThrowErrno("scripted peer eventfd");
  // Started last, after every member exists, since Serve uses FListener, FStop and FScript.
  FThread = std::thread([this] { Serve(); });
}

TScriptedPeer::~TScriptedPeer() {
  const uint64_t One = 1;
  // The eventfd stays readable once written, so every later WaitReady on the thread also returns
  // -1.
  [[maybe_unused]] const ssize_t Written = ::write(FStop.Get(), &One, sizeof One);
  FThread.join();
}

std::string TScriptedPeer::Url(std::string_view Path) const {
  return "http://127.0.0.1:" + std::to_string(Port()) + std::string(Path);
}

void TScriptedPeer::Serve() {
  for (;;) {
    // The wait ends when the peer goes.
    const int Ready =
        WaitReady(FListener.Fd(), POLLIN, FStop.Get(), TClock::now() + std::chrono::minutes(10));
    if (Ready < 0)
      return;
    // The ten-minute deadline only bounds one poll. On time-out the loop simply waits again.
    if (Ready == 0)
      continue;
    UniqueFd Client(::accept4(FListener.Fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!Client)
      continue;
    // Counted before the script runs, so Connections() already includes a client whose script is
    // still running.
    ++FConnections;
    // TConnection only borrows the descriptor. Client closes it when this iteration ends, after
    // the script returns or throws.
    TConnection Connection(Client.Get(), FStop.Get());
    try {
      FScript(Connection);
    } catch (...) {
      // A script that fails just drops its connection.
    }
  }
}

TStopPeer::TStopPeer(std::string Reply)
    : TScriptedPeer([Reply = std::move(Reply)](TConnection &Client) {
        // Called before any byte is read, so the stop is already requested while the client waits
        // for its reply.
        RequestStop();
        if (Reply.empty() || !Client.ReadRequest(std::chrono::seconds(5)) || !Client.Send(Reply))
          return;
        // Until the client has read the reply and closed.
        Client.WaitForClose(std::chrono::seconds(5));
      }) {}

TDigestChallenger::TDigestChallenger()
    : FPeer([this](TScriptedPeer::TConnection &Connection) {
        // Serves requests on the same connection until ReadRequest fails. The result of Send is
        // not checked; a closed client ends the loop at the next read.
        while (const std::optional<std::string> Request = Connection.ReadRequest()) {
          {
            // Heads() reads FHeads from the test's thread while this runs on the peer's thread.
            const std::lock_guard Lock(FMutex);
            FHeads.push_back(Request->substr(0, Request->find("\r\n\r\n")));
          }
          Connection.Send("HTTP/1.1 401 Unauthorized\r\n"
                          "WWW-Authenticate: Digest realm=\"test\", nonce=\"abc\", qop=\"auth\"\r\n"
                          "Content-Length: 0\r\n\r\n");
        }
      }) {}

std::vector<std::string> TDigestChallenger::Heads() const {
  const std::lock_guard Lock(FMutex);
  return FHeads;
}

TDelayed::TDelayed(std::chrono::milliseconds Delay, std::function<void()> Action)
    : FThread([Delay, Action = std::move(Action)] {
        // The thread starts in the initializer. The destructor's join waits until Delay has passed
        // and Action has returned.
        std::this_thread::sleep_for(Delay);
        Action();
      }) {}

TDelayed::~TDelayed() {
  FThread.join();
}

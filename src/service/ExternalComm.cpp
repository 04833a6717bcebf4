#include "service/ExternalComm.h"

#include "notify/Records.h"
#include "platform/ServiceControl.h"
#include "service/ServiceForm.h"
#include "settings/RegUnit.h"
#include "settings/Util.h"
#include "sources/IPUnit.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr size_t MaxLineLength = 16384;
// Clients that connect while one is served wait in the listen queue.
constexpr int ListenBacklog = 8;
// How long the server rests when it cannot take a client for want of
// descriptors or memory.
constexpr std::chrono::milliseconds AcceptRetryPause(100);
// The most of a request that one log line shows.
constexpr size_t MaxLoggedRequest = 256;

// The command of a request line: blanks and control characters cut from both
// ends, the letters a to z in capitals.
std::string CommandOf(const std::string &Line) {
  size_t First = 0, Last = Line.size();
  while (First < Last && static_cast<unsigned char>(Line[First]) <= ' ')
    ++First;
  while (Last > First && static_cast<unsigned char>(Line[Last - 1]) <= ' ')
    --Last;
  std::string Command = Line.substr(First, Last - First);
  for (char &C : Command)
    if (C >= 'a' && C <= 'z')
      C = static_cast<char>(C - 'a' + 'A');
  return Command;
}

// The watched entries of one whole copy of the current address list.
std::string SuccessReply() {
  const TSavedIPsSnapshot IPs = CurrentIPs();
  std::string Reply = "<IPs Status=\"Success\">";
  for (const TSavedIP &IP : *IPs)
    if (MonitorIt(IP.Index))
      Reply += "<IP><Description>" + XMLWellFormed(XMLEscape(IP.Description)) +
               "</Description><Address>" + XMLEscape(IPToStr(IP.Address)) + "</Address></IP>";
  return Reply + "</IPs>";
}

std::string FailureReply(const std::string &Command) {
  return "<IPs Status=\"Failure\">" + XMLWellFormed(XMLEscape("Bad command - (" + Command + ")")) +
         "</IPs>";
}

// A request text as a log line shows it: on one line and bounded.
std::string Logged(const std::string &Text) {
  return EscapeControls(Text, MaxLoggedRequest);
}

// Drops a client with a reset rather than an orderly close.
void ResetConnection(UniqueFd &Socket) {
  linger Abort{1, 0};
  setsockopt(Socket.Get(), SOL_SOCKET, SO_LINGER, &Abort, sizeof Abort);
  Socket.Reset();
}

std::runtime_error SocketError(const std::string &What, int32_t Port) {
  return std::runtime_error(fmt::format("{} on port {}: {}", What, Port, std::strerror(errno)));
}

} // namespace

TCommAnswer AnswerRequestLine(const std::string &Line) {
  TCommAnswer Answer;
  Answer.Request = {"\"ExternalComm\" request made: " + Logged(Line), EVENTLOG_INFORMATION_TYPE};
  const std::string Command = CommandOf(Line);
  if (Command == "GETIPS") {
    Answer.Reply = SuccessReply();
    Answer.Outcome = {"\"" + Command + "\" returned: " + Answer.Reply, DebugEventType};
  } else {
    Answer.Reply = FailureReply(Command);
    Answer.Outcome = {"Invalid \"ExternalComm\" request: " + Logged(Command),
                      EVENTLOG_WARNING_TYPE};
  }
  return Answer;
}

TCommClass::TCommClass(int32_t Port, const TCommLimits &Limits)
    : FPort(Port), FLimits(Limits), FLogLimiter(Limits.LogLines, Limits.LogInterval),
      FStop(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!FStop)
    throw std::runtime_error("cannot create the request server's stop descriptor");
  Start();
}

TCommClass::~TCommClass() {
  Stop();
  TThread::WaitFor();
}

void TCommClass::Stop() {
  Terminate();
  uint64_t One = 1;
  (void)!write(FStop.Get(), &One, sizeof One);
}

void TCommClass::Execute() {
  try {
    const UniqueFd Listener = Listen();
    while (!Terminated()) {
      UniqueFd Client = Accept(Listener.Get());
      if (Client)
        Serve(std::move(Client));
    }
  } catch (const std::exception &E) {
    // The errors that a stop causes are not logged.
    if (!Terminated() && ServiceModuleStatus() != SERVICE_STOP_PENDING) {
      Log(std::string("Error in \"ExternalComm\": ") + E.what(), EVENTLOG_ERROR_TYPE);
      Log("\"ExternalComm\" will no longer be available.", EVENTLOG_ERROR_TYPE);
    }
    Stop();
  }
  ReportLeftOut(true);
}

UniqueFd TCommClass::Listen() {
  if (FPort < 1 || FPort > 65535)
    throw std::runtime_error(fmt::format("Port {} is outside 1 to 65535.", FPort));
  UniqueFd Listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!Listener)
    throw SocketError("Could not create the listening socket", FPort);
  // Lets a restarted server bind while connections of the last one linger.
  int On = 1;
  if (setsockopt(Listener.Get(), SOL_SOCKET, SO_REUSEADDR, &On, sizeof On) != 0)
    throw SocketError("Could not set up the listening socket", FPort);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_ANY);
  Address.sin_port = htons(static_cast<uint16_t>(FPort));
  if (bind(Listener.Get(), reinterpret_cast<sockaddr *>(&Address), sizeof Address) != 0)
    throw SocketError("Could not bind socket", FPort);
  if (listen(Listener.Get(), ListenBacklog) != 0)
    throw SocketError("Could not listen", FPort);
  return Listener;
}

UniqueFd TCommClass::Accept(int Listener) {
  if (!WaitReady(Listener, POLLIN, std::nullopt))
    return {};
  UniqueFd Client(accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  // Out of descriptors or memory: the client stays queued; try again in a
  // while rather than at once. A client that gave up before it was taken
  // leaves nothing to do.
  if (!Client && (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM))
    PauseUnlessStopped(AcceptRetryPause);
  return Client;
}

void TCommClass::PauseUnlessStopped(std::chrono::milliseconds Pause) {
  pollfd Stop{FStop.Get(), POLLIN, 0};
  (void)poll(&Stop, 1, static_cast<int>(Pause.count()));
}

bool TCommClass::WaitReady(int Fd, short Events, std::optional<TClock::time_point> IdleEnd) {
  for (;;) {
    ReportLeftOut(false);
    // Wake for the end of the idle time and for a report that falls due.
    std::optional<TClock::time_point> Wake = IdleEnd;
    if (const auto Due = FLogLimiter.ReportDue(); Due && (!Wake || *Due < *Wake))
      Wake = Due;
    int Timeout = -1;
    if (Wake) {
      const TClock::time_point Now = TClock::now();
      if (IdleEnd && Now >= *IdleEnd)
        return false;
      Timeout = static_cast<int>(
          std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(*Wake - Now).count()));
    }
    pollfd Fds[2] = {{FStop.Get(), POLLIN, 0}, {Fd, Events, 0}};
    if (poll(Fds, 2, Timeout) < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    if (Fds[0].revents != 0)
      return false;
    if (Fds[1].revents != 0)
      return true;
  }
}

bool TCommClass::SendAll(int Client, const std::string &Data, TClock::time_point IdleEnd) {
  size_t Sent = 0;
  while (Sent < Data.size()) {
    ssize_t N = send(Client, Data.data() + Sent, Data.size() - Sent, MSG_NOSIGNAL);
    if (N > 0) {
      Sent += static_cast<size_t>(N);
    } else if (N < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!WaitReady(Client, POLLOUT, IdleEnd))
        return false;
    } else {
      return false;
    }
  }
  return true;
}

void TCommClass::Serve(UniqueFd Client) {
  std::string Pending;
  TClock::time_point IdleEnd = TClock::now() + FLimits.IdleLimit;
  bool Ended = false; // the client ended its side, and every whole line it sent is answered
  for (;;) {
    const size_t End = Pending.find('\n');
    if (End == std::string::npos) {
      // Room for the longest line and the CR that may end it.
      if (Pending.size() > MaxLineLength + 1 || !WaitReady(Client.Get(), POLLIN, IdleEnd))
        break;
      char Chunk[4096];
      const ssize_t N = recv(Client.Get(), Chunk, sizeof Chunk, 0);
      if (N > 0) {
        Pending.append(Chunk, static_cast<size_t>(N));
      } else if (N == 0) {
        Ended = true;
        break;
      } else if (errno != EAGAIN && errno != EINTR) {
        break; // the connection failed
      }
      continue;
    }
    std::string Line = Pending.substr(0, End);
    Pending.erase(0, End + 1);
    IdleEnd = TClock::now() + FLimits.IdleLimit;
    if (!Line.empty() && Line.back() == '\r')
      Line.pop_back();
    if (Line.size() > MaxLineLength || !Answer(Client.Get(), Line, IdleEnd))
      break;
  }
  // An orderly close: the replies still queued go out before the end of the
  // connection, and the server does not wait for them. Any other end (an
  // error, the idle limit, a stop) drops the client at once.
  if (Ended)
    Client.Reset();
  else
    ResetConnection(Client);
}

bool TCommClass::Answer(int Client, const std::string &Line, TClock::time_point IdleEnd) {
  const TCommAnswer Answer = AnswerRequestLine(Line);
  LogRequest(Answer.Request);
  if (!SendAll(Client, Answer.Reply + "\r\n", IdleEnd))
    return false;
  LogRequest(Answer.Outcome);
  return true;
}

void TCommClass::LogRequest(const TCommLogLine &Line) {
  ReportLeftOut(false);
  // A line that no log takes at the current thresholds costs nothing.
  if (LogReaches(Line.EventType) && FLogLimiter.Admit(TClock::now()))
    Log(Line.Text, Line.EventType);
}

void TCommClass::ReportLeftOut(bool Final) {
  const size_t LeftOut = FLogLimiter.TakeLeftOut(TClock::now(), Final);
  if (LeftOut > 0)
    Log(fmt::format(
            "\"ExternalComm\" left out {} log lines about requests (at most {} in {} "
            "seconds are logged).",
            LeftOut, FLogLimiter.Limit(),
            std::chrono::duration_cast<std::chrono::seconds>(FLogLimiter.Interval()).count()),
        EVENTLOG_WARNING_TYPE);
}

void TCommClass::Log(const std::string &Msg, uint32_t EventType) {
  FLogText = Msg;
  FLogLevel = EventType;
  Synchronize([this] { DoLog(); });
}

void TCommClass::DoLog() {
  LogIt(FLogText, FLogLevel, 0);
}

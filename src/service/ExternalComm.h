// TCommClass, the request server "ExternalComm": a TCP line server on all
// local addresses that serves one client at a time. Each request line (LF
// ended, a CR before it dropped, at most 16384 characters) is trimmed and
// upper-cased; "GETIPS" is answered with the watched entries of the current
// address list as one line of XML, anything else with a failure reply, each
// ended by CR LF.
//
// It binds its port once and listens on that one socket for its whole life,
// so that no other process can take the port between two clients. Clients
// that connect while one is served wait in the listen queue (8 of them; the
// kernel holds back further ones) and are served in turn, in the order they
// came.
//
// A client that ends its side of the connection gets the replies to all the
// whole lines it sent, then an orderly close. A client that sends no line end
// for a while (30 s) is dropped, so that a silent client cannot hold the
// server for ever; that drop, a stop and any error end the connection with a
// reset, without waiting for a client that does not read.
//
// Every line it logs goes through the main thread; the lines of the requests
// that reach a log are bounded in number (120 a minute), and one line then
// says how many were left out. A line that no log takes at the current
// thresholds (the debug line of each reply, by default) does not count.
//
// The monitor thread makes it when ControllerPortNum is not 0 and ends it
// with Stop and WaitFor. When the port cannot be bound or listened on, two
// error lines say so and the server ends.
#pragma once

#include "platform/Thread.h"
#include "platform/UniqueFd.h"
#include "service/LogLimiter.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// One line for the log: its text and event type.
struct TCommLogLine {
  std::string Text;
  uint32_t EventType = 0;
};

struct TCommAnswer {
  std::string Reply;    // Reply without CR LF
  TCommLogLine Request; // the request as received, logged before the reply goes out
  TCommLogLine Outcome; // logged after it
};

// The answer to one request line (its LF and the CR before it removed): the
// reply, always one line of well-formed XML, and the lines to log, in which
// the request is cut to a bounded length with its control characters
// escaped. Reads the current address list and the watched addresses and
// nothing else.
TCommAnswer AnswerRequestLine(const std::string &Line);

// The bounds of the request server.
struct TCommLimits {
  // A client is dropped when this long has passed since its last line end
  // (or since it connected), whether it sent nothing, part of a line, or
  // does not take its reply.
  std::chrono::milliseconds IdleLimit = std::chrono::seconds(30);
  // At most LogLines lines about requests are logged in each LogInterval:
  // enough for a client that asks once a second, at any log level.
  std::size_t LogLines = 120;
  std::chrono::milliseconds LogInterval = std::chrono::minutes(1);
};

class TCommClass final : public TThread {
public:
  // Serves on Port from now on.
  explicit TCommClass(int32_t Port, const TCommLimits &Limits = {});
  // Stops a running server and waits for it.
  ~TCommClass() override;

  // Ends the server from any state: waiting for a client, serving one (the
  // client is dropped), or between two passes; the listening socket is
  // closed when the thread ends. Any thread; returns at once (WaitFor waits
  // for the end).
  void Stop();

protected:
  void Execute() override;

private:
  // The listening socket on FPort. Raises std::runtime_error when it cannot
  // be bound or listened on.
  UniqueFd Listen();
  // Waits for the next client on Listener and takes it. None when Stop came
  // first or the client could not be taken.
  UniqueFd Accept(int Listener);
  // Waits Pause, or less when Stop comes.
  void PauseUnlessStopped(std::chrono::milliseconds Pause);
  using TClock = TLogLimiter::TClock;
  // Answers the client's requests until it ends its side (then closes in
  // order), fails or stays idle too long (then drops it with a reset).
  void Serve(UniqueFd Client);
  // Answers one request line. False when the reply could not be sent.
  bool Answer(int Client, const std::string &Line, TClock::time_point IdleEnd);
  // Waits until Fd is ready for Events: False when Stop is called first, or
  // IdleEnd (if given) passes. Reports the log lines left out meanwhile.
  bool WaitReady(int Fd, short Events, std::optional<TClock::time_point> IdleEnd);
  // Sends all of Data. False when the client failed, IdleEnd passed or Stop
  // came.
  bool SendAll(int Client, const std::string &Data, TClock::time_point IdleEnd);

  // Logs a line about a request, unless too many were logged lately.
  void LogRequest(const TCommLogLine &Line);
  // Logs how many lines about requests were left out, once that is due (all
  // of them with Final).
  void ReportLeftOut(bool Final);
  void Log(const std::string &Msg, uint32_t EventType);
  void DoLog();

  int32_t FPort;
  TCommLimits FLimits;
  TLogLimiter FLogLimiter;
  UniqueFd FStop; // eventfd, set by Stop and never cleared
  uint32_t FLogLevel = 0;
  std::string FLogText;
};

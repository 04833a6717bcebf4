// TCommClass, the request server "ExternalComm": a TCP line server on all
// local addresses that serves one client at a time. Each request line (LF
// ended, a CR before it dropped, at most 16384 characters) is trimmed and
// upper-cased; "GETIPS" is answered with the watched entries of the current
// address list as one line of XML, anything else with a failure reply, each
// ended by CR LF. Every line it logs goes through the main thread.
//
// The monitor thread makes it when ControllerPortNum is not 0 and ends it
// with Stop and WaitFor.
#pragma once

#include "platform/Thread.h"
#include "platform/UniqueFd.h"

#include <cstdint>
#include <string>
#include <vector>

// One line for the log: its text and event type.
struct TCommLogLine {
  std::string Text;
  uint32_t EventType;
};

struct TCommAnswer {
  std::string Reply; // Reply without CR LF
  // The request as received first (logged before the reply goes out), then
  // the outcome (logged after it).
  std::vector<TCommLogLine> LogLines;
};

// The answer to one request line (its LF and the CR before it removed): the
// reply, always one line of well-formed XML, and the lines to log, in which
// the request is cut to a bounded length with its control characters
// escaped. Reads the current address list and the watched addresses and
// nothing else.
TCommAnswer AnswerRequestLine(const std::string &Line);

class TCommClass final : public TThread {
public:
  // Serves on Port from now on.
  explicit TCommClass(int32_t Port);
  // Stops a running server and waits for it.
  ~TCommClass() override;

  // Ends the server from any state: waiting for a client (the listening
  // socket is closed), serving one (the client is dropped), or between two
  // passes. Any thread; returns at once (WaitFor waits for the end).
  void Stop();

protected:
  void Execute() override;

private:
  // Binds the listening socket, waits for one client and closes the
  // listening socket again. No client when Stop came first. Raises
  // std::runtime_error when the socket cannot be bound or listened on.
  UniqueFd Accept();
  // Answers the client's requests until it goes or fails, then drops it.
  void Serve(UniqueFd Client);
  // Answers one request line. False when the reply could not be sent.
  bool Answer(int Client, const std::string &Line);
  // Waits until Fd is ready for Events or Stop is called. False on Stop.
  bool WaitReady(int Fd, short Events);
  // Sends all of Data. False when the client failed or Stop came.
  bool SendAll(int Client, const std::string &Data);

  void Log(const std::string &Msg, uint32_t EventType);
  void DoLog();

  int32_t FPort;
  UniqueFd FStop; // eventfd, set by Stop and never cleared
  uint32_t FLogLevel = 0;
  std::string FLogText;
};

// Servers that misbehave as no real one does (endless or trickled replies,
// silence, control characters), played by a thread of the test on
// loopback, and a guard that clears the process-wide stop request.
#pragma once

#include "platform/UniqueFd.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// A loopback listener on a free port. Backlog is the listen() backlog; with
// 0 and the queue filled (FillBacklog), a further connect waits unanswered.
class TRawListener {
public:
  explicit TRawListener(int Backlog = 4);
  int Fd() const { return FFd.Get(); }
  int Port() const { return FPort; }
  // Connects clients that nobody accepts until the listener's queue is full:
  // the next connect then gets no answer. Returns the clients (to keep open).
  std::vector<UniqueFd> FillBacklog() const;
  // Whether a client is waiting to be accepted.
  bool HasClient() const;

private:
  UniqueFd FFd;
  int FPort = 0;
};

// A server that serves its first client with Serve on a thread of its own
// and then closes the connection; the destructor ends every wait of the
// thread and joins it.
class THostileServer {
public:
  using TServe = std::function<void(THostileServer &Server, int Client)>;
  explicit THostileServer(TServe Serve);
  ~THostileServer();
  THostileServer(const THostileServer &) = delete;
  THostileServer &operator=(const THostileServer &) = delete;

  int Port() const { return FListener.Port(); }

  // For Serve. Each returns false when the client is gone, 10 s passed or
  // the test ends.
  bool Send(int Client, std::string_view Text);
  // Reads one line from the client (up to its LF).
  bool ReadLine(int Client, std::string &Line);
  // Waits Milliseconds; false when the test ends first.
  bool Pause(int Milliseconds);
  // Waits until the client closes the connection.
  void WaitForClose(int Client);

private:
  // Polls Fd for Events, with the end of the test beside it.
  bool WaitFor(int Fd, short Events, int Milliseconds);

  TRawListener FListener;
  UniqueFd FEndRead, FEndWrite;
  std::thread FThread;
};

// Clears the stop request when the test starts and when it ends, so that no
// test sees another's stop.
struct TStopRequestGuard {
  TStopRequestGuard();
  ~TStopRequestGuard();
};

// Seconds since Start.
inline double SecondsSince(std::chrono::steady_clock::time_point Start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

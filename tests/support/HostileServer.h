// Servers that misbehave as no real one does (endless or trickled replies,
// silence, control characters), played by a thread of the test on
// loopback.
#pragma once

#include "platform/UniqueFd.h"
#include "support/RawListener.h"
#include "support/StopHelpers.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

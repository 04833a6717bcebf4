// TStopPeer: a loopback TCP peer that stops the program under test. At its
// first connection it asks for the stop (RequestStop()), as a stop that comes
// while an action or a lookup talks to its peer; then it reads the request up
// to its blank line and sends Reply (with no Reply it closes at once). No
// real server plays this part: it is a thread of the test, joined when the
// object goes.
#pragma once

#include "platform/UniqueFd.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

class TStopPeer {
public:
  // Listens on 127.0.0.1 at a free port; raises std::runtime_error when it
  // cannot.
  explicit TStopPeer(std::string Reply = {});
  ~TStopPeer();
  TStopPeer(const TStopPeer &) = delete;
  TStopPeer &operator=(const TStopPeer &) = delete;

  uint16_t Port() const { return FPort; }
  // "http://127.0.0.1:<port>" + Path.
  std::string Url(const std::string &Path) const;
  // Whether a client came (and the stop was asked for).
  bool Stopped() const { return FStopped; }

private:
  void Serve();

  std::string FReply;
  UniqueFd FListener;
  uint16_t FPort = 0;
  std::atomic<bool> FStopped{false};
  std::atomic<bool> FQuit{false};
  std::thread FThread;
};

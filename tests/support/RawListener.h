// TRawListener: a listening TCP socket on a free port of 127.0.0.1 that no
// one serves unless the test accepts from it itself. The kernel completes a
// client's connect and queues the connection: the peer of a client that
// sends its request and never hears back, or, with the queue full, one
// whose connect is never answered. TScriptedPeer serves from one.
#pragma once

#include "platform/UniqueFd.h"

#include <cstdint>
#include <vector>

class TRawListener {
public:
  // Backlog is the listen() backlog; with 0 and the queue filled
  // (FillBacklog), a further connect waits unanswered. Raises
  // std::system_error when the socket cannot be set up.
  explicit TRawListener(int Backlog = 4);
  int Fd() const { return FFd.Get(); }
  uint16_t Port() const { return FPort; }
  // Connects clients that nobody accepts until the listener's queue is full:
  // the next connect then gets no answer. Returns the clients (to keep open).
  std::vector<UniqueFd> FillBacklog() const;
  // Whether a client is waiting to be accepted.
  bool HasClient() const;

private:
  UniqueFd FFd;
  uint16_t FPort = 0;
};

// A local syslog socket for the tests: a Unix datagram socket bound in a
// private temporary folder. Point BRV_EVENTLOG_SOCKET at Path() and read what
// arrives.
#pragma once

#include "platform/UniqueFd.h"
#include "support/TempDir.h"

#include <optional>
#include <string>

class TSyslogReceiver {
public:
  TSyslogReceiver(); // binds; fails the test through an exception when it cannot
  ~TSyslogReceiver();
  TSyslogReceiver(const TSyslogReceiver &) = delete;
  TSyslogReceiver &operator=(const TSyslogReceiver &) = delete;

  const std::string &Path() const { return FPath; }
  const std::string &Folder() const { return FFolder.Path(); }

  // The next datagram, waiting up to a generous bound; none when nothing came.
  std::optional<std::string> Receive();
  // A datagram already queued, without waiting.
  std::optional<std::string> Poll();

  // Fills the socket's queue from a socket of its own until it takes no
  // more, without waiting; how many datagrams that took (each "filler").
  int Fill();

  // Unbinds: the socket file stays but nobody listens (sends are refused).
  void Close();

private:
  std::optional<std::string> Read(int TimeoutMs);

  TTempDir FFolder;
  std::string FPath;
  UniqueFd FSocket;
};

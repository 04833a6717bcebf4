// A real POP3 server for the tests: dovecot in the foreground
// (dovecot -F -c <conf>) from tests/peers/dovecot-pop3.conf.in, on a free
// loopback port, with one user in a passwd file and its mail folders, all
// in a temporary folder of its own. What the clients did shows in its log.
#pragma once

#include "support/PeerProcess.h"

#include <string>

class TDovecotPop3 {
public:
  explicit TDovecotPop3(const std::string &User = "alice", const std::string &Password = "secret");

  int Port() const { return FPort; }
  std::string Log() const;
  // Waits, a bounded while, until the log holds a line with Text (dovecot
  // writes its log lines through a log process of its own, a little after
  // the client has its reply).
  bool WaitForLog(const std::string &Text) const;

private:
  TPeerFolder FFolder{"brv-pop3"};
  TPeerProcess FProcess;
  int FPort = 0;
};

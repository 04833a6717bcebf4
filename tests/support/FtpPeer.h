// The FTP peer (tests/peers/ftp_server.py): a real pyftpdlib server on
// loopback, passive and active transfers, one user whose home is a
// temporary folder; its subfolder "readonly" refuses uploads. It can be
// told to drop the connection after a CWD into one folder, never to answer
// QUIT, or to send a message in its greeting, login and CWD replies.
#pragma once

#include "support/PeerProcess.h"

#include <filesystem>
#include <string>
#include <vector>

struct TFtpPeerOptions {
  std::string User = "alice";
  std::string Password = "secret";
  // The connection is closed after the reply to a CWD into this folder.
  std::string DropAfterCwd{};
  bool SilentQuit = false;
  // Lines that the greeting, the login reply and every CWD reply carry
  // between their first and last line, as they are: no code, as RFC 959
  // allows and ProFTPD sends its messages. More than 75 characters in all.
  std::vector<std::string> Message{};
};

class TFtpPeer {
public:
  struct TCommand {
    std::string Verb;
    std::string Argument; // exactly as sent, blanks included
  };

  explicit TFtpPeer(const TFtpPeerOptions &Options = {});

  int Port() const { return FPort; }
  // The user's home folder on this machine.
  std::filesystem::path Home() const { return FFolder / "home"; }
  // Every command line that the server received, in order.
  std::vector<TCommand> Commands() const;
  std::vector<std::string> Verbs() const;

private:
  TPeerFolder FFolder{"brv-ftp"};
  TPeerProcess FProcess;
  int FPort = 0;
};

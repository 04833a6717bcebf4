// The FTP peer (tests/peers/ftp_server.py): a real pyftpdlib server on
// loopback, passive and active transfers, one user whose home is a
// temporary folder; its subfolder "readonly" refuses uploads. It can be
// told to drop the connection after a CWD into one folder, or never to
// answer QUIT.
#pragma once

#include "support/PeerProcess.h"

#include <filesystem>
#include <string>
#include <vector>

class TFtpPeer {
public:
  struct TCommand {
    std::string Verb;
    std::string Argument; // exactly as sent, blanks included
  };

  explicit TFtpPeer(const std::string &User = "alice", const std::string &Password = "secret",
                    const std::string &DropAfterCwd = "", bool SilentQuit = false);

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

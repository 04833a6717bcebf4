/*
 * Starts the Python FTP server with command-line flags built from the options, waits until it
 * writes its listening port into a file in its own folder, and later reads back what it received
 * from a commands log there. Verbs is only Commands reduced to each command's verb, in the same
 * order.
 */
#include "support/FtpPeer.h"

#include <stdexcept>

TFtpPeer::TFtpPeer(const TFtpPeerOptions &Options) {
  std::vector<std::string> Argv = {"/usr/bin/python3",
                                   (PeersDir() / "ftp_server.py").string(),
                                   "--dir",
                                   FFolder.Path().string(),
                                   "--user",
                                   Options.User,
                                   "--password",
                                   Options.Password};
  // An empty DropAfterCwd leaves the flag out, so the server never drops a connection.
  if (!Options.DropAfterCwd.empty()) {
    Argv.push_back("--drop-after-cwd");
    Argv.push_back(Options.DropAfterCwd);
  }
  if (Options.SilentQuit)
    Argv.push_back("--silent-quit");
  // Each message line becomes its own "--message" pair, in order.
  for (const std::string &Line : Options.Message) {
    Argv.push_back("--message");
    Argv.push_back(Line);
  }
  FProcess = TPeerProcess(Argv, FFolder / "peer.log");
  // The server writes "port" once it listens; an empty result counts as a failed start.
  std::string Port = WaitForFile(FFolder / "port", FProcess);
  if (Port.empty())
    throw std::runtime_error("FTP peer did not start: " + ReadWholeFile(FFolder / "peer.log"));
  FPort = std::stoi(Port);
}

std::vector<TFtpPeer::TCommand> TFtpPeer::Commands() const {
  std::vector<TCommand> Result;
  // Each log line holds the verb and, after a tab, the argument in Base64, so blanks survive; a
  // line with no tab gives an empty argument.
  for (const std::string &Line : SplitLines(ReadWholeFile(FFolder / "commands.log"))) {
    std::vector<std::string> Fields = SplitFields(Line, '\t');
    Result.push_back({Fields.at(0), Fields.size() > 1 ? DecodeBase64(Fields[1]) : ""});
  }
  return Result;
}

std::vector<std::string> TFtpPeer::Verbs() const {
  std::vector<std::string> Result;
  for (const TCommand &Command : Commands())
    Result.push_back(Command.Verb);
  return Result;
}

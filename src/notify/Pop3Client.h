// TPop3Client: the POP3 login that some mail servers want before they take
// mail from the same client. Connect reads the greeting and logs in with
// USER and PASS (never APOP or AUTH); Disconnect sends QUIT. No mail is
// listed, read or deleted. Every failure raises ETransportError; a refusal
// carries the server's reply line, its control characters escaped.
#pragma once

#include "notify/LineConnection.h"

#include <string>

class TPop3Client {
public:
  TPop3Client() = default;
  TPop3Client(TPop3Client &&) noexcept = default;
  TPop3Client &operator=(TPop3Client &&) noexcept = default;

  void SetHost(std::string Value) { FHost = std::move(Value); }
  void SetPort(int Value) { FPort = Value; }
  void SetUserName(std::string Value) { FUserName = std::move(Value); }
  void SetPassword(std::string Value) { FPassword = std::move(Value); }
  void SetLimits(const TTransferLimits &Value) { FLimits = Value; }

  // Connects, reads the greeting, USER, PASS. A connection still open is
  // dropped first; a failed login closes the connection.
  void Connect();
  bool Connected() const { return FConnection.IsOpen(); }
  // Sends QUIT and closes the connection, which is closed even when QUIT
  // fails (that then raises). Nothing happens when not connected.
  void Disconnect();

private:
  // Sends Line (unless empty) and raises unless the reply is "+OK".
  void Expect(const std::string &Line);

  std::string FHost;
  int FPort = 110;
  std::string FUserName;
  std::string FPassword;
  TTransferLimits FLimits;
  TLineConnection FConnection;
};

// TMailClient: the SMTP client of the mail notification. Each step of the
// conversation is a call of its own, so that a caller can tell which one
// failed: Connect (greeting, EHLO or HELO), Send (AUTH LOGIN when wanted and
// offered, the envelope, DATA with the message), Disconnect (QUIT).
// Every failure raises ETransportError; a refusal carries the server's
// reply line, its control characters escaped. A reply whose lines carry
// different codes is a failure too, named by its first line.
#pragma once

#include "notify/LineConnection.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

class TMailClient {
public:
  TMailClient() = default;
  TMailClient(TMailClient &&) noexcept = default;
  TMailClient &operator=(TMailClient &&) noexcept = default;

  void SetHost(std::string Value) { FHost = std::move(Value); }
  void SetPort(int Value) { FPort = Value; }
  // AUTH LOGIN with the user name and password before the envelope, when on
  // and the server's EHLO reply offers LOGIN; otherwise no AUTH command.
  void SetLoginAuthentication(bool Value) { FLoginAuthentication = Value; }
  void SetUserName(std::string Value) { FUserName = std::move(Value); }
  void SetPassword(std::string Value) { FPassword = std::move(Value); }
  // The name given with EHLO and HELO; empty: this machine's host name.
  void SetHeloName(std::string Value) { FHeloName = std::move(Value); }
  void SetLimits(const TTransferLimits &Value) { FLimits = Value; }
  // How long Disconnect waits for the answer to QUIT.
  void SetQuitWait(std::chrono::milliseconds Value) { FQuitWait = Value; }

  // Connects, reads the greeting and says EHLO, or HELO when EHLO is
  // refused. A connection still open is dropped first.
  void Connect();
  bool Connected() const { return FConnection.IsOpen(); }
  // Whether the last EHLO reply offered AUTH LOGIN.
  bool LoginOffered() const { return FLoginOffered; }
  // The mechanisms that the last EHLO reply offered for AUTH, upper case,
  // as the server named them (its text; ShownReply before it is shown).
  const std::vector<std::string> &AuthMechanisms() const { return FAuthMechanisms; }
  // Whether the last EHLO reply offered STARTTLS (which this client never
  // sends).
  bool StartTlsOffered() const { return FStartTlsOffered; }

  // One mail: AUTH LOGIN when set on and offered (once per connection),
  // MAIL FROM:<From>, RCPT TO:<address> for each recipient in order, then
  // DATA with Message (header and body; line ends are sent as CR LF and
  // lines that start with a dot are doubled). A refusal of any command
  // raises, a refused recipient included; with no recipient the DATA
  // command is still sent and the server's refusal raises.
  void Send(const std::string &From, const std::vector<std::string> &Recipients,
            const std::string &Message);

  // Sends QUIT, waits for its answer at most the quit wait, and closes the
  // connection. It is closed even when QUIT fails, which then raises.
  // Nothing happens when not connected.
  void Disconnect();

private:
  // Reads one reply (all its lines) within Limit (none: the read limit);
  // its code, and its last line in Last as an error message shows it
  // (ShownReply). Raises when the lines carry different codes.
  int ReadReply(std::string &Last, std::vector<std::string> *Lines = nullptr,
                std::optional<std::chrono::milliseconds> Limit = std::nullopt);
  // Sends Line and raises unless the reply code is one of Expected.
  std::string Command(const std::string &Line, std::initializer_list<int> Expected);
  void Authenticate();

  std::string FHost;
  int FPort = 25;
  bool FLoginAuthentication = false;
  std::string FUserName;
  std::string FPassword;
  std::string FHeloName;
  TTransferLimits FLimits;
  std::chrono::milliseconds FQuitWait{5000};

  TLineConnection FConnection;
  bool FLoginOffered = false;
  std::vector<std::string> FAuthMechanisms;
  bool FStartTlsOffered = false;
  bool FAuthenticated = false;
};

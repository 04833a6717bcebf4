// TMailClient: the SMTP client of the mail notification. Each step of the
// conversation is a call of its own, so that a caller can tell which one
// failed: Connect (greeting, EHLO or HELO), Send (AUTH LOGIN when wanted and
// offered, the envelope, DATA with the message), Disconnect (QUIT).
// Every failure raises ETransportError; a refusal carries the server's whole
// reply (ShownReply), a refused recipient followed by its command, as in
// "550 Unknown user (RCPT TO:<nosuch@example.net>)". A reply whose lines
// carry different codes is a failure too, named by the whole reply. A
// session that a refusal ended still ends with QUIT (RFC 5321).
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
  // refused. A connection still open is dropped first. A refusal ends the
  // session as Disconnect does, and then raises.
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
  // command is still sent and the server's refusal raises. The connection
  // stays open for Disconnect.
  void Send(const std::string &From, const std::vector<std::string> &Recipients,
            const std::string &Message);

  // Sends QUIT, waits for its answer at most the quit wait (a stop cuts it
  // short), and closes the connection. It is closed even when QUIT fails,
  // which then raises. A dialogue out of step (a reply that did not come,
  // did not end or was not one) is closed without QUIT. Nothing happens when
  // not connected.
  void Disconnect();
  // Disconnect, whose failure then matters no more: closed all the same.
  void EndSession() noexcept;

private:
  // Reads one reply (all its lines) within Limit (none: the read limit);
  // its code, and the whole reply in Shown as an error message shows it
  // (ShownReply). Raises when the lines carry different codes.
  int ReadReply(std::string &Shown, std::vector<std::string> *Lines = nullptr,
                std::optional<std::chrono::milliseconds> Limit = std::nullopt);
  // Sends a command line; the dialogue is out of step until its reply is
  // read.
  void WriteLine(const std::string &Line);
  // Sends Line and raises unless the reply code is one of Expected, with the
  // reply, followed by Line in brackets when NameCommand.
  std::string Command(const std::string &Line, std::initializer_list<int> Expected,
                      bool NameCommand = false);
  void Authenticate();
  void Close();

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
  // Every command sent has had its whole reply, and the server keeps the
  // session open: a QUIT gets its own answer.
  bool FInStep = false;
};

// TUdpClient: the service module's UDP client (IdUDPClient1).
//
// Sends datagrams to Host:Port and receives the replies on the same socket,
// from any sender. The socket is opened on first use, bound to a free port,
// and stays open (replies that came late wait in it) until Close.
#pragma once

#include "platform/UniqueFd.h"

#include <cstdint>
#include <stdexcept>
#include <string>

// A failed socket operation or a host that cannot be found. Code is the
// errno value (0 for a failed name look-up).
class EUdpError : public std::runtime_error {
public:
  EUdpError(const std::string &Message, int Code) : std::runtime_error(Message), FCode(Code) {}
  int Code() const { return FCode; }

private:
  int FCode;
};

class TUdpClient {
public:
  TUdpClient() = default;
  TUdpClient(const TUdpClient &) = delete;
  TUdpClient &operator=(const TUdpClient &) = delete;
  ~TUdpClient();

  const std::string &Host() const { return FHost; }
  void SetHost(std::string Value) { FHost = std::move(Value); }
  uint16_t Port() const { return FPort; }
  void SetPort(uint16_t Value) { FPort = Value; }
  // Sending to a broadcast address (255.255.255.255) needs this on.
  bool BroadcastEnabled() const { return FBroadcastEnabled; }
  void SetBroadcastEnabled(bool Value) { FBroadcastEnabled = Value; }

  // Sends Data as one datagram to Host:Port.
  void Send(const std::string &Data);
  // The first datagram that arrives within TimeoutMs milliseconds (a
  // negative value waits without limit), or an empty text after the time.
  // A stop of the program (StopRequested()) ends the wait with EUdpError
  // (StoppedText, ECANCELED).
  std::string ReceiveString(int TimeoutMs);

  // Closes the socket; the next use opens a fresh one.
  void Close();
  bool Active() const { return static_cast<bool>(FSocket); }
  // The local port the socket is bound to; 0 while closed.
  uint16_t LocalPort() const;

private:
  void Open();

  std::string FHost;
  uint16_t FPort = 0;
  bool FBroadcastEnabled = false;
  UniqueFd FSocket; // closed by Close and the destructor
};

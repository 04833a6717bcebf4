// The groundwork of the notification clients: the error that a failed
// conversation step raises, the server address check, a local file as the
// body of an upload, and a line-oriented connection for the SMTP and POP3
// dialogues.
//
// libcurl makes the connection (name lookup, connect limit, no proxy) and
// hands it over as a raw byte stream (connect-only mode); the dialogue on it
// is ours, so that each step of it can be run and reported on its own.
#pragma once

#include "platform/UniqueFd.h"
#include "sources/HttpTransfer.h"

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A conversation step that failed: no connection, a time-out, a closed
// connection, a stop, or the server's refusal (then the message is its reply
// line as ShownReply shows it).
class ETransportError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The most that one reply of a mail server may hold, far above what any real
// server sends (a reply line of at most 512 bytes, an EHLO reply of a dozen
// lines): a broken or hostile server cannot make the program's memory grow
// without end.
constexpr size_t MaxReplyLines = 500;
constexpr size_t MaxReplyBytes = 64 * 1024;
// The most of a server's line that an error message shows.
constexpr size_t MaxShownReply = 1024;

// A line of the server as an error message and the log show it: control
// characters escaped (EscapeControls), what follows a NUL kept, at most
// MaxShownReply bytes.
std::string ShownReply(std::string_view Line);
// A reply of several lines as ShownReply shows one: its lines in order,
// joined by blanks, at most MaxShownReply bytes in all.
std::string ShownReply(const std::vector<std::string> &Lines);

// Whether Line begins with a reply code of SMTP or FTP: three digits.
bool HasReplyCode(std::string_view Line);

// Raises ETransportError unless Port is 1..65535.
void CheckPort(int Port);

// "scheme://host:port" + Path for a host name or address as a user writes
// it (an IPv6 address without brackets is accepted). Path must already be
// URL-encoded and start with "/". Raises ETransportError for a host that
// is no host name or address, or a port out of range.
std::string ServerUrl(const std::string &Scheme, const std::string &Host, int Port,
                      const std::string &Path = "/");

// Every byte but the unreserved ones (letters, digits, "-._~") as %XX.
std::string PercentEncode(std::string_view Text);

// Raises ETransportError naming What when Text holds a CR or LF, which
// would end a command line early and start another one.
void CheckSingleLine(std::string_view Text, const char *What);

// A local file as the body of an upload, opened and sized at once. Raises
// ETransportError naming the file when it cannot be opened or sized.
class TUploadFile {
public:
  explicit TUploadFile(const std::string &LocalFile);
  TUploadFile(const TUploadFile &) = delete;
  TUploadFile &operator=(const TUploadFile &) = delete;

  // Sets the upload size and the callbacks that read the file (and rewind
  // it when libcurl sends it again) on Easy, which must not run a transfer
  // after this object is gone.
  void Attach(CURL *Easy);
  // Takes this object off Easy again.
  static void Detach(CURL *Easy);

private:
  static size_t OnRead(char *Buffer, size_t Size, size_t Count, void *UserData);
  static int OnSeek(void *UserData, curl_off_t Offset, int Origin);

  UniqueFd FFile;
  curl_off_t FSize = 0;
};

// Every wait on the connection (the connect, a reply, sending) ends at once
// when a stop is asked for (StopRequest.h), with the error StoppedText.
class TLineConnection {
public:
  TLineConnection() = default;
  TLineConnection(TLineConnection &&) noexcept = default;
  TLineConnection &operator=(TLineConnection &&) noexcept = default;
  TLineConnection(const TLineConnection &) = delete;
  TLineConnection &operator=(const TLineConnection &) = delete;

  // Connects to Host:Port within Limits.Connect; an open connection is
  // closed first. Nothing is tried while a stop is asked for. A whole reply
  // then must arrive within Limits.Read.
  void Open(const std::string &Host, int Port, const TTransferLimits &Limits);
  bool IsOpen() const { return static_cast<bool>(FEasy); }
  void Close();

  // Sends Bytes as they are, all of them within the read limit.
  void Write(std::string_view Bytes);
  // Sends Line followed by CR LF; Line may not hold CR or LF.
  void WriteLine(std::string_view Line);
  // One reply of the server: its lines up to and including the first for
  // which IsLast is true, each without its line end (CR LF or LF). IsLast
  // may raise to refuse a line. Raises ETransportError when the whole reply
  // has not arrived within the read limit (counted from this call), when it
  // grows past MaxReplyLines lines or MaxReplyBytes bytes or a line past
  // MaxReplyLineLength, when the server closes the connection, or when a
  // stop is asked for.
  std::vector<std::string> ReadReply(const std::function<bool(const std::string &)> &IsLast);
  // The same within Limit in place of the read limit: for a reply that is
  // worth only a short wait.
  std::vector<std::string> ReadReply(const std::function<bool(const std::string &)> &IsLast,
                                     std::chrono::milliseconds Limit);

private:
  // Waits until the socket is ready for Events, at most TimeoutMs; raises
  // TimeoutText when it is not, StoppedText at a stop.
  void WaitFor(short Events, long TimeoutMs, const std::string &TimeoutText);

  TCurlEasy FEasy;
  curl_socket_t FSocket = CURL_SOCKET_BAD;
  TTransferLimits FLimits;
  std::string FBuffer;
};

/*
 * Holds the shared groundwork of the notification clients: reply text for errors, port and URL
 * checks, a file as a libcurl upload body, and TLineConnection. TLineConnection has libcurl open a
 * bare TCP connection in connect-only mode, then runs the line dialogue itself with curl_easy_send
 * and curl_easy_recv. Open must succeed before Write or ReadReply can be used. After that, both
 * share the socket, the limits kept from Open, and FBuffer, which carries bytes read past one
 * reply into the next ReadReply. Each poll here also watches the stop-request descriptor, so a
 * stop ends the wait at once.
 */
#include "notify/LineConnection.h"

#include "platform/AsciiText.h"
#include "platform/StopRequest.h"
#include "sources/TransferRun.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// duration_cast truncates, so less than one millisecond left counts as 0, which the callers treat
// as time up.
long MillisecondsLeft(Clock::time_point Deadline) {
  auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now());
  return Left.count() > 0 ? static_cast<long>(Left.count()) : 0;
}

// A limit as the error that it ends a wait with shows it: "60 s", "0.5 s".
std::string Seconds(std::chrono::milliseconds Limit) {
  // {:g} drops trailing zeros: 60000 ms gives "60 s" and 500 ms gives "0.5 s".
  return fmt::format("{:g} s", std::chrono::duration<double>(Limit).count());
}

void ThrowIfStopped() {
  if (StopRequested())
    throw ETransportError(StoppedText);
}

} // namespace

std::string ShownReply(std::string_view Line) {
  return EscapeControls(Line, MaxShownReply);
}

// The limit of MaxShownReply bytes applies to the joined text, not to each line.
std::string ShownReply(const std::vector<std::string> &Lines) {
  std::string Joined;
  for (size_t I = 0; I < Lines.size(); ++I) {
    if (I > 0)
      Joined += ' ';
    Joined += Lines[I];
  }
  return ShownReply(Joined);
}

// The casts keep bytes above 0x7F from reaching isdigit as negative values.
bool HasReplyCode(std::string_view Line) {
  return Line.size() >= 3 && std::isdigit(static_cast<unsigned char>(Line[0])) &&
         std::isdigit(static_cast<unsigned char>(Line[1])) &&
         std::isdigit(static_cast<unsigned char>(Line[2]));
}

void CheckPort(int Port) {
  if (Port < 1 || Port > 65535)
    throw ETransportError(fmt::format("Invalid port number {}", Port));
}

TUploadFile::TUploadFile(const std::string &LocalFile)
    : FFile(::open(LocalFile.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (!FFile)
    throw ETransportError(fmt::format("Cannot open \"{}\": {}", LocalFile, std::strerror(errno)));
  // fstat runs on the descriptor just opened, so the size is that of the file that will be read.
  struct stat Info {};
  if (::fstat(FFile.Get(), &Info) != 0)
    throw ETransportError(fmt::format("Cannot read \"{}\": {}", LocalFile, std::strerror(errno)));
  FSize = static_cast<curl_off_t>(Info.st_size);
}

// This object is the data of both callbacks, and the size lets libcurl announce the body length;
// the seek callback lets libcurl rewind when it must send the body again.
void TUploadFile::Attach(CURL *Easy) {
  SetCurlOption(Easy, CURLOPT_UPLOAD, 1L);
  SetCurlOption(Easy, CURLOPT_READFUNCTION, &OnRead);
  SetCurlOption(Easy, CURLOPT_READDATA, this);
  SetCurlOption(Easy, CURLOPT_SEEKFUNCTION, &OnSeek);
  SetCurlOption(Easy, CURLOPT_SEEKDATA, this);
  SetCurlOption(Easy, CURLOPT_INFILESIZE_LARGE, FSize);
}

// Only the data pointers are cleared; CURLOPT_UPLOAD and the callbacks stay set on the handle.
void TUploadFile::Detach(CURL *Easy) {
  ResetCurlOption(Easy, CURLOPT_READDATA, nullptr);
  ResetCurlOption(Easy, CURLOPT_SEEKDATA, nullptr);
}

size_t TUploadFile::OnRead(char *Buffer, size_t Size, size_t Count, void *UserData) {
  const int Fd = static_cast<TUploadFile *>(UserData)->FFile.Get();
  for (;;) {
    // A read cut short by a signal is retried, any other error aborts the transfer, and 0 at end
    // of file tells libcurl the body is complete.
    ssize_t Got = ::read(Fd, Buffer, Size * Count);
    if (Got >= 0)
      return static_cast<size_t>(Got);
    if (errno != EINTR)
      return CURL_READFUNC_ABORT;
  }
}

int TUploadFile::OnSeek(void *UserData, curl_off_t Offset, int Origin) {
  const int Fd = static_cast<TUploadFile *>(UserData)->FFile.Get();
  // Origin goes to lseek unchanged, as libcurl passes SEEK_SET, SEEK_CUR or SEEK_END.
  return ::lseek(Fd, static_cast<off_t>(Offset), Origin) < 0 ? CURL_SEEKFUNC_FAIL
                                                             : CURL_SEEKFUNC_OK;
}

std::string ServerUrl(const std::string &Scheme, const std::string &Host, int Port,
                      const std::string &Path) {
  CheckPort(Port);
  std::string HostPart = Host;
  // A bare IPv6 address such as "::1" becomes "[::1]"; a host already in brackets stays as
  // written.
  if (HostPart.find(':') != std::string::npos && HostPart.front() != '[')
    HostPart = "[" + HostPart + "]";
  TCurlUrl Url = NewCurlUrl();
  // An empty host fails before libcurl sees it; CURLU_NON_SUPPORT_SCHEME accepts a scheme that
  // this libcurl build may not handle.
  if (Host.empty() ||
      curl_url_set(Url.get(), CURLUPART_SCHEME, Scheme.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
          CURLUE_OK ||
      curl_url_set(Url.get(), CURLUPART_HOST, HostPart.c_str(), 0) != CURLUE_OK)
    throw ETransportError(fmt::format("Invalid host name \"{}\"", Host));
  if (curl_url_set(Url.get(), CURLUPART_PORT, std::to_string(Port).c_str(), 0) != CURLUE_OK)
    throw ETransportError(fmt::format("Invalid port {}", Port));
  if (curl_url_set(Url.get(), CURLUPART_PATH, Path.c_str(), 0) != CURLUE_OK)
    throw ETransportError(fmt::format("Invalid path \"{}\"", Path));
  char *Text = nullptr;
  if (curl_url_get(Url.get(), CURLUPART_URL, &Text, 0) != CURLUE_OK)
    throw ETransportError(fmt::format("Invalid host name \"{}\"", Host));
  // The text from curl_url_get belongs to libcurl, so it is copied and then released with
  // curl_free.
  std::string Result(Text);
  curl_free(Text);
  return Result;
}

std::string PercentEncode(std::string_view Text) {
  std::string Result;
  // For example, "a b" becomes "a%20b", and each byte of a multi-byte character is encoded on its
  // own.
  for (unsigned char C : Text) {
    if (std::isalnum(C) || C == '-' || C == '.' || C == '_' || C == '~')
      Result.push_back(static_cast<char>(C));
    else
      Result += fmt::format("%{:02X}", C);
  }
  return Result;
}

void CheckSingleLine(std::string_view Text, const char *What) {
  if (Text.find_first_of("\r\n") != std::string_view::npos)
    throw ETransportError(fmt::format("The {} holds a line break", What));
}

void TLineConnection::Open(const std::string &Host, int Port, const TTransferLimits &Limits) {
  // Closing first means that a failed open leaves no earlier connection behind.
  Close();
  // Plain http in connect-only mode is libcurl's way to a bare TCP stream:
  // http has no greeting of its own, so nothing is sent or read on it.
  const std::string Url = ServerUrl("http", Host, Port);
  TCurlEasy Easy = NewCurlEasy();
  SetCurlOption(Easy.get(), CURLOPT_URL, Url.c_str());
  SetCurlOption(Easy.get(), CURLOPT_CONNECT_ONLY, 1L);
  SetBaseOptions(Easy.get(), Limits, false);
  // The connect ends at a stop as every transfer does (and is not tried
  // while one is asked for).
  const TTransferOutcome Connect = RunTransfer(Easy.get(), Limits);
  if (Connect.Code != CURLE_OK)
    throw ETransportError(Connect.Error);
  // The socket that libcurl opened is needed for the poll in WaitFor.
  curl_socket_t Socket = CURL_SOCKET_BAD;
  if (CurlGetInfo(Easy.get(), CURLINFO_ACTIVESOCKET, &Socket) != CURLE_OK ||
      Socket == CURL_SOCKET_BAD)
    throw ETransportError("No connection to the server");
  // The handle and socket are stored only after every check passed, so IsOpen stays false whenever
  // Open throws.
  FEasy = std::move(Easy);
  FSocket = Socket;
  FLimits = Limits;
}

void TLineConnection::Close() {
  FEasy.reset();
  FSocket = CURL_SOCKET_BAD;
  // Dropping the buffer keeps bytes of an old connection from being read as a reply on the next
  // one.
  FBuffer.clear();
}

void TLineConnection::WaitFor(short Events, long TimeoutMs, const std::string &TimeoutText) {
  pollfd Polls[2] = {{FSocket, Events, 0}, {StopRequestFd(), POLLIN, 0}};
  const int Ready = poll(Polls, 2, static_cast<int>(TimeoutMs));
  // On EINTR, poll returns -1, which is neither a failure nor 0, so the caller loops and
  // recomputes the time left.
  if (Ready < 0 && errno != EINTR)
    throw ETransportError("Connection lost");
  ThrowIfStopped();
  if (Ready == 0)
    throw ETransportError(TimeoutText);
}

void TLineConnection::Write(std::string_view Bytes) {
  if (!IsOpen())
    throw ETransportError("Not connected");
  // One deadline covers the whole write, however many partial sends it takes.
  const auto Deadline = Clock::now() + FLimits.Read;
  const std::string TimeoutText =
      "Write timed out: the data were not taken within " + Seconds(FLimits.Read);
  while (!Bytes.empty()) {
    ThrowIfStopped();
    const long Left = MillisecondsLeft(Deadline);
    if (Left == 0)
      throw ETransportError(TimeoutText);
    size_t Sent = 0;
    CURLcode Result = curl_easy_send(FEasy.get(), Bytes.data(), Bytes.size(), &Sent);
    if (Result == CURLE_AGAIN) {
      WaitFor(POLLOUT, Left, TimeoutText);
      continue;
    }
    if (Result != CURLE_OK)
      throw ETransportError(fmt::format("Connection lost: {}", curl_easy_strerror(Result)));
    // curl_easy_send may take only part of the bytes; the rest is sent on the next pass.
    Bytes.remove_prefix(Sent);
  }
}

void TLineConnection::WriteLine(std::string_view Line) {
  CheckSingleLine(Line, "command");
  std::string Whole(Line);
  Whole += "\r\n";
  Write(Whole);
}

std::vector<std::string>
TLineConnection::ReadReply(const std::function<bool(const std::string &)> &IsLast) {
  return ReadReply(IsLast, FLimits.Read);
}

std::vector<std::string>
TLineConnection::ReadReply(const std::function<bool(const std::string &)> &IsLast,
                           std::chrono::milliseconds Limit) {
  if (!IsOpen())
    throw ETransportError("Not connected");
  // One deadline for the whole reply: a server that trickles its lines
  // cannot hold the dialogue longer than one that says nothing.
  const auto Deadline = Clock::now() + Limit;
  const std::string TimeoutText =
      "Read timed out: the server's reply did not end within " + Seconds(Limit);
  const std::string TooLarge =
      fmt::format("The server's reply is longer than {} bytes", MaxReplyBytes);
  std::vector<std::string> Lines;
  size_t Bytes = 0; // of the lines taken, with their line ends
  for (;;) {
    // Complete lines already in the buffer are taken before more is received, including lines left
    // over from an earlier read.
    const size_t End = FBuffer.find('\n');
    if (End != std::string::npos) {
      // The size check counts the line end and runs before the line is copied out.
      Bytes += End + 1;
      if (Bytes > MaxReplyBytes)
        throw ETransportError(TooLarge);
      std::string Line = FBuffer.substr(0, End);
      FBuffer.erase(0, End + 1);
      // Only one CR before the LF is dropped, so a lone LF also ends a line.
      if (!Line.empty() && Line.back() == '\r')
        Line.pop_back();
      if (Line.size() > MaxReplyLineLength)
        throw ETransportError("Maximum line length exceeded");
      // IsLast runs before the line is stored, so an IsLast that raises refuses it; a last line is
      // accepted even when it is line MaxReplyLines.
      const bool Last = IsLast(Line);
      Lines.push_back(std::move(Line));
      if (Last)
        return Lines;
      if (Lines.size() >= MaxReplyLines)
        throw ETransportError(
            fmt::format("The server's reply is longer than {} lines", MaxReplyLines));
      continue;
    }
    // With no line end yet, an overlong partial line or reply fails now, without waiting for more
    // data.
    if (FBuffer.size() > MaxReplyLineLength)
      throw ETransportError("Maximum line length exceeded");
    if (Bytes + FBuffer.size() > MaxReplyBytes)
      throw ETransportError(TooLarge);
    ThrowIfStopped();
    const long Left = MillisecondsLeft(Deadline);
    if (Left == 0)
      throw ETransportError(TimeoutText);
    char Chunk[4096];
    size_t Received = 0;
    CURLcode Result = curl_easy_recv(FEasy.get(), Chunk, sizeof Chunk, &Received);
    if (Result == CURLE_AGAIN) {
      WaitFor(POLLIN, Left, TimeoutText);
      continue;
    }
    if (Result != CURLE_OK)
      throw ETransportError(fmt::format("Connection lost: {}", curl_easy_strerror(Result)));
    // A receive that succeeds with zero bytes means the server closed its side.
    if (Received == 0)
      throw ETransportError("Connection closed by the server");
    FBuffer.append(Chunk, Received);
  }
}

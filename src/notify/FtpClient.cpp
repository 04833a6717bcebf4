#include "notify/FtpClient.h"

#include "sources/TransferRun.h"

namespace {

// Drops what a reply or directory listing would write.
size_t OnDiscard(char *, size_t Size, size_t Count, void *) {
  return Size * Count;
}

// Lets libcurl open no connection.
curl_socket_t RefuseSocket(void *, curlsocktype, curl_sockaddr *) {
  return CURL_SOCKET_BAD;
}

// The last line of a reply as libcurl knows it: three digits and a blank.
bool IsLastLine(std::string_view Line) {
  return HasReplyCode(Line) && Line.size() >= 4 && Line[3] == ' ';
}

} // namespace

void TFtpClient::TReplyLines::Add(std::string_view Line) {
  while (!Line.empty() && (Line.back() == '\n' || Line.back() == '\r'))
    Line.remove_suffix(1);
  // The lines between the first and the last may say anything, with a code
  // or without (RFC 959): only the last one ends the reply, for libcurl too.
  const bool EndsReply = IsLastLine(Line);
  if (!InReply) {
    First = Line;
    Between = 0;
    InReply = true;
  } else if (!EndsReply) {
    ++Between;
  }
  if (!EndsReply)
    return;
  Last = Line;
  InReply = false;
  // libcurl goes by the last line's code: a reply whose first line carries
  // another one is no answer to rely on.
  if (First.compare(0, 3, Line, 0, 3) != 0 && Inconsistent.empty())
    Inconsistent = ShownReply(First) + (Between > 0 ? " ... " : " ") + ShownReply(Line);
}

TFtpClient::~TFtpClient() {
  try {
    Disconnect();
  } catch (...) {
  }
}

std::string TFtpClient::FolderPath(const std::string &Folder) {
  // The URL path is "/" + folder + "/"; libcurl takes what lies between
  // the first and the last slash, decoded, as the folder of its one CWD.
  std::string Path = "/";
  Path += PercentEncode(Folder);
  Path += '/';
  return Path;
}

void TFtpClient::PrepareHandle(const std::string &Path) {
  CURL *Easy = FEasy.get();
  curl_easy_reset(Easy);
  const std::string Url = ServerUrl("ftp", FHost, FPort, Path);
  SetCurlOption(Easy, CURLOPT_URL, Url.c_str());
  SetCurlOption(Easy, CURLOPT_PROTOCOLS_STR, "ftp");
  SetCurlOption(Easy, CURLOPT_USERNAME, FUserName.c_str());
  SetCurlOption(Easy, CURLOPT_PASSWORD, FPassword.c_str());
  SetBaseOptions(Easy, FLimits, true);
  SetCurlOption(Easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(FLimits.Read.count()));
  // In active mode the server connects back for the data: as long as a
  // connect may take.
  SetCurlOption(Easy, CURLOPT_ACCEPTTIMEOUT_MS, static_cast<long>(FLimits.Connect.count()));
  // The folder part of the path goes to one CWD as it is. libcurl keeps
  // the folder of the last transfer and sends no CWD when the next one
  // wants the same, unless it had to log in again on a new connection.
  SetCurlOption(Easy, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
  SetCurlOption(Easy, CURLOPT_FTP_USE_EPSV, 0L);
  SetCurlOption(Easy, CURLOPT_FTP_USE_EPRT, 0L);
  SetCurlOption(Easy, CURLOPT_FTPPORT, FPassive ? nullptr : "-");
  SetCurlOption(Easy, CURLOPT_WRITEFUNCTION, &OnDiscard);
}

void TFtpClient::Perform(const TTransferHooks &Hooks) {
  FReplies = {};
  TTransferHooks WithReplies = Hooks;
  WithReplies.OnLineIn = [this](std::string_view Line) { FReplies.Add(Line); };
  const TTransferOutcome Outcome = RunTransfer(FEasy.get(), FLimits, WithReplies);
  // A reply whose lines disagree is no answer to rely on, whatever libcurl
  // made of it.
  if (!Outcome.EndedHere && !FReplies.Inconsistent.empty())
    throw ETransportError("Inconsistent reply from the server: " + FReplies.Inconsistent);
  if (Outcome.Code == CURLE_OK)
    return;
  // A refusal by the server says more in its own words.
  const std::string &Reply = FReplies.Last;
  if (!Outcome.EndedHere && !Reply.empty() && (Reply[0] == '4' || Reply[0] == '5'))
    throw ETransportError(ShownReply(Reply));
  throw ETransportError(Outcome.Error);
}

void TFtpClient::EndSession() noexcept {
  CURL *Easy = FEasy.get();
  curl_socket_t Socket = CURL_SOCKET_BAD;
  if (CurlGetInfo(Easy, CURLINFO_ACTIVESOCKET, &Socket) != CURLE_OK || Socket == CURL_SOCKET_BAD)
    return; // no connection kept
  try {
    // A transfer without a body on the folder of the last one sends no
    // command of its own; the connection goes when it ends, with QUIT and
    // a wait for the answer of at most FQuitWait, which a stop cuts short.
    // Nor may it open a connection anew.
    PrepareHandle(FFolderPath);
    SetCurlOption(Easy, CURLOPT_NOBODY, 1L);
    SetCurlOption(Easy, CURLOPT_FORBID_REUSE, 1L);
    SetCurlOption(Easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(FQuitWait.count()));
    SetCurlOption(Easy, CURLOPT_OPENSOCKETFUNCTION, &RefuseSocket);
    Perform({.EvenWhenStopped = true});
  } catch (...) {
    // The connection is gone all the same.
  }
}

void TFtpClient::Connect() {
  Disconnect(); // a connection left open
  CheckSingleLine(FUserName, "user name");
  CheckSingleLine(FPassword, "password");
  FEasy = NewCurlEasy();
  try {
    // A transfer without a body on the login folder: connect and log in.
    PrepareHandle("/");
    SetCurlOption(FEasy.get(), CURLOPT_NOBODY, 1L);
    Perform();
  } catch (...) {
    Disconnect();
    throw;
  }
}

void TFtpClient::ChangeDir(const std::string &Folder) {
  if (!Connected())
    throw ETransportError("Not connected");
  CheckSingleLine(Folder, "folder name");
  // A transfer without a body on the folder itself: just the CWD.
  const std::string Path = FolderPath(Folder);
  PrepareHandle(Path);
  SetCurlOption(FEasy.get(), CURLOPT_NOBODY, 1L);
  Perform();
  FFolderPath = Path;
}

void TFtpClient::Put(const std::string &LocalFile, const std::string &RemoteName) {
  if (!Connected())
    throw ETransportError("Not connected");
  CheckSingleLine(RemoteName, "file name");
  TUploadFile File(LocalFile);
  PrepareHandle(FFolderPath + PercentEncode(RemoteName));
  File.Attach(FEasy.get());
  SetCurlOption(FEasy.get(), CURLOPT_APPEND, 0L);
  Perform();
  TUploadFile::Detach(FEasy.get());
}

void TFtpClient::Disconnect() {
  if (FEasy) {
    // Left to the handle's clean-up, QUIT would wait for its answer as long
    // as the last step's limit for a reply.
    EndSession();
    // Cleaning up the handle sends QUIT on a connection that it still
    // keeps; nothing of this object is to be called back any more.
    ResetCurlOption(FEasy.get(), CURLOPT_VERBOSE, 0L);
    ResetCurlOption(FEasy.get(), CURLOPT_DEBUGFUNCTION, nullptr);
    FEasy.reset();
  }
  FFolderPath.assign(1, '/'); // (= "/" draws a false -Wrestrict from g++ 12 at -O3)
}

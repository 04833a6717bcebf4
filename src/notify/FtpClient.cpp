#include "notify/FtpClient.h"

namespace {

// libcurl shows the control connection to its debug callback: keep the
// server's last reply line.
int OnDebug(CURL *, curl_infotype Type, char *Data, size_t Size, void *UserData) {
  if (Type != CURLINFO_HEADER_IN)
    return 0;
  std::string Line(Data, Size);
  while (!Line.empty() && (Line.back() == '\n' || Line.back() == '\r'))
    Line.pop_back();
  // The last line of a multi-line reply is "ddd text".
  if (Line.size() >= 3 && (Line.size() == 3 || Line[3] == ' '))
    *static_cast<std::string *>(UserData) = Line;
  return 0;
}

// Drops what a reply or directory listing would write.
size_t OnDiscard(char *, size_t Size, size_t Count, void *) {
  return Size * Count;
}

} // namespace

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
  // The folder part of the path goes to one CWD as it is. libcurl keeps
  // the folder of the last transfer and sends no CWD when the next one
  // wants the same, unless it had to log in again on a new connection.
  SetCurlOption(Easy, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
  SetCurlOption(Easy, CURLOPT_FTP_USE_EPSV, 0L);
  SetCurlOption(Easy, CURLOPT_FTP_USE_EPRT, 0L);
  SetCurlOption(Easy, CURLOPT_FTPPORT, FPassive ? nullptr : "-");
  SetCurlOption(Easy, CURLOPT_WRITEFUNCTION, &OnDiscard);
  SetCurlOption(Easy, CURLOPT_VERBOSE, 1L);
  SetCurlOption(Easy, CURLOPT_DEBUGFUNCTION, &OnDebug);
  SetCurlOption(Easy, CURLOPT_DEBUGDATA, &FLastReply);
}

void TFtpClient::Perform() {
  FLastReply.clear();
  char ErrorText[CURL_ERROR_SIZE] = {};
  SetCurlOption(FEasy.get(), CURLOPT_ERRORBUFFER, ErrorText);
  const CURLcode Result = curl_easy_perform(FEasy.get());
  ResetCurlOption(FEasy.get(), CURLOPT_ERRORBUFFER, nullptr);
  if (Result == CURLE_OK)
    return;
  // A refusal by the server says more in its own words.
  const std::string &Reply = FLastReply;
  if (!Reply.empty() && (Reply[0] == '4' || Reply[0] == '5'))
    throw ETransportError(Reply);
  throw ETransportError(ErrorText[0] != '\0' ? ErrorText : curl_easy_strerror(Result));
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
    // Cleaning up the handle sends QUIT on the connection that it keeps;
    // nothing of this object is to be called back any more.
    ResetCurlOption(FEasy.get(), CURLOPT_VERBOSE, 0L);
    ResetCurlOption(FEasy.get(), CURLOPT_DEBUGFUNCTION, nullptr);
    FEasy.reset();
  }
  FFolderPath.assign(1, '/'); // (= "/" draws a false -Wrestrict from g++ 12 at -O3)
}

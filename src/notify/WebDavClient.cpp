#include "notify/WebDavClient.h"

#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

size_t OnRead(char *Buffer, size_t Size, size_t Count, void *UserData) {
  const int Fd = *static_cast<int *>(UserData);
  for (;;) {
    ssize_t Got = read(Fd, Buffer, Size * Count);
    if (Got >= 0)
      return static_cast<size_t>(Got);
    if (errno != EINTR)
      return CURL_READFUNC_ABORT;
  }
}

// libcurl rewinds the body when an authentication exchange makes it send
// the request again.
int OnSeek(void *UserData, curl_off_t Offset, int Origin) {
  const int Fd = *static_cast<int *>(UserData);
  return lseek(Fd, static_cast<off_t>(Offset), Origin) < 0 ? CURL_SEEKFUNC_FAIL : CURL_SEEKFUNC_OK;
}

} // namespace

void TWebDavClient::Put(const std::string &Url, const std::string &User,
                        const std::string &Password, const std::string &LocalFile) {
  FResponseCode = 0;
  UniqueFd File(open(LocalFile.c_str(), O_RDONLY | O_CLOEXEC));
  if (!File)
    throw ETransportError(fmt::format("Cannot open \"{}\": {}", LocalFile, std::strerror(errno)));
  struct stat Info {};
  if (fstat(File.Get(), &Info) != 0)
    throw ETransportError(fmt::format("Cannot read \"{}\": {}", LocalFile, std::strerror(errno)));
  int Fd = File.Get();

  THttpReply Reply;
  try {
    TCurlEasy Easy = NewCurlEasy();
    CURL *Handle = Easy.get();
    SetCommonOptions(Handle, FLimits, FCaFile);
    curl_easy_setopt(Handle, CURLOPT_URL, Url.c_str());
    curl_easy_setopt(Handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(Handle, CURLOPT_READFUNCTION, &OnRead);
    curl_easy_setopt(Handle, CURLOPT_READDATA, &Fd);
    curl_easy_setopt(Handle, CURLOPT_SEEKFUNCTION, &OnSeek);
    curl_easy_setopt(Handle, CURLOPT_SEEKDATA, &Fd);
    curl_easy_setopt(Handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(Info.st_size));
    if (!User.empty()) {
      curl_easy_setopt(Handle, CURLOPT_USERNAME, User.c_str());
      curl_easy_setopt(Handle, CURLOPT_PASSWORD, Password.c_str());
      curl_easy_setopt(Handle, CURLOPT_HTTPAUTH, CURLAUTH_BASIC | CURLAUTH_DIGEST);
    }
    Reply = PerformTransfer(Handle);
  } catch (const EHttpError &Error) {
    throw ETransportError(Error.what());
  }
  FResponseCode = Reply.Code;
  if (Reply.Code < 200 || Reply.Code > 299)
    throw ETransportError(Reply.StatusLine.empty() ? fmt::format("HTTP error {}", Reply.Code)
                                                   : Reply.StatusLine);
}

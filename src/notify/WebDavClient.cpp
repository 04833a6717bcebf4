/*
 * Uploads a local file with one libcurl PUT, turning transfer errors and replies outside 200..299
 * into ETransportError and keeping the reply's status code.
 */
#include "notify/WebDavClient.h"

#include "platform/AsciiText.h"

#include <fmt/format.h>

void TWebDavClient::Put(const std::string &Url, const std::string &User,
                        const std::string &Password, const std::string &LocalFile) {
  // A failure before any reply leaves ResponseCode at 0.
  FResponseCode = 0;
  // libcurl rewinds the file when an authentication exchange makes it
  // send the request again.
  TUploadFile File(LocalFile);

  THttpReply Reply;
  try {
    CheckUrlLength(Url);
    CheckDigestUserName(User);
    TCurlEasy Easy = NewCurlEasy();
    CURL *Handle = Easy.get();
    SetCommonOptions(Handle, FLimits, FCaFile);
    SetCurlOption(Handle, CURLOPT_URL, Url.c_str());
    File.Attach(Handle);
    if (!User.empty()) {
      SetCurlOption(Handle, CURLOPT_USERNAME, User.c_str());
      SetCurlOption(Handle, CURLOPT_PASSWORD, Password.c_str());
      // libcurl picks basic or digest, whichever the server's challenge asks for.
      SetCurlOption(Handle, CURLOPT_HTTPAUTH, CURLAUTH_BASIC | CURLAUTH_DIGEST);
    }
    Reply = PerformTransfer(Handle, FLimits);
  } catch (const EHttpError &Error) {
    throw ETransportError(Error.what());
  }
  // Kept before the range check, so a refusal such as 409 is still readable.
  FResponseCode = Reply.Code;
  // A refusal with no status line reads "HTTP error 409".
  if (Reply.Code < 200 || Reply.Code > 299)
    throw ETransportError(Reply.StatusLine.empty() ? fmt::format("HTTP error {}", Reply.Code)
                                                   : EscapeControls(Reply.StatusLine));
}

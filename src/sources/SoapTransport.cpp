#include "sources/SoapTransport.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace {

// The media type of a Content-Type value, lower-cased, without parameters.
std::string MediaType(const std::string &ContentType) {
  std::string Type = ContentType.substr(0, ContentType.find(';'));
  Type.erase(std::remove_if(Type.begin(), Type.end(),
                            [](unsigned char C) { return std::isspace(C) != 0; }),
             Type.end());
  std::transform(Type.begin(), Type.end(), Type.begin(),
                 [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
  return Type;
}

} // namespace

void TSoapTransport::SetCaFile(std::string Value) {
  FCaFile = std::move(Value);
  FEasy.reset();
}

std::string TSoapTransport::Execute(const std::string &Request) {
  FResponseCode = 0;
  FResponseText.clear();

  if (FURL.empty())
    throw EHttpError("No URL to send the SOAP request to");
  const TUrlParts Parts = SplitUrl(FURL);
  if (Parts.Scheme != "http" && Parts.Scheme != "https")
    throw EHttpError(fmt::format("Unsupported URL scheme \"{}\"", Parts.Scheme));

  if (!FEasy)
    FEasy = NewCurlEasy();
  CURL *Easy = FEasy.get();

  TCurlSlist Headers;
  Headers.Append(FUseUTF8InHeader ? "Content-Type: text/xml; charset=\"utf-8\""
                                  : "Content-Type: text/xml");
  Headers.Append(fmt::format("SOAPAction: \"{}\"", FSoapAction));
  Headers.Append("Expect:");
  // The header list and the request live only for this call.
  struct TUnhook {
    CURL *Easy;
    ~TUnhook() {
      curl_easy_setopt(Easy, CURLOPT_HTTPHEADER, nullptr);
      curl_easy_setopt(Easy, CURLOPT_POSTFIELDS, nullptr);
    }
  } Unhook{Easy};

  SetCommonOptions(Easy, FLimits, FCaFile);
  curl_easy_setopt(Easy, CURLOPT_URL, Parts.WithoutCredentials.c_str());
  curl_easy_setopt(Easy, CURLOPT_HTTPHEADER, Headers.Get());
  curl_easy_setopt(Easy, CURLOPT_USERAGENT, FAgent.empty() ? nullptr : FAgent.c_str());
  if (!FUserName.empty() || !FPassword.empty()) {
    // More than one method: libcurl waits for the server's challenge.
    curl_easy_setopt(Easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
    curl_easy_setopt(Easy, CURLOPT_USERNAME, FUserName.c_str());
    curl_easy_setopt(Easy, CURLOPT_PASSWORD, FPassword.c_str());
  } else {
    curl_easy_setopt(Easy, CURLOPT_USERNAME, nullptr);
    curl_easy_setopt(Easy, CURLOPT_PASSWORD, nullptr);
  }
  curl_easy_setopt(Easy, CURLOPT_POST, 1L);
  curl_easy_setopt(Easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(Request.size()));
  curl_easy_setopt(Easy, CURLOPT_POSTFIELDS, Request.data());

  THttpReply Reply = PerformTransfer(Easy);
  FResponseCode = Reply.Code;
  FResponseText = Reply.StatusLine;
  if (Reply.Code >= 300 && Reply.Code != 500) {
    const std::string Message =
        Reply.StatusLine.empty() ? fmt::format("HTTP status {}", Reply.Code) : Reply.StatusLine;
    throw EHttpProtocolError(Message, Reply.Code, std::move(Reply.Body));
  }
  const std::string Type = MediaType(Reply.Header("Content-Type"));
  if (Type == "text/plain" || Type == "text/html")
    throw EHttpError(fmt::format("The SOAP reply is {}, not XML", Type));
  return std::move(Reply.Body);
}

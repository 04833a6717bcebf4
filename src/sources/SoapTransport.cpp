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
  // Only a complete http or https URL is used: unlike the page fetch, a
  // text without a scheme is not taken as http.
  if (FURL.find("://") == std::string::npos)
    throw EHttpError(fmt::format("Invalid URL \"{}\": no http or https scheme", FURL));
  const TUrlParts Parts = SplitWebUrl(FURL);
  if (!FEasy)
    FEasy = NewCurlEasy();

  TCurlSlist Headers;
  Headers.Append(FUseUTF8InHeader ? "Content-Type: text/xml; charset=\"utf-8\""
                                  : "Content-Type: text/xml");
  Headers.Append(fmt::format("SOAPAction: \"{}\"", FSoapAction));
  Headers.Append("Expect:");
  // More than one method: libcurl waits for the server's challenge.
  const THttpRequest Post{.Url = Parts.WithoutCredentials,
                          .Headers = &Headers,
                          .UserAgent = FAgent,
                          .User = FUserName,
                          .Password = FPassword,
                          .AuthMethods = static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST),
                          .Body = &Request};
  THttpReply Reply = SendRequest(FEasy.get(), Post, FLimits, FCaFile);
  FResponseCode = Reply.Code;
  FResponseText = Reply.StatusLine;
  if (Reply.Code >= 300 && Reply.Code != 500)
    ThrowStatus(std::move(Reply));
  const std::string Type = MediaType(Reply.Header("Content-Type"));
  if (Type == "text/plain" || Type == "text/html")
    throw EHttpError(fmt::format("The SOAP reply is {}, not XML", Type));
  return std::move(Reply.Body);
}

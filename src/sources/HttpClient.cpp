#include "sources/HttpClient.h"

#include <fmt/format.h>

#include <ctime>
#include <string_view>

namespace {

// An expiry in the form cookies carry it: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string CookieDate(time_t When) {
  static constexpr const char *Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char *Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm Parts{};
  gmtime_r(&When, &Parts);
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} GMT", Days[Parts.tm_wday], Parts.tm_mday,
                     Months[Parts.tm_mon], Parts.tm_year + 1900, Parts.tm_hour, Parts.tm_min,
                     Parts.tm_sec);
}

// One line of libcurl's cookie list (domain, tail match, path, secure,
// expiry, name, value; tab-separated) as cookie text.
std::string CookieText(std::string_view Line) {
  std::vector<std::string_view> Fields;
  while (Fields.size() < 6) {
    const size_t Tab = Line.find('\t');
    if (Tab == std::string_view::npos)
      break;
    Fields.push_back(Line.substr(0, Tab));
    Line.remove_prefix(Tab + 1);
  }
  if (Fields.size() < 6)
    return std::string(Line);
  std::string_view Domain = Fields[0];
  constexpr std::string_view HttpOnlyMark = "#HttpOnly_";
  if (Domain.starts_with(HttpOnlyMark))
    Domain.remove_prefix(HttpOnlyMark.size());
  std::string Text = fmt::format("{}={}; path={}", Fields[5], Line, Fields[2]);
  const long long Expires = std::strtoll(std::string(Fields[4]).c_str(), nullptr, 10);
  if (Expires > 0)
    Text += "; expires=" + CookieDate(static_cast<time_t>(Expires));
  Text += fmt::format("; domain={}", Domain);
  if (Fields[3] == "TRUE")
    Text += "; secure";
  return Text;
}

} // namespace

// libcurl (and with it the TLS library) is set up at the first transfer, not
// when the client is made: a service that never fetches stays small.
THttpClient::THttpClient() = default;

THttpClient::~THttpClient() = default;

void THttpClient::SetCaFile(std::string Value) {
  FCaFile = std::move(Value);
  // The certificate file is read into a fresh transfer handle.
  Disconnect();
}

void THttpClient::Disconnect() {
  FEasy.reset();
}

CURL *THttpClient::Handle() {
  if (!FEasy) {
    if (!FShare) {
      TCurlShare Share = NewCurlShare();
      if (const CURLSHcode Code = CurlShareData(Share.get(), CURL_LOCK_DATA_COOKIE);
          Code != CURLSHE_OK)
        throw EHttpError(curl_share_strerror(Code), Code);
      FShare = std::move(Share);
    }
    TCurlEasy Easy = NewCurlEasy();
    SetCurlOption(Easy.get(), CURLOPT_SHARE, FShare.get());
    // An empty file name switches the cookie engine on without reading a file.
    SetCurlOption(Easy.get(), CURLOPT_COOKIEFILE, "");
    SetCommonOptions(Easy.get(), FLimits, FCaFile);
    FEasy = std::move(Easy);
  }
  return FEasy.get();
}

std::string THttpClient::Get(const std::string &Url) {
  return Request(Url, nullptr);
}

std::string THttpClient::Post(const std::string &Url, const std::string &Body) {
  return Request(Url, &Body);
}

std::string THttpClient::Request(const std::string &Url, const std::string *Body) {
  FResponseCode = 0;
  FResponseText.clear();

  const TUrlParts Parts = SplitWebUrl(Url);
  if (!Parts.User.empty()) {
    FUsername = Parts.User;
    FPassword = Parts.Password;
  }

  TCurlSlist Headers;
  Headers.Append(FContentType.empty() ? "Content-Type:" : "Content-Type: " + FContentType);
  Headers.Append(FAccept.empty() ? "Accept:" : "Accept: " + FAccept);
  Headers.Append("Expect:");

  // Basic credentials go with every request, without waiting for a challenge.
  const THttpRequest Request{.Url = Parts.WithoutCredentials,
                             .Headers = &Headers,
                             .UserAgent = FUserAgent,
                             .User = FBasicAuthentication ? FUsername : std::string(),
                             .Password = FBasicAuthentication ? FPassword : std::string(),
                             .AuthMethods = static_cast<long>(CURLAUTH_BASIC),
                             .Body = Body};
  THttpReply Reply = SendRequest(Handle(), Request, FLimits, FCaFile);
  FResponseCode = Reply.Code;
  FResponseText = Reply.StatusLine;
  const bool Redirect = (Reply.Code >= 300 && Reply.Code < 400) || Reply.Has("Location");
  if (Reply.Code < 200 || Reply.Code > 299 || Redirect)
    ThrowStatus(std::move(Reply));
  return std::move(Reply.Body);
}

std::vector<std::string> THttpClient::Cookies() {
  curl_slist *Raw = nullptr;
  if (const CURLcode Code = CurlGetInfo(Handle(), CURLINFO_COOKIELIST, &Raw); Code != CURLE_OK)
    throw EHttpError(curl_easy_strerror(Code), Code);
  const TCurlSlist List(Raw);
  std::vector<std::string> Texts;
  for (const curl_slist *Item = List.Get(); Item != nullptr; Item = Item->next)
    Texts.push_back(CookieText(Item->data));
  return Texts;
}

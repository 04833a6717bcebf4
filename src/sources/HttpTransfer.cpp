/*
 * Builds and runs HTTP transfers on libcurl handles. It creates easy, share and URL handles after
 * a one-time global set-up, and splits a URL into its scheme, its credentials and a URL without
 * them. SendRequest puts every request field on a handle, then PerformTransfer hooks the header
 * and body callbacks to a state on its own stack and runs the transfer. Both unhook their pointers
 * on every way out, so the same handle can serve the next request. A line or body over its limit
 * makes a callback stop the transfer, and that case is reported as its own error.
 */
#include "sources/HttpTransfer.h"

#include "platform/AsciiText.h"
#include "settings/Util.h"
#include "sources/TransferRun.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

namespace {

// curl_global_init runs once per process and its result is kept, so after a failure every later
// handle creation throws the same error.
void GlobalInit() {
  static std::once_flag Once;
  static CURLcode Result = CURLE_OK;
  std::call_once(Once, [] { Result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (Result != CURLE_OK)
    throw EHttpError(fmt::format("libcurl initialisation failed: {}", curl_easy_strerror(Result)),
                     Result);
}

std::string_view TrimBlanks(std::string_view Text) {
  while (!Text.empty() && (Text.front() == ' ' || Text.front() == '\t'))
    Text.remove_prefix(1);
  while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\t'))
    Text.remove_suffix(1);
  return Text;
}

// Request targets may not hold blanks or control characters; such bytes in
// a URL (a parameter text is put into the query as it is) go out
// percent-encoded instead of making the URL unusable.
std::string EncodeForbiddenBytes(const std::string &Url) {
  std::string Out;
  Out.reserve(Url.size());
  // Example: "a b" becomes "a%20b"; bytes 0x80 and above pass unchanged.
  for (unsigned char C : Url) {
    if (C <= 0x20 || C == 0x7F)
      Out += fmt::format("%{:02X}", C);
    else
      Out += static_cast<char>(C);
  }
  return Out;
}

// Reads one part of a parsed URL; an absent part is empty.
std::string UrlPart(CURLU *Url, CURLUPart Part, unsigned Flags) {
  char *Text = nullptr;
  // A missing part and a failed read both give an empty string. Text belongs to libcurl and is
  // released with curl_free.
  if (curl_url_get(Url, Part, &Text, Flags) != CURLUE_OK || Text == nullptr)
    return {};
  std::string Result(Text);
  curl_free(Text);
  return Result;
}

// The reply as the callbacks collect it; the two flags tell PerformTransfer which limit made a
// callback stop the transfer.
struct TTransferState {
  THttpReply Reply;
  bool LineTooLong = false;
  bool BodyTooLong = false;
};

size_t OnBody(char *Data, size_t Size, size_t Count, void *User) {
  auto *State = static_cast<TTransferState *>(User);
  const size_t Length = Size * Count;
  // Compared against the room left rather than against Body.size() + Length, so the sum cannot
  // overflow; the body never grows past MaxReplyBodyLength. Returning 0 instead of Length makes
  // libcurl abort the transfer with a write error.
  if (Length > MaxReplyBodyLength - State->Reply.Body.size()) {
    State->BodyTooLong = true;
    return 0;
  }
  State->Reply.Body.append(Data, Length);
  return Length;
}

size_t OnHeader(char *Data, size_t Size, size_t Count, void *User) {
  auto *State = static_cast<TTransferState *>(User);
  const size_t Length = Size * Count;
  std::string_view Line(Data, Length);
  // Line ends are stripped before the length check, so the limit counts only the line's text.
  while (!Line.empty() && (Line.back() == '\n' || Line.back() == '\r'))
    Line.remove_suffix(1);
  if (Line.size() > MaxReplyLineLength) {
    State->LineTooLong = true;
    return 0;
  }
  if (Line.starts_with("HTTP/")) {
    // A new reply begins (after an interim one or an authentication round).
    State->Reply.StatusLine = Line;
    State->Reply.Headers.clear();
    State->Reply.Body.clear();
  } else if (!Line.empty()) {
    // A line starting with a blank continues the previous header and is joined to it with one
    // space; such a line before any header is kept as a header of its own.
    if ((Line.front() == ' ' || Line.front() == '\t') && !State->Reply.Headers.empty())
      State->Reply.Headers.back().append(" ").append(TrimBlanks(Line));
    else
      State->Reply.Headers.emplace_back(Line);
  }
  // The empty line that ends the headers is accepted but not stored.
  return Length;
}

} // namespace

// Each factory runs the global set-up first and turns a null handle from libcurl into an
// EHttpError.
TCurlEasy NewCurlEasy() {
  GlobalInit();
  TCurlEasy Easy(curl_easy_init());
  if (!Easy)
    throw EHttpError("libcurl could not create a transfer handle");
  return Easy;
}

TCurlShare NewCurlShare() {
  GlobalInit();
  TCurlShare Share(curl_share_init());
  if (!Share)
    throw EHttpError("libcurl could not create a share handle");
  return Share;
}

TCurlUrl NewCurlUrl() {
  GlobalInit();
  TCurlUrl Url(curl_url());
  if (!Url)
    throw EHttpError("libcurl could not create a URL handle");
  return Url;
}

TCurlSlist::TCurlSlist(TCurlSlist &&Other) noexcept : FList(std::exchange(Other.FList, nullptr)) {}

// Self-move is skipped; otherwise the list being kept would be freed first.
TCurlSlist &TCurlSlist::operator=(TCurlSlist &&Other) noexcept {
  if (this != &Other) {
    curl_slist_free_all(FList);
    FList = std::exchange(Other.FList, nullptr);
  }
  return *this;
}

TCurlSlist::~TCurlSlist() {
  curl_slist_free_all(FList);
}

void TCurlSlist::Append(const std::string &Line) {
  // FList is replaced only on success, so after a failure the lines already appended stay owned
  // and are freed by the destructor.
  curl_slist *Longer = curl_slist_append(FList, Line.c_str());
  if (Longer == nullptr)
    throw EHttpError("Out of memory while building the request headers");
  FList = Longer;
}

TUrlParts SplitUrl(const std::string &Url) {
  TCurlUrl Handle = NewCurlUrl();
  // A URL typed without a scheme ("192.168.1.1/status.htm") means plain http;
  // libcurl's own default scheme would be https.
  std::string Clean = EncodeForbiddenBytes(Url);
  if (Clean.find("://") == std::string::npos)
    Clean.insert(0, "http://");
  // Checked on the text that is actually parsed, so the added scheme and every %XX expansion count
  // towards the limit.
  CheckUrlLength(Clean);
  const CURLUcode Parsed =
      curl_url_set(Handle.get(), CURLUPART_URL, Clean.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (Parsed != CURLUE_OK)
    throw EHttpError(fmt::format("Invalid URL \"{}\": {}", Url, curl_url_strerror(Parsed)));
  TUrlParts Parts;
  Parts.Scheme = UrlPart(Handle.get(), CURLUPART_SCHEME, 0);
  Parts.User = UrlPart(Handle.get(), CURLUPART_USER, CURLU_URLDECODE);
  Parts.Password = UrlPart(Handle.get(), CURLUPART_PASSWORD, CURLU_URLDECODE);
  // Credentials are removed from the handle, so the URL read back from it carries none.
  if (curl_url_set(Handle.get(), CURLUPART_USER, nullptr, 0) != CURLUE_OK ||
      curl_url_set(Handle.get(), CURLUPART_PASSWORD, nullptr, 0) != CURLUE_OK)
    throw EHttpError(fmt::format("Invalid URL \"{}\"", Url));
  // libcurl keeps an empty query ("...?") apart from no query, but leaves
  // its "?" out of the URL it puts together; the server is to get it. The
  // fragment, never sent, is dropped so that the "?" can end the URL.
  char *Query = nullptr;
  const bool EmptyQuery = curl_url_get(Handle.get(), CURLUPART_QUERY, &Query, 0) == CURLUE_OK &&
                          Query != nullptr && *Query == '\0';
  curl_free(Query);
  if (EmptyQuery && curl_url_set(Handle.get(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK)
    throw EHttpError(fmt::format("Invalid URL \"{}\"", Url));
  Parts.WithoutCredentials = UrlPart(Handle.get(), CURLUPART_URL, 0);
  if (EmptyQuery)
    Parts.WithoutCredentials += '?';
  return Parts;
}

// Accepts only http and https; a URL typed without a scheme passes as http.
TUrlParts SplitWebUrl(const std::string &Url) {
  TUrlParts Parts = SplitUrl(Url);
  if (Parts.Scheme != "http" && Parts.Scheme != "https")
    throw EHttpError(fmt::format("Unsupported URL scheme \"{}\"", Parts.Scheme));
  return Parts;
}

// Returns the trimmed value of the first header whose trimmed name matches Name under SameText. A
// missing header and an empty value both give an empty string, and Has tells them apart.
std::string THttpReply::Header(std::string_view Name) const {
  for (const std::string &Line : Headers) {
    const size_t Colon = Line.find(':');
    if (Colon != std::string::npos &&
        SameText(TrimBlanks(std::string_view(Line).substr(0, Colon)), Name))
      return std::string(TrimBlanks(std::string_view(Line).substr(Colon + 1)));
  }
  return {};
}

bool THttpReply::Has(std::string_view Name) const {
  return std::any_of(Headers.begin(), Headers.end(), [&](const std::string &Line) {
    const size_t Colon = Line.find(':');
    return Colon != std::string::npos &&
           SameText(TrimBlanks(std::string_view(Line).substr(0, Colon)), Name);
  });
}

void CheckUrlLength(std::string_view Url) {
  if (Url.size() > MaxRequestUrlLength)
    throw EHttpError(
        fmt::format("The URL is {} bytes long, longer than {} bytes, the limit of a URL",
                    Url.size(), MaxRequestUrlLength));
}

// Only CR and LF are refused.
void CheckDigestUserName(std::string_view User) {
  if (User.find_first_of("\r\n") != std::string_view::npos)
    throw EHttpError("The user name holds a line break");
}

[[noreturn]] void RaiseCurlOptionError(CURLoption Option, CURLcode Code) {
  throw EHttpError(fmt::format("Transfer option {} refused: {}", static_cast<int>(Option),
                               curl_easy_strerror(Code)),
                   Code);
}

// NOSIGNAL keeps libcurl from using signals for its timeouts. An empty proxy string turns off
// every proxy, including one set in the environment. With the stall limit, a transfer ends once
// fewer than 1 byte per second arrives for LOW_SPEED_TIME, which libcurl reads as seconds, while
// CONNECTTIMEOUT_MS is read as milliseconds.
void SetBaseOptions(CURL *Easy, const TTransferLimits &Limits, bool StallLimit) {
  SetCurlOption(Easy, CURLOPT_NOSIGNAL, 1L);
  SetCurlOption(Easy, CURLOPT_PROXY, "");
  SetCurlOption(Easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(Limits.Connect.count()));
  if (StallLimit) {
    SetCurlOption(Easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    SetCurlOption(Easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(Limits.Read.count()));
  }
}

// Redirects are never followed, only http and https are allowed, HTTP/1.1 is fixed, and both the
// peer certificate and the host name are verified. Without CaFile, libcurl's default certificate
// store is used.
void SetCommonOptions(CURL *Easy, const TTransferLimits &Limits, const std::string &CaFile) {
  SetBaseOptions(Easy, Limits, true);
  SetCurlOption(Easy, CURLOPT_FOLLOWLOCATION, 0L);
  SetCurlOption(Easy, CURLOPT_PROTOCOLS_STR, "http,https");
  SetCurlOption(Easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  SetCurlOption(Easy, CURLOPT_SSL_VERIFYPEER, 1L);
  SetCurlOption(Easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!CaFile.empty())
    SetCurlOption(Easy, CURLOPT_CAINFO, CaFile.c_str());
}

THttpReply PerformTransfer(CURL *Easy, const TTransferLimits &Limits) {
  TTransferState State;
  // The state dies with this call: leave no pointer to it, whatever way the
  // call ends.
  struct TUnhook {
    CURL *Easy;
    ~TUnhook() {
      ResetCurlOption(Easy, CURLOPT_WRITEDATA, nullptr);
      ResetCurlOption(Easy, CURLOPT_HEADERDATA, nullptr);
    }
  } Unhook{Easy};
  SetCurlOption(Easy, CURLOPT_WRITEFUNCTION, &OnBody);
  SetCurlOption(Easy, CURLOPT_WRITEDATA, &State);
  SetCurlOption(Easy, CURLOPT_HEADERFUNCTION, &OnHeader);
  SetCurlOption(Easy, CURLOPT_HEADERDATA, &State);
  const TTransferOutcome Outcome = RunTransfer(Easy, Limits);
  if (Outcome.Code != CURLE_OK) {
    // A refusing callback shows up as a failed transfer. The flags turn that failure into a
    // message naming the limit, unless Outcome.EndedHere is set, in which case Outcome.Error is
    // reported.
    if (!Outcome.EndedHere && State.LineTooLong)
      throw EHttpError(fmt::format("Reply line longer than {} characters", MaxReplyLineLength),
                       Outcome.Code);
    if (!Outcome.EndedHere && State.BodyTooLong)
      throw EHttpError(fmt::format("Reply body longer than {} bytes", MaxReplyBodyLength),
                       Outcome.Code);
    throw EHttpError(Outcome.Error, Outcome.Code);
  }
  // Read only after success; CurlGetInfo refuses any item whose type is not CURLINFO_LONG.
  if (const CURLcode Info = CurlGetInfo(Easy, CURLINFO_RESPONSE_CODE, &State.Reply.Code);
      Info != CURLE_OK)
    throw EHttpError(curl_easy_strerror(Info), Info);
  return std::move(State.Reply);
}

// Sets or clears most request fields on each call (headers, user agent, credentials, method), so
// an earlier request on the same handle does not carry over into this one.
THttpReply SendRequest(CURL *Easy, const THttpRequest &Request, const TTransferLimits &Limits,
                       const std::string &CaFile) {
  // The header list and the body belong to the caller: leave no pointer to
  // them.
  struct TUnhook {
    CURL *Easy;
    ~TUnhook() {
      ResetCurlOption(Easy, CURLOPT_HTTPHEADER, nullptr);
      ResetCurlOption(Easy, CURLOPT_POSTFIELDS, nullptr);
    }
  } Unhook{Easy};
  CheckUrlLength(Request.Url);
  // The user name is checked only when Digest is among the allowed methods.
  if ((Request.AuthMethods & CURLAUTH_DIGEST) != 0)
    CheckDigestUserName(Request.User);
  SetCommonOptions(Easy, Limits, CaFile);
  SetCurlOption(Easy, CURLOPT_URL, Request.Url.c_str());
  SetCurlOption(Easy, CURLOPT_HTTPHEADER,
                Request.Headers != nullptr ? Request.Headers->Get() : nullptr);
  SetCurlOption(Easy, CURLOPT_USERAGENT,
                Request.UserAgent.empty() ? nullptr : Request.UserAgent.c_str());
  if (!Request.User.empty() || !Request.Password.empty()) {
    SetCurlOption(Easy, CURLOPT_HTTPAUTH, Request.AuthMethods);
    SetCurlOption(Easy, CURLOPT_USERNAME, Request.User.c_str());
    SetCurlOption(Easy, CURLOPT_PASSWORD, Request.Password.c_str());
  } else {
    SetCurlOption(Easy, CURLOPT_USERNAME, nullptr);
    SetCurlOption(Easy, CURLOPT_PASSWORD, nullptr);
  }
  if (Request.Body != nullptr) {
    // The size is given before the data, so libcurl sends exactly Body->size() bytes, zero or
    // embedded nulls included, instead of measuring a string. The data is not copied, so Body must
    // live until the transfer ends.
    SetCurlOption(Easy, CURLOPT_POST, 1L);
    SetCurlOption(Easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(Request.Body->size()));
    SetCurlOption(Easy, CURLOPT_POSTFIELDS, Request.Body->data());
  } else {
    // Switches a handle last used for a POST back to GET.
    SetCurlOption(Easy, CURLOPT_HTTPGET, 1L);
  }
  return PerformTransfer(Easy, Limits);
}

// The reply body goes along with the exception. A reply without a status line gives "HTTP status"
// followed by its code, for example "HTTP status 0".
void ThrowStatus(THttpReply &&Reply) {
  // The status line is the peer's text, bound for a log line.
  std::string Message = Reply.StatusLine.empty() ? fmt::format("HTTP status {}", Reply.Code)
                                                 : EscapeControls(Reply.StatusLine);
  throw EHttpProtocolError(Message, Reply.Code, std::move(Reply.Body));
}

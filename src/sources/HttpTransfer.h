// The libcurl groundwork shared by the HTTP client and the SOAP transport:
// move-only owners of the libcurl handles, the errors a request raises and
// one transfer that collects the final reply's status line, headers and body.
#pragma once

#include "sources/CurlLibrary.h"

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// A request that could not be carried out: no connection, a time-out, a
// refused address, a TLS failure. Code is the libcurl result (0 when the
// failure was found before libcurl ran).
class EHttpError : public std::runtime_error {
public:
  EHttpError(const std::string &Message, int Code = 0) : std::runtime_error(Message), FCode(Code) {}
  int Code() const { return FCode; }

private:
  int FCode;
};

// The server answered, but not with a success: the message is the reply's
// status line ("HTTP/1.1 404 Not Found"), control characters escaped.
class EHttpProtocolError : public EHttpError {
public:
  EHttpProtocolError(const std::string &StatusLine, long ResponseCode, std::string ReplyBody)
      : EHttpError(StatusLine), FResponseCode(ResponseCode), FReplyBody(std::move(ReplyBody)) {}
  long ResponseCode() const { return FResponseCode; }
  const std::string &ReplyBody() const { return FReplyBody; }

private:
  long FResponseCode;
  std::string FReplyBody;
};

struct TCurlEasyDeleter {
  void operator()(CURL *Handle) const noexcept { curl_easy_cleanup(Handle); }
};
struct TCurlShareDeleter {
  void operator()(CURLSH *Handle) const noexcept { curl_share_cleanup(Handle); }
};
struct TCurlUrlDeleter {
  void operator()(CURLU *Handle) const noexcept { curl_url_cleanup(Handle); }
};
using TCurlEasy = std::unique_ptr<CURL, TCurlEasyDeleter>;
using TCurlShare = std::unique_ptr<CURLSH, TCurlShareDeleter>;
using TCurlUrl = std::unique_ptr<CURLU, TCurlUrlDeleter>;

// New handles; libcurl is initialised once per process first. Raise
// EHttpError when libcurl cannot make one.
TCurlEasy NewCurlEasy();
TCurlShare NewCurlShare();
TCurlUrl NewCurlUrl();

// A header list for CURLOPT_HTTPHEADER.
class TCurlSlist {
public:
  TCurlSlist() = default;
  explicit TCurlSlist(curl_slist *Owned) : FList(Owned) {}
  TCurlSlist(const TCurlSlist &) = delete;
  TCurlSlist &operator=(const TCurlSlist &) = delete;
  TCurlSlist(TCurlSlist &&Other) noexcept;
  TCurlSlist &operator=(TCurlSlist &&Other) noexcept;
  ~TCurlSlist();

  void Append(const std::string &Line);
  curl_slist *Get() const { return FList; }

private:
  curl_slist *FList = nullptr;
};

// A URL taken apart: the scheme, the user name and password written before
// the host (percent-decoding undone), and the URL without them.
struct TUrlParts {
  std::string Scheme;
  std::string User;
  std::string Password;
  std::string WithoutCredentials;
};

// Raises EHttpError for a text that is no URL, or one longer than
// MaxRequestUrlLength. A URL without a scheme is taken as http.
TUrlParts SplitUrl(const std::string &Url);

// SplitUrl for a request: raises EHttpError too when the scheme is neither
// http nor https.
TUrlParts SplitWebUrl(const std::string &Url);

// The final reply of one transfer.
struct THttpReply {
  long Code = 0;
  std::string StatusLine;           // "HTTP/1.1 200 OK", without CR LF
  std::vector<std::string> Headers; // header lines after the status line, without CR LF
  std::string Body;

  // The value of the first header of that name (case ignored), blanks
  // trimmed; empty when there is none. Has tells whether there is one.
  std::string Header(std::string_view Name) const;
  bool Has(std::string_view Name) const;
};

// Limits that keep a silent or trickling server from holding a request for
// ever.
struct TTransferLimits {
  std::chrono::milliseconds Connect{30000};
  std::chrono::seconds Read{60}; // no byte moved for this long ends the request
  // A transfer that takes longer ends, however its bytes move.
  std::chrono::seconds Total{120};
};

// Header lines longer than this end the request with an error.
constexpr size_t MaxReplyLineLength = 16384;
// libcurl builds a request's head (request line and header lines) in a
// buffer of at most 1 MiB and fails a longer one as "Out of memory". A URL
// may take that buffer but for what the header lines need.
constexpr size_t MaxRequestUrlLength = 1024 * 1024 - 16 * 1024;

// Raises EHttpError, naming the length and the limit, for a URL longer than
// MaxRequestUrlLength.
void CheckUrlLength(std::string_view Url);

// Raises EHttpError ("The user name holds a line break") when User holds a
// CR or LF: digest authentication sends the name as it is, inside a header
// line, where a line break would start another header. (Basic
// authentication sends it Base64-encoded, a digest the password hashed.)
void CheckDigestUserName(std::string_view User);
// A reply body longer than this (far above any status page) ends the
// request with an error: a broken or hostile server cannot make the
// program's memory grow without end.
constexpr size_t MaxReplyBodyLength = 4 * 1024 * 1024;

// Sets one option of a transfer handle through the typed call of
// CurlLibrary.h that fits Value: a number (as a long, or a curl_off_t for an
// option of that type), a callback, another pointer, or null (for a callback
// option, no callback). Without raising: libcurl's result.
template <typename T> CURLcode TrySetCurlOption(CURL *Easy, CURLoption Option, T Value) {
  if constexpr (std::is_same_v<T, std::nullptr_t>) {
    if (CurlOptionType(Option) == CURLOPTTYPE_FUNCTIONPOINT)
      return CurlSetCallbackOption(Easy, Option, nullptr);
    return CurlSetPointerOption(Easy, Option, nullptr);
  } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
    // curl_off_t and long are one type on some systems: the option tells.
    if (CurlOptionType(Option) == CURLOPTTYPE_OFF_T)
      return CurlSetOffsetOption(Easy, Option, static_cast<curl_off_t>(Value));
    return CurlSetLongOption(Easy, Option, static_cast<long>(Value));
  } else if constexpr (std::is_pointer_v<T> && std::is_function_v<std::remove_pointer_t<T>>) {
    return CurlSetCallbackOption(Easy, Option, reinterpret_cast<TCurlCallback>(Value));
  } else {
    static_assert(std::is_pointer_v<T>, "a transfer option takes a number or a pointer");
    return CurlSetPointerOption(Easy, Option, Value);
  }
}

// Sets one option of a transfer handle. Raises EHttpError (libcurl's text
// and code) when libcurl refuses it.
[[noreturn]] void RaiseCurlOptionError(CURLoption Option, CURLcode Code);
template <typename T> void SetCurlOption(CURL *Easy, CURLoption Option, T Value) {
  if (const CURLcode Code = TrySetCurlOption(Easy, Option, Value); Code != CURLE_OK)
    RaiseCurlOptionError(Option, Code);
}

// Takes back an option that points at something of the caller (a buffer, a
// header list, a callback's object) from a handle that lives on. Never
// raises: a handle that refuses is reset whole, so that it keeps no pointer.
template <typename T> void ResetCurlOption(CURL *Easy, CURLoption Option, T Value) noexcept {
  if (TrySetCurlOption(Easy, Option, Value) != CURLE_OK)
    curl_easy_reset(Easy);
}

// The options of every connection of this program: no signals, no proxy
// (whatever the environment says) and the connect limit; with StallLimit a
// transfer that moves no byte for Limits.Read ends too.
void SetBaseOptions(CURL *Easy, const TTransferLimits &Limits, bool StallLimit);

// Applies what every request of this program shares to Easy: no redirects,
// http and https only, HTTP/1.1, no proxy (whatever the environment says),
// no signals, the limits, and the trusted certificates (CaFile empty: the
// system's).
void SetCommonOptions(CURL *Easy, const TTransferLimits &Limits, const std::string &CaFile);

// Runs the transfer prepared on Easy (RunTransfer: within Limits.Total, and
// ended by a stop) and returns the final reply (after an authentication
// exchange, the last one). Raises EHttpError when no reply was read, or its
// body grew past MaxReplyBodyLength.
THttpReply PerformTransfer(CURL *Easy, const TTransferLimits &Limits);

// One request of the HTTP client or the SOAP transport.
struct THttpRequest {
  std::string Url; // without credentials
  const TCurlSlist *Headers = nullptr;
  std::string UserAgent; // empty: no User-Agent header
  // Credentials, sent by AuthMethods when either is set.
  std::string User;
  std::string Password;
  long AuthMethods = CURLAUTH_BASIC;
  const std::string *Body = nullptr; // null: GET; else a POST of these bytes
};

// Sends Request on Easy with SetCommonOptions' settings and returns the
// final reply as PerformTransfer does. Nothing of Request stays set on
// Easy afterwards. Refuses (EHttpError) a URL longer than
// MaxRequestUrlLength, and a user name for digest authentication that holds
// a line break, before anything is sent.
THttpReply SendRequest(CURL *Easy, const THttpRequest &Request, const TTransferLimits &Limits,
                       const std::string &CaFile);

// Raises EHttpProtocolError for Reply: its status line (control characters
// escaped), or "HTTP status" and the code when it has none.
[[noreturn]] void ThrowStatus(THttpReply &&Reply);

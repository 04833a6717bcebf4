// THttpClient: the service module's HTTP client (IdHTTP1), shared by the
// router and external page fetches and the HTTP notification.
//
// It keeps its request settings and its cookie store for its whole life.
// Redirects are never followed: a 3xx reply, or any reply with a Location
// header, fails like every status outside 200..299, with an
// EHttpProtocolError whose message is the reply's status line. The cookies
// that such a reply sets are stored all the same. Not for use by two
// threads at once.
#pragma once

#include "sources/HttpTransfer.h"

#include <string>
#include <vector>

class THttpClient {
public:
  THttpClient();
  THttpClient(const THttpClient &) = delete;
  THttpClient &operator=(const THttpClient &) = delete;
  ~THttpClient();

  // GET of Url; the reply body. A user name and password written in Url
  // (user:password@host) become the client's credentials.
  std::string Get(const std::string &Url);
  // POST of Body, byte for byte, to Url; the reply body.
  std::string Post(const std::string &Url, const std::string &Body);

  // Closes the connection kept open to the last server. Cookies and
  // settings stay.
  void Disconnect();

  // Status code and status line of the last reply; 0 and empty when the
  // last request got none.
  long ResponseCode() const { return FResponseCode; }
  const std::string &ResponseText() const { return FResponseText; }

  // The stored cookies, in the store's order, each as
  // "name=value; path=...; expires=...; domain=..." (expires only for
  // cookies that have an expiry, "; secure" for secure ones).
  std::vector<std::string> Cookies();

  // Request settings, sent with every request while they are set.
  // Content type: a Content-Type header on every request, GET included;
  // empty sends none.
  const std::string &ContentType() const { return FContentType; }
  void SetContentType(std::string Value) { FContentType = std::move(Value); }
  const std::string &Accept() const { return FAccept; }
  void SetAccept(std::string Value) { FAccept = std::move(Value); }
  const std::string &UserAgent() const { return FUserAgent; }
  void SetUserAgent(std::string Value) { FUserAgent = std::move(Value); }

  // Basic authentication: when on and a user name or password is set, every
  // request carries "Authorization: Basic ..." without waiting for a
  // challenge.
  bool BasicAuthentication() const { return FBasicAuthentication; }
  void SetBasicAuthentication(bool Value) { FBasicAuthentication = Value; }
  const std::string &Username() const { return FUsername; }
  void SetUsername(std::string Value) { FUsername = std::move(Value); }
  const std::string &Password() const { return FPassword; }
  void SetPassword(std::string Value) { FPassword = std::move(Value); }

  // Connect limit and read limit (no byte for this long ends a request).
  const TTransferLimits &Limits() const { return FLimits; }
  void SetLimits(const TTransferLimits &Value) { FLimits = Value; }

  // File of trusted certificates for https; empty: the system's.
  const std::string &CaFile() const { return FCaFile; }
  void SetCaFile(std::string Value);

private:
  std::string Request(const std::string &Url, const std::string *Body);
  CURL *Handle();

  std::string FContentType = "text/html";
  std::string FAccept = "text/html, */*";
  std::string FUserAgent = "Mozilla/3.0 (compatible; Indy Library)";
  bool FBasicAuthentication = true;
  std::string FUsername;
  std::string FPassword;
  TTransferLimits FLimits;
  std::string FCaFile;

  long FResponseCode = 0;
  std::string FResponseText;

  // The cookie store lives in the share handle, so it outlives the transfer
  // handle that Disconnect drops. Declared first: destroyed last.
  TCurlShare FShare;
  TCurlEasy FEasy;
};

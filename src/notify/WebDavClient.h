// TWebDavClient: the web-folder upload. One WebDAV PUT creates the resource
// at the URL or replaces it, with the bytes of a local file as its content,
// using basic or digest authentication as the server asks. Redirects are
// not followed; every reply outside 200..299 fails.
#pragma once

#include "notify/LineConnection.h"

#include <string>

class TWebDavClient {
public:
  void SetLimits(const TTransferLimits &Value) { FLimits = Value; }
  // File of trusted certificates for https; empty: the system's.
  void SetCaFile(std::string Value) { FCaFile = std::move(Value); }

  // PUT of LocalFile's bytes at Url (http or https). With an empty User no
  // credentials are sent; a User that holds a line break is refused before
  // anything is sent. Raises ETransportError: for a refusal its message is
  // the reply's status line ("HTTP/1.1 409 Conflict", control characters
  // escaped).
  void Put(const std::string &Url, const std::string &User, const std::string &Password,
           const std::string &LocalFile);

  // Status code of the last reply; 0 when none was read.
  long ResponseCode() const { return FResponseCode; }

private:
  TTransferLimits FLimits;
  std::string FCaFile;
  long FResponseCode = 0;
};

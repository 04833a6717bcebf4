// TSoapTransport: the service module's SOAP HTTP transport (HTTPReqResp1).
//
// Execute posts the request text to URL with the SOAPAction header (the
// action in double quotes) and the content type "text/xml", or
// "text/xml; charset=\"utf-8\"" when UseUTF8InHeader is on, and gives the
// reply body. A server's basic or digest challenge is answered with
// UserName and Password. A reply with status 500 (a SOAP fault) is read like
// a success; any other status of 300 or above, a redirect included (never
// followed), raises EHttpProtocolError with the status line; so does a reply
// whose content type is text/plain or text/html (EHttpError). A UserName
// that holds a line break is refused before anything is sent.
#pragma once

#include "sources/HttpTransfer.h"

#include <string>

class TSoapTransport {
public:
  TSoapTransport() = default;
  TSoapTransport(const TSoapTransport &) = delete;
  TSoapTransport &operator=(const TSoapTransport &) = delete;

  std::string Execute(const std::string &Request);

  // Status code and status line of the last reply; 0 and empty when the
  // last request got none.
  long ResponseCode() const { return FResponseCode; }
  const std::string &ResponseText() const { return FResponseText; }

  const std::string &URL() const { return FURL; }
  void SetURL(std::string Value) { FURL = std::move(Value); }
  const std::string &UserName() const { return FUserName; }
  void SetUserName(std::string Value) { FUserName = std::move(Value); }
  const std::string &Password() const { return FPassword; }
  void SetPassword(std::string Value) { FPassword = std::move(Value); }
  bool UseUTF8InHeader() const { return FUseUTF8InHeader; }
  void SetUseUTF8InHeader(bool Value) { FUseUTF8InHeader = Value; }
  const std::string &SoapAction() const { return FSoapAction; }
  void SetSoapAction(std::string Value) { FSoapAction = std::move(Value); }
  const std::string &Agent() const { return FAgent; }
  void SetAgent(std::string Value) { FAgent = std::move(Value); }

  // Connect limit and read limit (no byte for this long ends a request).
  const TTransferLimits &Limits() const { return FLimits; }
  void SetLimits(const TTransferLimits &Value) { FLimits = Value; }
  // File of trusted certificates for https; empty: the system's.
  const std::string &CaFile() const { return FCaFile; }
  void SetCaFile(std::string Value);

private:
  std::string FURL;
  std::string FUserName;
  std::string FPassword;
  bool FUseUTF8InHeader = false;
  std::string FSoapAction;
  std::string FAgent = "Borland SOAP 1.2";
  TTransferLimits FLimits;
  std::string FCaFile;

  long FResponseCode = 0;
  std::string FResponseText;
  TCurlEasy FEasy;
};

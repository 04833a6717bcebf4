// The lookup part of the service module: the address lookups with the HTTP,
// SOAP and UDP clients they use and the result of the last lookup. The
// service module (service/ServiceForm.h) is built on it; the address list
// reaches it through BRVLookups. The operations live in PageFetch.cpp and
// UPnP.cpp.
#pragma once

#include "sources/HttpClient.h"
#include "sources/SoapTransport.h"
#include "sources/UdpClient.h"

#include <cstdint>
#include <string>

class TBRVLookups {
public:
  TBRVLookups() = default;
  TBRVLookups(const TBRVLookups &) = delete;
  TBRVLookups &operator=(const TBRVLookups &) = delete;

  // Address lookups. Source is "Router" or "External"; TestFile, when not
  // empty, is read instead of fetching the page. The address found, 0 when
  // the page gave none, or 0xFFFFFFFF when the lookup failed (the reason is
  // logged). Never raise.
  uint32_t GetAnAddress(const std::string &Source, const std::string &TestFile);
  uint32_t GetRouterAddress(const std::string &TestFile);
  uint32_t GetExternalAddress();
  // The text between the first match of Preceding and the first match of
  // Following after it; "0.0.0.0" when either is missing or faulty.
  std::string GetFromRegExpr(const std::string &Page, const std::string &Preceding,
                             const std::string &Following);
  // The router's form login; logs its outcome.
  void FormAuth();
  // Finds the UPnP gateway: the location of its description and the control
  // URL of its WANIPConnection service. True when a control URL was found.
  // A description without one is named in a warning with the connection
  // services it offers.
  bool DiscoverUPnP(std::string &Location, std::string &ControlURL);

  // The network components; their settings are the module's from the start.
  THttpClient IdHTTP1;         // page fetches, form login, HTTP notification
  TSoapTransport HTTPReqResp1; // UPnP address query
  TUdpClient IdUDPClient1;     // UPnP search

  std::string FLookupName;   // "Router" or "External": the last lookup's source
  uint32_t FLastAddress = 0; // address found by the last lookup
  std::string FLastDocument; // page, test file or SOAP reply of the last lookup

private:
  // The UPnP branch of GetAnAddress: sets FLastDocument and FLastAddress,
  // and Failed and ErrorText as the lookup reports them.
  void GetUPnPAddress(bool &Failed, std::string &ErrorText);
};

// The lookup part of the process-wide service module; null while there is
// none. Set and cleared with the service module.
extern TBRVLookups *BRVLookups;

// BRVLookups for a lookup; raises std::logic_error when there is no service
// module (a check's caller without one is at fault).
TBRVLookups &Lookups();

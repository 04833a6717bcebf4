// TBRVService: the service module. It owns the network clients that the
// address lookups and the notifications use, and carries those operations;
// each operation is defined in the folder of the subsystem it belongs to.
#pragma once

#include "notify/FtpClient.h"
#include "notify/MailClient.h"
#include "notify/MailMessage.h"
#include "notify/Pop3Client.h"
#include "platform/EventLog.h"
#include "platform/ServiceControl.h"
#include "sources/HttpClient.h"
#include "sources/SoapTransport.h"
#include "sources/UdpClient.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class TBRVService {
public:
  TBRVService();
  ~TBRVService();
  TBRVService(const TBRVService &) = delete;
  TBRVService &operator=(const TBRVService &) = delete;

  // The service's event-log call: one entry whose one insertion string is
  // Message. Registers the event source "BRVService" on first use and holds it
  // until the module is destroyed.
  void LogMessage(const std::string &Message, uint32_t EventType, int32_t Category = 0,
                  int32_t ID = 0);

  // Address lookups (sources/PageFetch.cpp, sources/UPnP.cpp). Source is
  // "Router" or "External"; TestFile, when not empty, is read instead of
  // fetching the page. The address found, 0 when the page gave none, or
  // 0xFFFFFFFF when the lookup failed (the reason is logged). Never raise.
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
  bool DiscoverUPnP(std::string &Location, std::string &ControlURL);

  // Notification actions of the check. Each sets ErrText before every step
  // that can fail and returns True with ErrText empty on success, False with
  // ErrText naming the failure.
  bool SendMail(const std::string &Body, const std::string &Subject, std::string &ErrText);
  // The POP3 login that SendMail makes first when POP3_Authenticate is on:
  // USER, PASS, QUIT. Raises ETransportError "POP3 connection/authentication
  // failed:  <reason>" on any failure.
  void POP3Login();
  bool FTPUpload(const std::string &Content, std::string &ErrText);
  bool HTTPSend(const std::string &Params, std::string &ErrText);
  // Starts CommandLine (split by the Windows rules, no shell) and waits up to
  // WaitTime milliseconds for it (0: no wait). Raises ERangeError for an exit
  // status that does not fit ExitCode (a process ended by a signal).
  bool RunCommand(const std::string &CommandLine, uint32_t WaitTime, std::string &ErrText,
                  int32_t &ExitCode);

  // The service events (service/ServiceEvents.cpp). Start, stop, pause,
  // continue and the custom controls run on the service's own thread; each
  // reports its new state and logs it.
  void ServiceStart();
  void ServiceStop();
  void ServicePause();
  void ServiceContinue();
  // After the service framework has registered or removed the service.
  void ServiceAfterInstall();
  void ServiceAfterUninstall();
  // A control code that is none of stop, pause, continue, shutdown and
  // interrogate: 129 resets, 130 rechecks. True: handled.
  bool DoCustomControl(DWORD CtrlCode);
  // The control handler that the framework registers for the service.
  using TServiceController = void (*)(DWORD CtrlCode);
  TServiceController GetServiceController();

  // The network components; their settings are the module's from the start.
  THttpClient IdHTTP1;         // page fetches, form login, HTTP notification
  TMailClient IdSMTP1;         // mail notification
  TMailMessage IdMessage1;     // the mail of the mail notification
  TFtpClient IdFTP1;           // FTP notification
  TSoapTransport HTTPReqResp1; // UPnP address query
  TUdpClient IdUDPClient1;     // UPnP search
  TPop3Client IdPOP31;         // POP3 login before mail

  std::string FLookupName;   // "Router" or "External": the last lookup's source
  uint32_t FLastAddress = 0; // address found by the last lookup
  std::string FLastDocument; // page, test file or SOAP reply of the last lookup

  // The service's state as the service framework reports it (SERVICE_STOPPED
  // to SERVICE_PAUSED); stopped in every mode but the service. Read on any
  // thread.
  std::atomic<DWORD> Status{SERVICE_STOPPED};

private:
  // The UPnP branch of GetAnAddress: sets FLastDocument and FLastAddress,
  // and Failed and ErrorText as the lookup reports them.
  void GetUPnPAddress(bool &Failed, std::string &ErrorText);

  std::mutex FEventSourceLock;     // guards the registration of FEventSource
  TEventSourceHandle FEventSource; // registered by the first LogMessage
};

// The process-wide service module; null until the program entry creates it.
extern TBRVService *BRVService;

// The state of BRVService; stopped while there is none.
inline DWORD ServiceModuleStatus() {
  return BRVService != nullptr ? BRVService->Status.load() : SERVICE_STOPPED;
}

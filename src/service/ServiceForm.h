// TBRVService: the service module, assembled from its layers: the address
// lookups with their clients (sources/ServiceLookups.h), the notification
// actions with theirs (notify/ServiceNotify.h), and here the service events,
// the event-log call and the service's state.
#pragma once

#include "notify/ServiceNotify.h"
#include "platform/EventLog.h"
#include "platform/ServiceControl.h"
#include "sources/ServiceLookups.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class TBRVService : public TBRVLookups, public TBRVNotify {
public:
  TBRVService();
  ~TBRVService();
  TBRVService(const TBRVService &) = delete;
  TBRVService &operator=(const TBRVService &) = delete;

  // One HTTP client serves both parts.
  using TBRVLookups::IdHTTP1;

  // The service's event-log call: one entry whose one insertion string is
  // Message. Registers the event source "BRVService" on first use and holds it
  // until the module is destroyed.
  void LogMessage(const std::string &Message, uint32_t EventType, int32_t Category = 0,
                  int32_t ID = 0);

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

  // The service's state as the service framework reports it (SERVICE_STOPPED
  // to SERVICE_PAUSED); stopped in every mode but the service. Read on any
  // thread.
  std::atomic<DWORD> Status{SERVICE_STOPPED};

private:
  std::mutex FEventSourceLock;     // guards the registration of FEventSource
  TEventSourceHandle FEventSource; // registered by the first LogMessage
};

// The process-wide service module; null until the program entry creates it.
extern TBRVService *BRVService;

// Makes Module the process-wide service module, or leaves none (null):
// BRVService, the parts that the address list and the check use
// (BRVLookups, BRVNotify) and the event-log sink of LogIt, which hands its
// entries to the module's LogMessage while there is one.
void SetServiceModule(TBRVService *Module);

// The state of BRVService; stopped while there is none.
inline DWORD ServiceModuleStatus() {
  return BRVService != nullptr ? BRVService->Status.load() : SERVICE_STOPPED;
}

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

// The pointer to the process-wide service module. Only SetServiceModule
// changes it, on the main thread; other threads (the monitor thread, the
// request server, the log sink) read it whole. The module it points to
// outlives every thread that uses it: a mode makes the module before it
// starts them and ends them before the module goes.
class TServiceModulePtr {
public:
  TBRVService *operator->() const { return FModule.load(std::memory_order_acquire); }
  operator TBRVService *() const { return FModule.load(std::memory_order_acquire); }

private:
  friend void SetServiceModule(TBRVService *Module);
  std::atomic<TBRVService *> FModule{nullptr};
};

// The process-wide service module; null but in a mode that makes one.
extern TServiceModulePtr BRVService;

// Makes Module the process-wide service module, or leaves none (null):
// BRVService, the parts that the address list and the check use
// (BRVLookups, BRVNotify) and the event-log sink of LogIt, which hands its
// entries to the module's LogMessage while there is one. Main thread.
void SetServiceModule(TBRVService *Module);

// Module as the process-wide service module for the life of the scope: every
// mode that makes a service module holds one of these beside it.
class TServiceModuleScope {
public:
  explicit TServiceModuleScope(TBRVService &Module) { SetServiceModule(&Module); }
  ~TServiceModuleScope() { SetServiceModule(nullptr); }
  TServiceModuleScope(const TServiceModuleScope &) = delete;
  TServiceModuleScope &operator=(const TServiceModuleScope &) = delete;
};

// The state of BRVService; stopped while there is none. Any thread.
inline DWORD ServiceModuleStatus() {
  const TBRVService *Module = BRVService;
  return Module != nullptr ? Module->Status.load() : SERVICE_STOPPED;
}

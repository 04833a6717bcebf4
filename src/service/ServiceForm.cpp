#include "service/ServiceForm.h"

#include "settings/RegUnit.h"

TServiceModulePtr BRVService;

namespace {

// LogIt's event-log sink while a service module is in place.
void ToServiceLog(const std::string &Message, uint32_t EventType, int32_t EventID) {
  if (TBRVService *Module = BRVService)
    Module->LogMessage(Message, EventType, 0, EventID);
}

} // namespace

TBRVService::TBRVService() : TBRVNotify(TBRVLookups::IdHTTP1) {}

TBRVService::~TBRVService() = default;

void SetServiceModule(TBRVService *Module) {
  if (Module == nullptr)
    SetEventLogSink(nullptr);
  BRVService.FModule.store(Module, std::memory_order_release);
  BRVLookups = Module;
  BRVNotify = Module;
  if (Module != nullptr)
    SetEventLogSink(ToServiceLog);
}

void TBRVService::LogMessage(const std::string &Message, uint32_t EventType, int32_t Category,
                             int32_t ID) {
  HANDLE Source;
  {
    std::lock_guard Lock(FEventSourceLock);
    if (!FEventSource)
      FEventSource.reset(RegisterEventSource("BRVService"));
    Source = FEventSource.get();
  }
  // An entry that the event log refuses is lost; the caller goes on, and its
  // last error stays what it was before the log call.
  DWORD SavedError = GetLastError();
  if (Source != nullptr)
    ReportEvent(Source, static_cast<WORD>(EventType), static_cast<WORD>(Category),
                static_cast<DWORD>(ID), Message);
  SetLastError(SavedError);
}

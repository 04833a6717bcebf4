#include "service/ServiceForm.h"

#include "settings/RegUnit.h"

#include <fmt/format.h>

TServiceModulePtr BRVService;

namespace {

// LogIt's event-log sink while a service module is in place.
void ToServiceLog(const std::string &Message, uint32_t EventType, int32_t EventID) {
  if (TBRVService *Module = BRVService)
    Module->LogMessage(Message, EventType, 0, EventID);
}

} // namespace

TBRVService::TBRVService() : TBRVNotify(TBRVLookups::IdHTTP1) {}

TBRVService::~TBRVService() {
  // Entries that the event log lost at the end of the run, with none
  // getting through after them to say so: the count goes where the run's
  // other lines go.
  if (const unsigned Lost = LostEventEntries(FEventSource.get()); Lost > 0)
    LogBesideEventLog(Lost == 1 ? "1 entry for the system log was lost."
                                : fmt::format("{} entries for the system log were lost.", Lost),
                      EVENTLOG_ERROR_TYPE);
}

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
  // last error and that error's reason stay what they were before the log
  // call.
  const DWORD SavedError = GetLastError();
  const std::string SavedReason = LastErrorReason();
  if (Source != nullptr)
    ReportEvent(Source, static_cast<WORD>(EventType), static_cast<WORD>(Category),
                static_cast<DWORD>(ID), Message);
  SetLastError(SavedError, SavedReason);
}

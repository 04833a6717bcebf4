#include "service/ServiceForm.h"

TBRVService *BRVService = nullptr;

TBRVService::TBRVService() = default;

TBRVService::~TBRVService() = default;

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

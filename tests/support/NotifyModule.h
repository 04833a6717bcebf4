// The lookup and notify parts of the service module (BRVLookups, BRVNotify)
// for one scope, sharing one HTTP client as in the module: made and put in
// place on construction, taken away again when the object goes.
#pragma once

#include "notify/ServiceNotify.h"
#include "support/LookupModule.h"

class TNotifyModule {
public:
  TNotifyModule() { BRVNotify = &FNotify; }
  ~TNotifyModule() { BRVNotify = nullptr; }
  TNotifyModule(const TNotifyModule &) = delete;
  TNotifyModule &operator=(const TNotifyModule &) = delete;

  TBRVNotify &Service() { return FNotify; }

private:
  TLookupModule FLookups;
  TBRVNotify FNotify{FLookups.Lookups().IdHTTP1};
};

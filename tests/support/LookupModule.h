// The lookup part of the service module (BRVLookups) for one scope: made and
// put in place on construction, taken away again when the object goes.
#pragma once

#include "sources/ServiceLookups.h"

class TLookupModule {
public:
  TLookupModule() { BRVLookups = &FLookups; }
  ~TLookupModule() { BRVLookups = nullptr; }
  TLookupModule(const TLookupModule &) = delete;
  TLookupModule &operator=(const TLookupModule &) = delete;

  TBRVLookups &Lookups() { return FLookups; }

private:
  TBRVLookups FLookups;
};

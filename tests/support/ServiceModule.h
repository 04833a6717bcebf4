// The process-wide service module (BRVService) for one scope: made and put in
// place on construction, taken away again when the object goes.
#pragma once

#include "service/ServiceForm.h"

class TServiceModule {
public:
  TBRVService &Service() { return FService; }

private:
  TBRVService FService;
  TServiceModuleScope FScope{FService};
};

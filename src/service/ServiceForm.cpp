#include "service/ServiceForm.h"

TBRVService *BRVService = nullptr;

TBRVService::TBRVService() = default;

TBRVService::~TBRVService() = default;

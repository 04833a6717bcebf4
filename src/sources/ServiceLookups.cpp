#include "sources/ServiceLookups.h"

TBRVLookups *BRVLookups = nullptr;

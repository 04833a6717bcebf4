#include "notify/ServiceNotify.h"

TBRVNotify *BRVNotify = nullptr;

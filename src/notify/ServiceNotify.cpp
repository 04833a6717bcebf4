/*
 * Holds the notify part's process-wide pointer and its checked accessor.
 */
#include "notify/ServiceNotify.h"

#include <stdexcept>

TBRVNotify *BRVNotify = nullptr;

TBRVNotify &Notify() {
  if (BRVNotify == nullptr)
    throw std::logic_error("The service module does not exist.");
  return *BRVNotify;
}

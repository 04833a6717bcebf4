/*
 * Holds the process-wide lookup pointer and hands it out, raising std::logic_error while it is
 * null.
 */
#include "sources/ServiceLookups.h"

#include <stdexcept>

TBRVLookups *BRVLookups = nullptr;

TBRVLookups &Lookups() {
  if (BRVLookups == nullptr)
    throw std::logic_error("The service module does not exist.");
  return *BRVLookups;
}

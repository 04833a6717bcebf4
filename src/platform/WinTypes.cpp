/*
 * Keeps the last error code and its reason per thread, so calls on different threads never
 * overwrite each other's.
 */
#include "platform/WinTypes.h"

namespace {
thread_local DWORD LastError = ERROR_SUCCESS;
thread_local std::string LastReason;
} // namespace

DWORD GetLastError() {
  return LastError;
}

void SetLastError(DWORD Code) {
  LastError = Code;
  LastReason.clear();
}

void SetLastError(DWORD Code, const std::string &Reason) {
  LastError = Code;
  LastReason = Reason;
}

std::string LastErrorReason() {
  return LastReason;
}

/*
 * Destroys handle objects through TKernelObject's virtual destructor; THandle::Reset keeps the
 * last error across the deletion.
 */
#include "platform/Handles.h"

BOOL CloseHandle(HANDLE Handle) {
  if (Handle == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  delete Handle;
  return true;
}

void THandle::Reset(HANDLE Handle) {
  if (FHandle != nullptr && FHandle != Handle) {
    DWORD Saved = GetLastError();
    delete FHandle;
    SetLastError(Saved);
  }
  FHandle = Handle;
}

/*
 * Reports the platform family, chosen from the environment on every call.
 */
#include "platform/Platform.h"

#include <cstdlib>
#include <strings.h>

DWORD Win32Platform() {
  const char *Value = getenv("BRV_PLATFORM");
  if (Value != nullptr && strcasecmp(Value, "9x") == 0)
    return VER_PLATFORM_WIN32_WINDOWS;
  // Unset, empty or any text but "9x" gives NT.
  return VER_PLATFORM_WIN32_NT;
}

// The platform family that this layer reports: the NT family, or Windows 9x
// when BRV_PLATFORM is "9x" (so that the 9x branches can run and be tested).
#pragma once

#include "platform/WinTypes.h"

constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

// VER_PLATFORM_WIN32_NT, or VER_PLATFORM_WIN32_WINDOWS under BRV_PLATFORM=9x
// (any letter case). Read afresh on every call.
DWORD Win32Platform();

inline bool IsWin9x() {
  return Win32Platform() == VER_PLATFORM_WIN32_WINDOWS;
}
inline bool IsWinNT() {
  return Win32Platform() == VER_PLATFORM_WIN32_NT;
}

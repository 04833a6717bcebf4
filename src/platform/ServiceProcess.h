// Windows 9x's RegisterServiceProcess. A service process of Windows 9x goes
// on running when its user logs off; here that is leaving the terminal's
// session (a session of its own, or at least no controlling terminal) and
// ignoring SIGHUP. The call exists only where the layer reports Windows 9x.
#pragma once

#include "platform/WinTypes.h"

constexpr DWORD RSP_UNREGISTER_SERVICE = 0;
constexpr DWORD RSP_SIMPLE_SERVICE = 1;

// ProcessId: the calling process's id (0 counts as the caller too); Type 1
// registers it as a service process, 0 unregisters it (SIGHUP back to its
// default). Returns 1 on success, 0 for another process or another type.
using TRegisterServiceProcess = DWORD (*)(DWORD ProcessId, DWORD Type);

// The call on Windows 9x; null on the NT family, as a look-up of it in
// Kernel32 finds nothing there.
TRegisterServiceProcess FindRegisterServiceProcess();

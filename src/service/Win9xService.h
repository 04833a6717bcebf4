// The hidden service of Windows 9x, which has no service control manager:
// the start-up entry under RunServices, by which the system starts the
// executable without parameters at boot, and the call by which the running
// process registers itself as a service process.
#pragma once

// The start-up key under HKEY_LOCAL_MACHINE and its value.
inline constexpr const char *RunServicesKey =
    "\\Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";
inline constexpr const char *RunServicesValue = "BRVService";

// Writes the value "BRVService" with the executable's full path (the key is
// created when missing). False when the key cannot be opened or the value
// not written.
bool AddRunServicesEntry();

// Deletes the value "BRVService" (the key is created when missing). False
// when it cannot be deleted, for instance because it does not exist.
bool RemoveRunServicesEntry();

// Registers (Register True) or unregisters this process as a service process
// and logs "Win9xService succeeded." or "Win9xService failed.". False where
// the call does not exist (the NT family) or fails.
bool Win9xService(bool Register);

// Win9xService(True).
bool RegisterWin9xService();

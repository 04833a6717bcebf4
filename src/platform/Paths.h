// Where this program keeps its run-time files, and where its executable lies.
#pragma once

#include "platform/WinTypes.h"

#include <string>
#include <sys/stat.h>

// The user's runtime folder (lock files of the named mutexes, the window bus):
// BRV_RUNTIME_DIR, else $XDG_RUNTIME_DIR/brisvane, else /tmp/brisvane-<uid>.
std::string RuntimeDir();

// The machine-wide runtime folder of the service (its control socket):
// BRV_RUNTIME_DIR, else /run/brisvane.
std::string ServiceRuntimeDir();

// Creates Dir and its missing parents, each new one with Mode, and reads what
// Dir then is (without following a link) into Info. False with the last
// error set when a folder cannot be made or Dir cannot be read.
bool ForceDirectories(const std::string &Dir, mode_t Mode, struct stat &Info);

// Creates Dir and its missing parents, each new one with mode 0700. True when
// Dir then is a folder (not a link) owned by this user; False with the last
// error set otherwise (5 for a folder of another user or a link).
bool ForcePrivateDir(const std::string &Dir);

// The full path of the running executable (/proc/self/exe).
std::string ExeFileName();

// The folder of the running executable, with a trailing "/".
std::string ExePath();

// The system folder and the Windows folder of this layer: BRV_SYSTEM_DIR,
// default /usr/lib/brisvane/system32, and BRV_WINDOWS_DIR, default
// /usr/lib/brisvane (read at every call). Like their Windows namesakes they
// copy the folder with its terminating null into Buffer and return its
// length; when Size is too small they write nothing and return the size
// needed, terminating null included.
UINT GetSystemDirectory(char *Buffer, UINT Size);
UINT GetWindowsDirectory(char *Buffer, UINT Size);

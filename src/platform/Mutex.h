// Named mutexes across the processes of one user. A named mutex is a lock file
// in the user's runtime folder held with flock: while a live process holds
// a handle created under that name, creating it again reports 183.
#pragma once

#include "platform/Handles.h"

#include <string>

// Creates the mutex Name (or an unnamed one for a null or empty Name). When a
// handle of that name is open anywhere (this process included), returns a
// handle that holds nothing, with GetLastError 183 (ERROR_ALREADY_EXISTS);
// otherwise a handle that holds the mutex until it is closed, with
// GetLastError 0. Null on failure (the runtime folder or the lock file cannot
// be made), with the last error set. Attributes must be null; InitialOwner is
// accepted for the call's shape: every handle that was created first owns
// its mutex.
HANDLE CreateMutex(const void *Attributes, bool InitialOwner, const char *Name);

// The lock file that stands for the mutex Name.
std::string MutexLockFile(const std::string &Name);

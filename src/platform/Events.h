// Events and waits. An event is an eventfd; a name gives the same event to
// every handle created under it in this process while one of them is open.
// The waits poll the descriptors of their slots.
#pragma once

#include "platform/Handles.h"

constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_IO_COMPLETION = 192;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// Creates an event, or opens the one that already carries Name (then
// GetLastError is 183 and ManualReset and InitialState are ignored).
// Attributes must be null. Null on failure, with the last error set.
HANDLE CreateEvent(const void *Attributes, bool ManualReset, bool InitialState, const char *Name);

BOOL SetEvent(HANDLE Event);
BOOL ResetEvent(HANDLE Event);

// Waits until one of Count handles is signalled or Milliseconds have passed
// (INFINITE: no limit). Only a wait for any one object is offered (WaitAll
// must be False). When several are signalled, the lowest slot i is reported as
// WAIT_OBJECT_0 + i and only that object is claimed (an auto-reset event is
// cleared; the others stay signalled). WAIT_TIMEOUT (258) when the time passed;
// WAIT_FAILED with the last error set for bad arguments or a failed poll.
// Alertable is accepted and has no effect: nothing queues calls to a thread.
DWORD WaitForMultipleObjectsEx(DWORD Count, const HANDLE *Handles, bool WaitAll, DWORD Milliseconds,
                               bool Alertable);
DWORD WaitForMultipleObjects(DWORD Count, const HANDLE *Handles, bool WaitAll, DWORD Milliseconds);
DWORD WaitForSingleObject(HANDLE Handle, DWORD Milliseconds);

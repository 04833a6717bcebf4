// The service's side of the NT service: its event-log source and its control
// handler. The service events themselves are members of TBRVService
// (ServiceForm.h), defined in ServiceEvents.cpp.
#pragma once

#include "platform/WinTypes.h"

#include <string>

// The event-log source key of ServiceName under HKEY_LOCAL_MACHINE.
std::string EventSourceKey(const std::string &ServiceName);

// Writes the source key with "EventMessageFile" (the executable's full path)
// and "TypesSupported" (7: error, warning, information). A registry error
// while writing raises ERegistryException.
void AddEventSource(const std::string &ServiceName);

// Deletes the source key; the outcome is not reported.
void RemoveEventSource(const std::string &ServiceName);

// The service's control handler: passes CtrlCode to the framework's control
// entry, which queues it for the service's own thread.
void ServiceController(DWORD CtrlCode);

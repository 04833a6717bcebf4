// The service framework: what the program entry runs for the service mode and
// for /install and /uninstall on the NT family. It registers the service
// with the service control manager and removes it again, or hands the
// process to the manager: the control dispatcher on a thread of its own, the
// service's own thread for its events, and the main thread's message loop
// serving the monitor thread's log calls meanwhile.
#pragma once

#include "platform/WinTypes.h"

#include <string>

// The service's parameters beyond its name (BRVUtil.h's ServiceName).
inline constexpr const char *ServiceDisplayName = "Brisvane";
inline constexpr const char *ServiceDescription = "Posts IP address changes";
inline constexpr DWORD ServiceWaitHint = 5000;

// Creates BRVService and runs the service application: Install registers the
// service (then ServiceAfterInstall), else Uninstall removes it (then
// ServiceAfterUninstall), else the process serves as the service until it
// stops. Install and uninstall tell their outcome in a box captioned
// "Brisvane", the success unless Silent. A process that the service control
// manager did not start cannot serve as the service: the system's text of
// that error goes to the event log. Returns the process's exit code: 0 on
// success, 1 on failure.
int RunServiceApplication(bool Install, bool Uninstall, bool Silent);

// Reports State to the service control manager (with the wait hint while it
// is pending) and keeps it as BRVService's status. Any thread.
void ReportServiceStatus(DWORD State);

// The framework's control entry: the handler passes every control here. It
// reports the pending state of stop, pause and continue at once, answers
// interrogate, and queues the rest for the service's own thread.
void ServiceControlEntry(DWORD CtrlCode);

// The service side of the service control manager, for a service process
// that the manager started (ServiceControl's StartService, or systemd through
// the unit that CreateService wrote).
//
// The shape is the Windows one. The process's main routine (on any thread)
// calls StartServiceCtrlDispatcher with its service table; that call connects
// to the manager by making the service's control socket, runs the service's
// main routine on a thread of its own and serves the socket until the service
// reports SERVICE_STOPPED. The main routine registers the control handler
// first thing, then reports its status with SetServiceStatus (start pending
// until it says otherwise; then running, paused, stopped ...).
//
// The handler runs on the dispatcher's thread, one control at a time; the
// sender waits until it has returned. SIGTERM is the stop control: it reaches
// the handler as SERVICE_CONTROL_STOP as soon as the service accepts a stop.
// Status queries are answered from the last reported status, also while no
// handler is registered yet.
#pragma once

#include "platform/ServiceControl.h"

using LPSERVICE_MAIN_FUNCTION = void (*)(DWORD Argc, char **Argv);

struct SERVICE_TABLE_ENTRY {
  const char *lpServiceName;
  LPSERVICE_MAIN_FUNCTION lpServiceProc;
};

using LPHANDLER_FUNCTION = void (*)(DWORD Control);
// Returns 0 (NO_ERROR) when the control was handled, else the error that the
// sender of the control receives (120 for a control it does not handle).
using LPHANDLER_FUNCTION_EX = DWORD (*)(DWORD Control, DWORD EventType, void *EventData,
                                        void *Context);

struct SERVICE_STATUS_HANDLE__;
using SERVICE_STATUS_HANDLE = SERVICE_STATUS_HANDLE__ *;

// ServiceTable: the entry of the one service of this process, followed by an
// entry of nulls. Returns True once the service has reported stopped (or its
// main routine has returned, which counts as stopped) and its main routine
// has returned. False with the last error set: 1063 when this process was not
// started by the manager, 1056 when the service already runs (another process
// holds it) or a dispatcher already runs in this process, 87 for a bad table,
// or the error of making the runtime folder or the socket.
BOOL StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRY *ServiceTable);

// Registers the service's control handler; call it from the service's main
// routine. Null with the last error set: 1063 outside a dispatcher, 1060 for
// another service name.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(const char *ServiceName,
                                                 LPHANDLER_FUNCTION Handler);
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerEx(const char *ServiceName,
                                                   LPHANDLER_FUNCTION_EX Handler, void *Context);

// Reports the service's status; any thread may call it. SERVICE_STOPPED ends
// the dispatcher. False with 6 for a handle that is not the running
// dispatcher's, 13 for a state outside 1 to 7.
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE Handle, const SERVICE_STATUS *Status);

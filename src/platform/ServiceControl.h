// The service control manager: the service record in the registry file
// (HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\<name>), and the
// control socket by which a running service answers status queries and takes
// controls. The service side of that socket is ServiceDispatcher.h.
//
// Rights: querying needs nothing beyond reading the registry file. Creating,
// deleting, starting, changing and controlling a service needs the right to
// change the service database: root, or a user who may write the registry
// file. Others get error 5, as ordinary users do on Windows.
#pragma once

#include "platform/WinTypes.h"

#include <string>

struct SC_HANDLE__;
using SC_HANDLE = SC_HANDLE__ *;

// Manager rights.
constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
constexpr DWORD SC_MANAGER_LOCK = 0x0008;
constexpr DWORD SC_MANAGER_QUERY_LOCK_STATUS = 0x0010;
constexpr DWORD SC_MANAGER_MODIFY_BOOT_CONFIG = 0x0020;
constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;

// Service rights.
constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002;
constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
constexpr DWORD SERVICE_ENUMERATE_DEPENDENTS = 0x0008;
constexpr DWORD SERVICE_START = 0x0010;
constexpr DWORD SERVICE_STOP = 0x0020;
constexpr DWORD SERVICE_PAUSE_CONTINUE = 0x0040;
constexpr DWORD SERVICE_INTERROGATE = 0x0080;
constexpr DWORD SERVICE_USER_DEFINED_CONTROL = 0x0100;
constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;

// Standard and generic rights.
constexpr DWORD DELETE = 0x00010000;
constexpr DWORD READ_CONTROL = 0x00020000;
constexpr DWORD WRITE_DAC = 0x00040000;
constexpr DWORD WRITE_OWNER = 0x00080000;
constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD GENERIC_EXECUTE = 0x20000000;
constexpr DWORD GENERIC_ALL = 0x10000000;

// Service types.
constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr DWORD SERVICE_WIN32_SHARE_PROCESS = 0x20;
constexpr DWORD SERVICE_INTERACTIVE_PROCESS = 0x100;

// Start types.
constexpr DWORD SERVICE_BOOT_START = 0;
constexpr DWORD SERVICE_SYSTEM_START = 1;
constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_DISABLED = 4;

// Error control.
constexpr DWORD SERVICE_ERROR_IGNORE = 0;
constexpr DWORD SERVICE_ERROR_NORMAL = 1;
constexpr DWORD SERVICE_ERROR_SEVERE = 2;
constexpr DWORD SERVICE_ERROR_CRITICAL = 3;

// States.
constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;
constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
constexpr DWORD SERVICE_PAUSE_PENDING = 6;
constexpr DWORD SERVICE_PAUSED = 7;

// Controls; 128 to 255 are the service's own.
constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 5;

// Controls a service accepts (SERVICE_STATUS.dwControlsAccepted).
constexpr DWORD SERVICE_ACCEPT_STOP = 0x1;
constexpr DWORD SERVICE_ACCEPT_PAUSE_CONTINUE = 0x2;
constexpr DWORD SERVICE_ACCEPT_SHUTDOWN = 0x4;

constexpr DWORD SERVICE_CONFIG_DESCRIPTION = 1;
constexpr DWORD SERVICE_NO_CHANGE = 0xFFFFFFFF;

// Errors of this layer besides those in WinTypes.h.
constexpr DWORD ERROR_CALL_NOT_IMPLEMENTED = 120;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_INVALID_SERVICE_CONTROL = 1052;
constexpr DWORD ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
constexpr DWORD ERROR_SERVICE_DISABLED = 1058;
constexpr DWORD ERROR_PROCESS_ABORTED = 1067;

struct SERVICE_STATUS {
  DWORD dwServiceType = 0;
  DWORD dwCurrentState = 0;
  DWORD dwControlsAccepted = 0;
  DWORD dwWin32ExitCode = 0;
  DWORD dwServiceSpecificExitCode = 0;
  DWORD dwCheckPoint = 0;
  DWORD dwWaitHint = 0;
};

struct SERVICE_DESCRIPTION {
  const char *lpDescription = nullptr;
};

// Connects to the service control manager of this machine (MachineName and
// DatabaseName null or empty). Null with the last error set: 120 on the
// Windows 9x family (it has none), 5 when DesiredAccess asks to create
// services without the right to.
SC_HANDLE OpenSCManager(const char *MachineName, const char *DatabaseName, DWORD DesiredAccess);

// Opens the installed service Name (letter case ignored). Null with the last
// error set: 6 for a bad manager handle, 123 for a name that cannot be a
// service's, 1060 when no such service is installed, 5 when the registry file
// cannot be read or DesiredAccess holds rights beyond querying that the caller
// lacks. Without access to the registry file, a service that runs can still be
// opened for querying.
SC_HANDLE OpenService(SC_HANDLE Manager, const char *ServiceName, DWORD DesiredAccess);

// Records a new service. Dependencies: names each ended by a NUL, the list
// ended by a second NUL (a group name starts with "+"); null for none.
// ServiceStartName null means the system account. Where systemd runs, it also
// writes the service's unit, has systemd reload its units and, for an
// automatic start, enables the unit, so that a start goes through systemd.
// When any of these fails, the record and the unit are taken back and the
// call fails with the step's error, LastErrorReason naming the unit file or
// the systemctl call ("\"systemctl enable brvservice.service\" ended with
// exit code 1."). Null with the last error set: 1073 when a
// service of that name exists, 5 without the right, 87 for bad parameters;
// 5 (112 for a full disk) with LastErrorReason when the registry file cannot
// be written.
SC_HANDLE CreateService(SC_HANDLE Manager, const char *ServiceName, const char *DisplayName,
                        DWORD DesiredAccess, DWORD ServiceType, DWORD StartType, DWORD ErrorControl,
                        const char *BinaryPathName, const char *LoadOrderGroup, DWORD *TagId,
                        const char *Dependencies, const char *ServiceStartName,
                        const char *Password);

// Removes the service's record (and its unit). A running service goes on
// running until it stops. Needs the DELETE right. Where systemd runs and the
// service has a unit, "systemctl disable <unit>" goes before the unit file
// and "systemctl daemon-reload" after it; when either fails, the call still
// succeeds (the record and the unit file are gone) with the last error 0 and
// LastErrorReason naming the failed step(s) as SystemdUnit::Systemctl does
// ("\"systemctl disable brvservice.service\" ended with exit code 1."; two
// failures joined by a blank, the same failure once); otherwise it is empty.
BOOL DeleteService(SC_HANDLE Service);

// Level SERVICE_CONFIG_DESCRIPTION with a SERVICE_DESCRIPTION: sets the
// description (an empty or null text removes it). Needs SERVICE_CHANGE_CONFIG.
BOOL ChangeServiceConfig2(SC_HANDLE Service, DWORD InfoLevel, const void *Info);

// The service's status: asked of the running service over its control socket;
// stopped when nothing answers there (no socket, or one that its dead owner
// left behind). Needs SERVICE_QUERY_STATUS.
BOOL QueryServiceStatus(SC_HANDLE Service, SERVICE_STATUS *Status);

// Starts the service and returns once its process has connected (then it
// reports start pending until it says otherwise). Where systemd runs and the
// service has a unit, "systemctl start <unit>" does it (when systemctl cannot
// be run or fails, LastErrorReason says so); otherwise the
// executable of the record is started detached (own session, standard streams
// on /dev/null, folder /, this process's environment). NumArgs must be 0.
// Errors: 1056 already running, 1058 disabled, 2/3/5/193 the executable (or
// systemctl) cannot be started, 1067 its process ended before it connected
// (or systemctl failed), 1053 it did not connect in time, 5 without the
// SERVICE_START right.
BOOL StartService(SC_HANDLE Service, DWORD NumArgs, const char **Args);

// Hands a control to the running service and waits until its handler has
// taken it; Status receives the service's status afterwards. Errors: 87 for a
// code that is neither 1 to 4 nor 128 to 255; 5 without the matching right
// (stop, pause and continue, interrogate, user-defined control); 1062 when
// the service is not running; 1061 while it starts or stops, or before it
// has registered its handler; 1052 for stop, pause or continue that it does
// not accept now; the handler's own error; 1053 when it does not answer.
BOOL ControlService(SC_HANDLE Service, DWORD Control, SERVICE_STATUS *Status);

// Closes a manager or service handle. False with 6 for anything else.
BOOL CloseServiceHandle(SC_HANDLE Handle);

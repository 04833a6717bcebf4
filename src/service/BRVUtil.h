// Control codes and command delivery: the four commands that travel between
// the parts of the program, how they reach the monitor (the tray window's
// message and the service's control), the service's state and the text of the
// last system error.
#pragma once

#include "platform/SysError.h" // FormatLastError
#include "platform/WinTypes.h"
#include "platform/WindowBus.h"

#include <cstdint>
#include <string>

// The service's name: the name under which the control routines open it.
inline constexpr const char *ServiceName = "BRVService";
// The tray window's text, by which senders find it.
inline constexpr const char *RunItWindowText = "BRVRunIt";

// Messages of the tray window.
constexpr UINT WM_TRAYNOTIFY = WM_USER + 1; // lParam: the mouse message on the tray icon
constexpr UINT WM_RUNCOMMAND = WM_USER + 2; // wParam 0, lParam: the control code

// Control codes.
constexpr DWORD CommandStop = 1;
constexpr DWORD CommandStart = 128;
constexpr DWORD CommandReset = 129;
constexpr DWORD CommandRecheck = 130;

// The service's current state (1 stopped to 7 paused); -1 when the service
// cannot be opened or queried (for instance not installed); -2 when the
// service control manager cannot be opened (as on Windows 9x).
int32_t GetServiceStatus();

// Starts the service (CommandStart) or sends it Code as a control. True when
// the service control manager accepted it; Msg tells the outcome either way.
bool ControlTheService(DWORD Code, std::string &Msg);

// Where a command went.
struct TCommandDelivery {
  // The service path did its part: the NT family's service took the command,
  // or, on Windows 9x, there is no service path to fail.
  bool Service = false;
  // At least one tray window of a running /runit took the message.
  bool RunIt = false;
};

// Delivers Code to every tray window (not CommandStart) and, on the NT
// family, to the service; unless Silent, tells the user the outcome in a box
// captioned "BRVServ", on the NT family followed by a line saying so when a
// running /runit received the command. Service is False when the NT family's service path
// failed: the service did not take the command, or it could not be found (the
// box then gives the registry file's error where that file cannot be read or
// does not parse).
TCommandDelivery SendServiceCommand(DWORD Code, const std::string &Name, bool Silent);

// Window enumeration callback: posts WM_RUNCOMMAND with Code to Window when
// its text is exactly the tray window's. Always goes on.
BOOL PostToRunItWindow(HWND Window, LPARAM Code);

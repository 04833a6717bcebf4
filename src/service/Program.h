// The program entry of BRVServ: the modules' start-up, then one mode per
// process chosen by the command line's switches. A switch is a parameter
// "-" or "/" followed by its word in any letter case; order does not count.
//
//   (none), /install, /uninstall   the service (Windows 9x: start-up entry
//                                  and hidden run)
//   /config, /ShowDefaults         the configuration window
//   /runit                         foreground run with the tray icon
//   /runonce [/reset]              one check without tray icon, then end
//   /reset /recheck /start /stop   send that command to the running monitor
//   /silent /startonexit /testifinstalled /allowtestfromfile   modifiers
#pragma once

#include <string>

// Set from /silent: no success messages of install, uninstall and commands.
extern bool SilentMode;
// Set from /startonexit: the configuration window starts the service on OK.
extern bool StartServiceOnExit;

// Keeps the command line for HasSwitch.
void SetCommandLine(int Argc, const char *const *Argv);

// True when a parameter is "-" or "/" followed by Name (given in capitals),
// letter case ignored; the whole rest of the parameter must equal Name.
bool HasSwitch(const std::string &Name);

// Creates the named mutex owned by the caller. False when one of that name
// already exists (the handle just obtained is closed). Otherwise True; with
// CloseNow the handle is closed at once, else it is held until the process
// ends. Raises std::runtime_error when the mutex cannot be created for
// another reason (the runtime folder is not this user's own, the lock file
// cannot be made ...): the text names the folder or file and says why.
bool OneInstance(const std::string &MutexName, bool CloseNow);

// The modules' start-up, in this order: the router definitions, the version
// information, the settings (with /ShowDefaults), the help layer. Once per
// process, by ProgramEntry, whatever the mode (the GUI module's configuration
// window included). Errors go to the caller.
void StartUp(int Argc, const char *const *Argv);

// The whole program: start-up, then the mode of the command line. Returns the
// process's exit code: 0 when the mode ended normally, 1 when it failed or
// was refused, 2 for a command line without a mode.
int ProgramEntry(int Argc, char **Argv);

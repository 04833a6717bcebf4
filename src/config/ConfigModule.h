// The configuration mode as the GUI module's table offers it
// (service/TrayModule.h, Config).
#pragma once

// Starts Qt, makes the service module, shows the configuration window and
// returns the exit code when it closes: 0, or 1 when there is no display or
// the window fails. The program's start-up has run in the executable before.
int RunConfigWindow(int AllowTestFromFile);

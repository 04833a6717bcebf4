// The configuration mode as the GUI module's table offers it
// (service/TrayModule.h, Config).
#pragma once

// Starts Qt, runs the program's start-up in the module's own copy of the
// program, shows the configuration window and returns the exit code when it
// closes: 0, or 1 when there is no display or the start-up fails.
int RunConfigWindow(int Argc, const char *const *Argv, int ShowDefaults, int StartOnExit,
                    int AllowTestFromFile);

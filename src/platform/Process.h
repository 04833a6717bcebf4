// Processes: command lines split by the Windows rules (no shell), started with
// posix_spawn in a process group of their own, waited for through a pidfd in
// any wait, killed with SIGKILL together with their group.
// A process whose handle is closed before it was reaped is reaped in the
// background, so no child is ever left as a zombie.
#pragma once

#include "platform/Handles.h"

#include <string>
#include <vector>

constexpr DWORD STILL_ACTIVE = 259;

// Only the size field is read; no window state, desktop or standard handles
// are given to a new process (it inherits this process's standard streams).
struct STARTUPINFO {
  DWORD cb = sizeof(STARTUPINFO);
};

struct PROCESS_INFORMATION {
  HANDLE hProcess = nullptr; // a waitable process object
  HANDLE hThread = nullptr;  // always null: there is no separate thread object
  DWORD dwProcessId = 0;
  DWORD dwThreadId = 0;
};

// The arguments that a program started with CommandLine receives, by the
// rules of the Windows C runtime: the program name is the first token, which
// ends at a blank or tab outside double quotes, quotes removed, backslashes
// taken literally. Every later argument ends at a blank or tab outside
// quotes; double quotes group and are removed; 2n backslashes before a
// double quote give n backslashes and the quote groups, 2n+1 backslashes give
// n backslashes and a literal double quote; other backslashes stand for
// themselves; inside quotes "" gives one literal double quote; "" alone is an
// empty argument. Leading blanks are skipped.
std::vector<std::string> SplitCommandLine(const std::string &CommandLine);

// Finds the executable file that Name stands for: Name itself when it holds a
// "/", else the first executable regular file of that name in the folders
// of PATH ("/bin:/usr/bin" when PATH is not set; an empty entry is the
// current folder). 0 with Path set, or the error code (2 not found, 3 for a
// missing folder in Name, 5 when only a file that cannot be run is found).
DWORD ResolveProgram(const std::string &Name, std::string &Path);

// The process stays in the caller's process group: a program that may ask
// the caller's terminal (systemctl's password prompt) must not be in a
// background group, where a read from the terminal stops it. A kill then
// ends the process alone.
constexpr DWORD CREATE_IN_CALLER_GROUP = 0x80000000;

// Starts a process. With ApplicationName null the program is taken from the
// command line: a quoted first token names it; an unquoted one is tried up to
// each blank in turn (so "/opt/my tools/run 1" can find "/opt/my tools/run"),
// and the first text that names an executable file wins, the rest of the line
// giving the arguments. A name without "/" is searched along PATH; one with "/"
// is taken as a path. Attributes, Environment and CurrentDirectory must be
// null (the new process gets this process's environment and folder);
// of CreationFlags only CREATE_IN_CALLER_GROUP counts. The new process gets
// the standard three descriptors only, whatever InheritHandles says: no descriptor of this
// process is marked for inheritance (one that lacks close-on-exec by
// accident is closed too). It starts with no blocked signals and default
// signal actions, in a process group of its own (its id is the group's)
// unless CREATE_IN_CALLER_GROUP is given.
// False with the last error set on failure: 2 (not found), 3 (folder not
// found), 5 (not executable, or a folder), 193 (not a program) ...
BOOL CreateProcess(const char *ApplicationName, const char *CommandLine,
                   const void *ProcessAttributes, const void *ThreadAttributes, bool InheritHandles,
                   DWORD CreationFlags, const void *Environment, const char *CurrentDirectory,
                   const STARTUPINFO *StartupInfo, PROCESS_INFORMATION *ProcessInformation);

// Sends SIGKILL to the process and to its process group, so that the
// processes it started (a script's children) end with it. The process's exit
// code then reads ExitCode. False with error 5 when the process has already
// ended (what is left of its group is still killed, unless the process was
// collected before).
BOOL TerminateProcess(HANDLE Process, UINT ExitCode);

// STILL_ACTIVE (259) while the process runs; its exit status (0 to 255) once
// it has exited; for a process ended by a signal, 0xC0000000 plus the signal
// number, or the exit code given to TerminateProcess when that call killed it.
BOOL GetExitCodeProcess(HANDLE Process, DWORD *ExitCode);

// The process id behind a process handle; 0 for anything else.
DWORD GetProcessId(HANDLE Process);

// What /proc/<pid>/stat says of a process: its state, its parent, its
// session.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

// The fields of /proc/<Pid>/stat that follow the command name (which may
// itself hold spaces and parentheses): [0] is field 3, the state letter;
// [1] field 4, the parent's process id; [3] field 6, the session; and so
// on. Empty once the process is gone, even while the file is being read.
std::vector<std::string> ProcessStatFields(pid_t Pid);

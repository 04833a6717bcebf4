// Where this program keeps its run-time files, and where its executable lies.
#pragma once

#include "platform/WinTypes.h"

#include <string>
#include <sys/stat.h>

// The user's runtime folder (lock files of the named mutexes, the window bus):
// BRV_RUNTIME_DIR, else $XDG_RUNTIME_DIR/brisvane, else /tmp/brisvane-<uid>.
std::string RuntimeDir();

// The machine-wide runtime folder of the service (its control socket):
// BRV_RUNTIME_DIR, else /run/brisvane.
std::string ServiceRuntimeDir();

// Creates Dir and its missing parents, each new one with Mode, and reads what
// Dir then is (without following a link) into Info. False with the last
// error set when a folder cannot be made or Dir cannot be read.
bool ForceDirectories(const std::string &Dir, mode_t Mode, struct stat &Info);

// What keeps the folder Dir, whose own entry Info describes (read without
// following a link), from being trusted: empty when it is a folder, not a
// link, owned by the effective user (or by root, with RootMayOwn) and
// writable by nobody else; otherwise a text that names Dir and says why.
std::string FolderFault(const std::string &Dir, const struct stat &Info, bool RootMayOwn);

// Creates Dir and its missing parents, each new one with mode 0700. True when
// Dir then is this user's private folder (FolderFault finds nothing); False
// with the last error set otherwise (5 for a link, a folder of another user
// or one that others may write to).
bool ForcePrivateDir(const std::string &Dir);

// Whether Dir already is this user's private folder (nothing is made).
bool IsPrivateDir(const std::string &Dir);

// Why Path in the user's runtime folder (a folder on the way to it included)
// could not be used after error Code, as a sentence: the fault of the runtime
// folder or of a folder between it and Path, naming it; when they are all
// this user's private folders, Path named with the system's text for Code.
std::string RuntimeFault(const std::string &Path, DWORD Code);

// The full path of the running executable (/proc/self/exe).
std::string ExeFileName();

// The folder of the running executable, with a trailing "/".
std::string ExePath();

// Whether Path names something that is not a folder (following links), and
// whether it names a folder.
bool FileExists(const std::string &Path);
bool DirectoryExists(const std::string &Path);

// The system folder and the Windows folder of this layer: BRV_SYSTEM_DIR,
// default /usr/lib/brisvane/system32, and BRV_WINDOWS_DIR, default
// /usr/lib/brisvane (read at every call). Like their Windows namesakes they
// copy the folder with its terminating null into Buffer and return its
// length; when Size is too small they write nothing and return the size
// needed, terminating null included.
UINT GetSystemDirectory(char *Buffer, UINT Size);
UINT GetWindowsDirectory(char *Buffer, UINT Size);

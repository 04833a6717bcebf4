// The temporary folder and unique temporary file names.
#pragma once

#include "platform/WinTypes.h"

constexpr DWORD MAX_PATH = 260;

// Writes the temporary folder ($TMPDIR, else /tmp), ending in "/", into
// Buffer. Returns its length without the terminating null; when Buffer holds
// fewer than that plus one characters, returns the size needed (null
// included) and writes nothing.
DWORD GetTempPath(DWORD BufferLength, char *Buffer);

// Makes the name PathName + "/" + the first three characters of Prefix + a
// hexadecimal number (1 to FFFF, upper-case digits) + ".TMP" into
// TempFileName (MAX_PATH characters). With Unique 0 the number is chosen so
// that the file did not exist, and the empty file is created (exclusively,
// mode 0600); with any other Unique that number is used and nothing is
// created. Returns the number; 0 on failure with the last error set (267 for
// a missing folder, 80 when every number is taken, 111 when the name does
// not fit); where the file could not be created, LastErrorReason gives the
// system's words for why ("No such file or directory").
UINT GetTempFileName(const char *PathName, const char *Prefix, UINT Unique, char *TempFileName);

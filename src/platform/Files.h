// Reading a whole file: the one loop that the registry store, the window
// bus, the router definitions and the saved-page lookup share; and writes
// that fail, rather than end the process, at the file size limit.
#pragma once

#include <string>
#include <string_view>

// Appends what is left to read from Fd to Data; a read that a signal
// interrupts is repeated. False with errno set on a read error (what was read
// before it stays in Data).
bool ReadToEnd(int Fd, std::string &Data);

// Data becomes the whole content of the file FileName. False with errno set
// when the file cannot be opened or read.
bool ReadWholeFile(const std::string &FileName, std::string &Data);

// Writes all of Data to Fd; a write that a signal interrupts is repeated.
// False with errno set when a write fails or writes nothing.
bool WriteAll(int Fd, std::string_view Data);

// Ignores SIGXFSZ for the whole process, so that a write past the file size
// limit (ulimit -f) fails with EFBIG and the save that made it reports that,
// instead of the signal ending the process half-way. Call it at the start of
// the program; processes it starts get the default action back.
void IgnoreFileSizeSignal();

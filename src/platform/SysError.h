// The system's message texts for the error codes that this program meets,
// and the translation of C library errors into those codes.
#pragma once

#include "platform/WinTypes.h"

#include <string>

constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;
constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_DIRECTORY = 267;
constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;

// The message text of Code as the system's message table holds it, line end
// (CR LF) included, insert sequences such as %1 left as they stand.
// False when the table has no text for Code.
bool SystemMessageText(DWORD Code, std::string &Text);

// Looks up the text of Code the way a message-formatting call does when it is
// asked to fill insert sequences from an argument array and is given no
// arguments. On success returns the length of Text (line end included). Returns
// 0 and sets the last error when there is no text (317), when the text holds an
// insert sequence that cannot be filled (87), or when the text with its
// terminating null does not fit MaxChars characters (122).
DWORD FormatSystemMessage(DWORD Code, DWORD MaxChars, std::string &Text);

// The text of Code without its line end; empty when there is none.
std::string SysErrorMessage(DWORD Code);

// The system error code that stands for a C library errno value.
DWORD WinErrorFromErrno(int Errno);

// The system's text for the calling thread's last error, then " (0x<code>)".
std::string FormatLastError();

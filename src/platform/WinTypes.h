// Basic Windows-style types, error codes and the range error that the system
// relies on. Only what the program uses is declared here.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

using DWORD = uint32_t;
using LONG = int32_t;
using UINT = uint32_t;
using WORD = uint16_t;
using BYTE = uint8_t;
using BOOL = int;

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_IO_PENDING = 997;
constexpr DWORD ERROR_BADDB = 1009;
constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr DWORD ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
constexpr DWORD ERROR_SERVICE_NOT_ACTIVE = 1062;
constexpr DWORD ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
constexpr DWORD ERROR_SERVICE_EXISTS = 1073;
constexpr DWORD ERROR_SERVICE_MARKED_FOR_DELETE = 1072;

// The calling thread's last error, as the platform calls leave it.
DWORD GetLastError();
void SetLastError(DWORD Code);
// A call that failed at a file leaves beside the code which file and the
// system's reason ("cannot write the registry file <file>: Permission
// denied"); LastErrorReason gives it until the last error is set again, and
// is empty for a code set alone.
void SetLastError(DWORD Code, const std::string &Reason);
std::string LastErrorReason();

// Raised wherever a value leaves its range (an index past an array, a number
// that does not fit its target), as range-checked code would.
class ERangeError : public std::runtime_error {
public:
  ERangeError() : std::runtime_error("Range check error") {}
};

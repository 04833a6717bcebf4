/*
 * Answers error-code questions from a fixed table of system message texts, each stored without its
 * line end. SystemMessageText is the one lookup and adds CR LF. FormatSystemMessage adds the
 * failure codes of a formatting call on top of it, SysErrorMessage strips the line end again, and
 * FormatLastError formats the calling thread's last error through FormatSystemMessage.
 * WinErrorFromErrno maps errno values onto codes of the same family, so a caller of the C library
 * can set a last error that other code reads the usual way.
 */
#include "platform/SysError.h"

#include <cerrno>
#include <cstddef>
#include <fmt/format.h>
#include <map>

namespace {

// Built once on the first call, as a function-local static, so its initialisation is thread-safe;
// it is read-only after that. Codes are looked up exactly, with no fallback to a generic text.
const std::map<DWORD, const char *> &Messages() {
  static const std::map<DWORD, const char *> Table = {
      {0, "The operation completed successfully."},
      {1, "Incorrect function."},
      {2, "The system cannot find the file specified."},
      {3, "The system cannot find the path specified."},
      {4, "The system cannot open the file."},
      {5, "Access is denied."},
      {6, "The handle is invalid."},
      {8, "Not enough memory resources are available to process this command."},
      {13, "The data is invalid."},
      {14, "Not enough memory resources are available to complete this operation."},
      {19, "The media is write protected."},
      {32, "The process cannot access the file because it is being used by another process."},
      {50, "The request is not supported."},
      {80, "The file exists."},
      {87, "The parameter is incorrect."},
      {111, "The file name is too long."},
      {112, "There is not enough space on the disk."},
      {120, "This function is not supported on this system."},
      {122, "The data area passed to a system call is too small."},
      {126, "The specified module could not be found."},
      {127, "The specified procedure could not be found."},
      {183, "Cannot create a file when that file already exists."},
      {193, "%1 is not a valid Win32 application."},
      {206, "The filename or extension is too long."},
      {234, "More data is available."},
      {258, "The wait operation timed out."},
      {259, "No more data is available."},
      {267, "The directory name is invalid."},
      {317, "The system cannot find message text for message number 0x%1 in the message file "
            "for %2."},
      {997, "Overlapped I/O operation is in progress."},
      {1009, "The configuration registry database is corrupt."},
      {1051, "A stop control has been sent to a service that other running services are "
             "dependent on."},
      {1052, "The requested control is not valid for this service."},
      {1053, "The service did not respond to the start or control request in a timely fashion."},
      {1055, "The service database is locked."},
      {1056, "An instance of the service is already running."},
      {1058, "The service cannot be started, either because it is disabled or because it has no "
             "enabled devices associated with it."},
      {1060, "The specified service does not exist as an installed service."},
      {1061, "The service cannot accept control messages at this time."},
      {1062, "The service has not been started."},
      {1063, "The service process could not connect to the service controller."},
      {1067, "The process terminated unexpectedly."},
      {1072, "The specified service has been marked for deletion."},
      {1073, "The specified service already exists."},
      {1168, "Element not found."},
      {1460, "This operation returned because the timeout period expired."},
  };
  return Table;
}

// %1 to %99: an insert sequence that needs an argument.
bool HasInsert(const std::string &Text) {
  // Looks at each '%' together with the character after it; a '%' as the last character has none
  // and counts as no insert. Example: "50%%" skips the escaped pair and gives false, while "%1 is
  // ..." gives true at the first pair.
  for (std::size_t I = 0; I + 1 < Text.size(); ++I) {
    if (Text[I] != '%')
      continue;
    char Next = Text[I + 1];
    if (Next >= '1' && Next <= '9')
      return true;
    ++I; // %% and the other escapes stand for themselves here
  }
  return false;
}

} // namespace

bool SystemMessageText(DWORD Code, std::string &Text) {
  auto It = Messages().find(Code);
  if (It == Messages().end())
    return false;
  // The stored texts carry no line end. CR LF is added here so callers get the text as a
  // formatting call returns it, and SysErrorMessage and FormatLastError cut exactly these two
  // characters off.
  Text = std::string(It->second) + "\r\n";
  return true;
}

DWORD FormatSystemMessage(DWORD Code, DWORD MaxChars, std::string &Text) {
  std::string Found;
  if (!SystemMessageText(Code, Found)) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  // A text with %1..%9 would need arguments that this call never has, so the call fails the way a
  // formatting call with an empty argument array does; code 193 is such a text.
  if (HasInsert(Found)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // MaxChars counts the terminating null too: a text of 40 characters, CR LF included, needs
  // MaxChars of at least 41.
  if (Found.size() + 1 > MaxChars) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  Text = std::move(Found);
  return static_cast<DWORD>(Text.size());
}

std::string SysErrorMessage(DWORD Code) {
  std::string Text;
  if (!SystemMessageText(Code, Text))
    return "";
  // SystemMessageText returned true, so the text ends in the two line-end characters removed here.
  Text.resize(Text.size() - 2);
  return Text;
}

DWORD WinErrorFromErrno(int Errno) {
  // Codes with no named constant here are written as numbers, and the trailing comment quotes
  // their table text; any errno not listed falls to ERROR_INVALID_FUNCTION.
  switch (Errno) {
  case 0:
    return ERROR_SUCCESS;
  case ENOENT:
    return ERROR_FILE_NOT_FOUND;
  case ENOTDIR:
  case ELOOP:
    return ERROR_PATH_NOT_FOUND;
  case EACCES:
  case EPERM:
  case EISDIR:
    return ERROR_ACCESS_DENIED;
  case EBADF:
    return ERROR_INVALID_HANDLE;
  case EMFILE:
  case ENFILE:
    return 4; // the system cannot open the file
  case ENOMEM:
    return ERROR_NOT_ENOUGH_MEMORY;
  case EROFS:
    return 19; // write protected
  case EBUSY:
  case ETXTBSY:
    return 32; // sharing violation
  case EEXIST:
    return ERROR_FILE_EXISTS;
  case EINVAL:
    return ERROR_INVALID_PARAMETER;
  case ENOSPC:
  case EDQUOT:
    return 112; // disk full
  case ENOSYS:
    return 120; // not supported on this system
  case EOPNOTSUPP:
    return 50; // request not supported
  case ENOEXEC:
    return ERROR_BAD_EXE_FORMAT;
  case ENAMETOOLONG:
  case E2BIG:
    return ERROR_FILENAME_EXCED_RANGE;
  case ETIMEDOUT:
    return 1460; // time-out period expired
  default:
    return ERROR_INVALID_FUNCTION;
  }
}

std::string FormatLastError() {
  std::string Text;
  // 510 characters is the room given to the formatting call. A failed lookup (unknown code, insert
  // sequence, text too long) falls back to a fixed text whose last two characters are blanks, so
  // the same two-character cut below works for both.
  if (FormatSystemMessage(GetLastError(), 510, Text) == 0)
    Text = "Unknown error (FormatMessage failed).  ";
  // The line end of a system text; the two blanks of the fallback.
  Text.resize(Text.size() - 2);
  return fmt::format("{} (0x{:X})", Text, GetLastError());
}

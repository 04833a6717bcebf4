/*
 * Checks the system-error helpers against fixed tables: the message text for a code, a formatting
 * call that behaves like the system message call, including its failure codes and buffer limit,
 * and the translation of errno values into system error codes.
 */
#include "platform/SysError.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace {

TEST(SysError, MessageTexts) {
  struct {
    DWORD Code;
    const char *Text;
  } Cases[] = {
      {2, "The system cannot find the file specified."},
      {3, "The system cannot find the path specified."},
      {5, "Access is denied."},
      {122, "The data area passed to a system call is too small."},
      {183, "Cannot create a file when that file already exists."},
      {258, "The wait operation timed out."},
      {1053, "The service did not respond to the start or control request in a timely fashion."},
      {1056, "An instance of the service is already running."},
      {1060, "The specified service does not exist as an installed service."},
      {1062, "The service has not been started."},
      {1063, "The service process could not connect to the service controller."},
      {1072, "The specified service has been marked for deletion."},
      {1073, "The specified service already exists."},
      {12345, ""},
  };
  // A code with no message, such as 12345 here, gives an empty string rather than a failure;
  // streaming the code names the failing case.
  for (auto &C : Cases)
    EXPECT_EQ(SysErrorMessage(C.Code), C.Text) << C.Code;
}

TEST(SysError, FormatSystemMessageLikeTheSystemCall) {
  std::string Text;
  // The text keeps its trailing CR LF, and the returned length counts characters without the null:
  // 17 + 2 = 19.
  DWORD Length = FormatSystemMessage(5, 510, Text);
  EXPECT_EQ(Text, "Access is denied.\r\n");
  EXPECT_EQ(Length, Text.size());

  struct {
    DWORD Code;
    DWORD MaxChars;
    DWORD Error;
  } Failures[] = {
      {12345, 510, ERROR_MR_MID_NOT_FOUND},                 // no text
      {ERROR_BAD_EXE_FORMAT, 510, ERROR_INVALID_PARAMETER}, // "%1" without arguments
      {5, 19, ERROR_INSUFFICIENT_BUFFER},                   // text + CR LF + null is 20
  };
  for (auto &F : Failures) {
    // Cleared each time so the check sees the code set by this failing call, not one left over.
    SetLastError(0);
    // A failing call must leave the output string untouched.
    std::string Out = "unchanged";
    EXPECT_EQ(FormatSystemMessage(F.Code, F.MaxChars, Out), 0u) << F.Code;
    EXPECT_EQ(GetLastError(), F.Error) << F.Code;
    EXPECT_EQ(Out, "unchanged");
  }
  // Twenty characters fit the 19 of text plus the null, so one more than the failing case
  // succeeds.
  EXPECT_EQ(FormatSystemMessage(5, 20, Text), 19u);
}

TEST(SysError, ErrnoTranslation) {
  struct {
    int Errno;
    DWORD Code;
  } Cases[] = {{0, 0},         {ENOENT, 2},  {ENOTDIR, 3},  {EACCES, 5},
               {EPERM, 5},     {ENOMEM, 8},  {EEXIST, 80},  {EINVAL, 87},
               {ENOEXEC, 193}, {E2BIG, 206}, {ENOSPC, 112}, {EXDEV, ERROR_INVALID_FUNCTION}};
  // EACCES and EPERM both map to the same code, and 0 stays 0.
  for (auto &C : Cases)
    EXPECT_EQ(WinErrorFromErrno(C.Errno), C.Code) << C.Errno;
}

} // namespace

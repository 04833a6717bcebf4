#include "notify/WriteTempFile.h"

#include "platform/AsciiText.h"
#include "platform/Files.h"
#include "platform/SysError.h"
#include "platform/TempFile.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

// Opens Path afresh, writes Text and CR LF, closes it; true when every one
// of these succeeded.
bool WritePage(const char *Path, const std::string &Text) {
  UniqueFd File(::open(Path, O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (!File)
    return false;
  bool Ok = WriteAll(File.Get(), Text) && WriteAll(File.Get(), "\r\n");
  // A failed close can mean that the bytes never reached the file.
  if (File.Close() != 0)
    Ok = false;
  return Ok;
}

} // namespace

bool WriteTempFile(const std::string &Text, std::string &FileName, std::string &ErrText) {
  FileName.clear();
  ErrText.clear();
  try {
    char Folder[MAX_PATH + 1] = {};
    const DWORD Length = GetTempPath(MAX_PATH, Folder);
    // A folder whose path does not fit the buffer is no usable folder.
    if (Length == 0 || Length >= MAX_PATH) {
      ErrText = "\"GetTempPath\" error.";
      return false;
    }
    char Name[MAX_PATH + 1] = {};
    if (GetTempFileName(Folder, "BRV", 0, Name) == 0) {
      // The system's own words where there are some: "No such file or
      // directory" says more of a folder than the code's text does.
      const std::string Reason = LastErrorReason().empty() ? FormatLastError() : LastErrorReason();
      ErrText = "\"GetTempFileName\" error. Temporary folder \"" + EscapeControls(Folder) +
                "\": " + Reason;
      return false;
    }
    if (!WritePage(Name, Text)) {
      // No name goes back to the caller, so nobody else could remove it.
      ::unlink(Name);
      ErrText = "Problems writing to temporary file.";
      return false;
    }
    FileName = Name;
    return true;
  } catch (const std::exception &) {
    ErrText = "Problems writing to temporary file.";
    return false;
  }
}

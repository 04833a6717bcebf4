/*
 * Provides the temporary folder and numbered temporary file names. GetTempFileName builds each
 * candidate with MakeName, starting at NextStart and stepping through the 16-bit numbers. It
 * claims a name by creating the file exclusively, so two callers never get the same new file.
 */
#include "platform/TempFile.h"

#include "platform/UniqueFd.h"

#include "platform/SysError.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fmt/format.h>
#include <string>
#include <unistd.h>

namespace {

std::string MakeName(const char *PathName, const char *Prefix, UINT Number) {
  std::string Name = PathName;
  if (Name.empty() || Name.back() != '/')
    Name += '/';
  // Example: folder /tmp, prefix "abcd" and number 0x1A2 give /tmp/abc1A2.TMP; a null prefix adds
  // nothing.
  Name.append(Prefix != nullptr ? Prefix : "", 0, 3);
  return Name + fmt::format("{:X}.TMP", Number);
}

// Where the search for a free number starts; differs from call to call and
// from process to process.
UINT NextStart() {
  static std::atomic<UINT> Counter{static_cast<UINT>(getpid()) * 7919u ^
                                   static_cast<UINT>(time(nullptr))};
  // fetch_add gives concurrent callers different starting points; the mask keeps the number to 16
  // bits, and the caller skips 0.
  return Counter.fetch_add(1) & 0xFFFF;
}

} // namespace

DWORD GetTempPath(DWORD BufferLength, char *Buffer) {
  const char *Env = getenv("TMPDIR");
  std::string Path = Env != nullptr && *Env != '\0' ? Env : "/tmp";
  if (Path.back() != '/')
    Path += '/';
  if (Buffer == nullptr || BufferLength < Path.size() + 1)
    return static_cast<DWORD>(Path.size() + 1);
  memcpy(Buffer, Path.c_str(), Path.size() + 1);
  return static_cast<DWORD>(Path.size());
}

UINT GetTempFileName(const char *PathName, const char *Prefix, UINT Unique, char *TempFileName) {
  if (PathName == nullptr || TempFileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto Store = [&](const std::string &Name) {
    if (Name.size() + 1 > MAX_PATH) {
      SetLastError(ERROR_BUFFER_OVERFLOW);
      return false;
    }
    memcpy(TempFileName, Name.c_str(), Name.size() + 1);
    return true;
  };
  if (Unique != 0) {
    // A given number keeps only its low 16 bits: 0x12345 becomes 0x2345.
    Unique &= 0xFFFF;
    return Store(MakeName(PathName, Prefix, Unique)) ? Unique : 0;
  }
  UINT Number = NextStart();
  // At most 0xFFFF tries, so each nonzero 16-bit number is tried once; the step wraps from 0xFFFF
  // to 0, which then becomes 1.
  for (UINT Tries = 0; Tries < 0xFFFF; ++Tries, Number = (Number + 1) & 0xFFFF) {
    if (Number == 0)
      Number = 1;
    std::string Name = MakeName(PathName, Prefix, Number);
    if (Name.size() + 1 > MAX_PATH)
      return Store(Name) ? Number : 0;
    // O_EXCL fails with EEXIST on a taken name, which moves the search on to the next number. The
    // descriptor closes at once and the empty file stays.
    if (UniqueFd(open(Name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)))
      return Store(Name) ? Number : 0;
    if (errno == EEXIST)
      continue;
    const int Error = errno;
    SetLastError(Error == ENOENT || Error == ENOTDIR ? ERROR_DIRECTORY : WinErrorFromErrno(Error),
                 std::strerror(Error));
    return 0;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

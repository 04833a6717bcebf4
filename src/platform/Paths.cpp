#include "platform/Paths.h"

#include "platform/SysError.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Env(const char *Name) {
  const char *Value = getenv(Name);
  return Value != nullptr ? Value : "";
}

UINT CopyFolder(const std::string &Folder, char *Buffer, UINT Size) {
  if (Buffer == nullptr || Size < Folder.size() + 1)
    return static_cast<UINT>(Folder.size() + 1);
  Folder.copy(Buffer, Folder.size());
  Buffer[Folder.size()] = '\0';
  return static_cast<UINT>(Folder.size());
}

std::string EnvOr(const char *Name, const char *Default) {
  std::string Value = Env(Name);
  return Value.empty() ? Default : Value;
}

} // namespace

UINT GetSystemDirectory(char *Buffer, UINT Size) {
  return CopyFolder(EnvOr("BRV_SYSTEM_DIR", "/usr/lib/brisvane/system32"), Buffer, Size);
}

UINT GetWindowsDirectory(char *Buffer, UINT Size) {
  return CopyFolder(EnvOr("BRV_WINDOWS_DIR", "/usr/lib/brisvane"), Buffer, Size);
}

std::string RuntimeDir() {
  std::string Dir = Env("BRV_RUNTIME_DIR");
  if (!Dir.empty())
    return Dir;
  Dir = Env("XDG_RUNTIME_DIR");
  if (!Dir.empty())
    return Dir + "/brisvane";
  return "/tmp/brisvane-" + std::to_string(geteuid());
}

std::string ServiceRuntimeDir() {
  std::string Dir = Env("BRV_RUNTIME_DIR");
  return Dir.empty() ? "/run/brisvane" : Dir;
}

bool ForceDirectories(const std::string &Dir, mode_t Mode, struct stat &Info) {
  // Parents first; a parent that exists is left as it is.
  for (std::size_t Slash = Dir.find('/', 1); Slash != std::string::npos;
       Slash = Dir.find('/', Slash + 1)) {
    std::string Parent = Dir.substr(0, Slash);
    if (mkdir(Parent.c_str(), Mode) != 0 && errno != EEXIST) {
      SetLastError(WinErrorFromErrno(errno));
      return false;
    }
  }
  if ((mkdir(Dir.c_str(), Mode) != 0 && errno != EEXIST) || lstat(Dir.c_str(), &Info) != 0) {
    SetLastError(WinErrorFromErrno(errno));
    return false;
  }
  return true;
}

bool ForcePrivateDir(const std::string &Dir) {
  if (Dir.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  struct stat St {};
  if (!ForceDirectories(Dir, 0700, St))
    return false;
  if (!S_ISDIR(St.st_mode)) {
    SetLastError(S_ISLNK(St.st_mode) ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
    return false;
  }
  if (St.st_uid != geteuid()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

std::string ExeFileName() {
  char Buffer[PATH_MAX];
  ssize_t Length = readlink("/proc/self/exe", Buffer, sizeof Buffer);
  if (Length <= 0 || Length >= static_cast<ssize_t>(sizeof Buffer))
    return "";
  return std::string(Buffer, Length);
}

std::string ExePath() {
  std::string File = ExeFileName();
  return File.substr(0, File.rfind('/') + 1);
}

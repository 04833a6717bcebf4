/*
 * Finds this program's folders from environment variables with fixed defaults, and creates and
 * checks the runtime folders. ForcePrivateDir builds a folder chain with ForceDirectories and then
 * judges the final entry with FolderFault. RuntimeFault walks from RuntimeDir down to a failing
 * path with the same test to explain an error. Failures set the last error through
 * WinErrorFromErrno.
 */
#include "platform/Paths.h"

#include "platform/SysError.h"
#include "platform/Users.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string Env(const char *Name) {
  const char *Value = getenv(Name);
  // An unset variable and an empty one both give "".
  return Value != nullptr ? Value : "";
}

UINT CopyFolder(const std::string &Folder, char *Buffer, UINT Size) {
  // Example: "/usr/lib/brisvane" has 17 characters. With Size 17 nothing is written and 18 is
  // returned. With Size 18 the folder is copied and 17 is returned.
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

bool FileExists(const std::string &Path) {
  struct stat St {};
  // stat follows links, so a link to a file counts as a file and a broken link counts as nothing.
  return !Path.empty() && stat(Path.c_str(), &St) == 0 && !S_ISDIR(St.st_mode);
}

bool DirectoryExists(const std::string &Path) {
  struct stat St {};
  return !Path.empty() && stat(Path.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
}

UINT GetSystemDirectory(char *Buffer, UINT Size) {
  return CopyFolder(EnvOr("BRV_SYSTEM_DIR", "/usr/lib/brisvane/system32"), Buffer, Size);
}

UINT GetWindowsDirectory(char *Buffer, UINT Size) {
  return CopyFolder(EnvOr("BRV_WINDOWS_DIR", "/usr/lib/brisvane"), Buffer, Size);
}

std::string RuntimeDir() {
  // Used as it stands, with no "brisvane" part added.
  std::string Dir = Env("BRV_RUNTIME_DIR");
  if (!Dir.empty())
    return Dir;
  Dir = Env("XDG_RUNTIME_DIR");
  if (!Dir.empty())
    return Dir + "/brisvane";
  // The effective uid keeps users apart in the shared /tmp.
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
    // EEXIST is accepted, so an existing parent passes whatever its owner or mode. Only Dir itself
    // is judged, by the caller.
    if (mkdir(Parent.c_str(), Mode) != 0 && errno != EEXIST) {
      SetLastError(WinErrorFromErrno(errno));
      return false;
    }
  }
  // lstat reports a link at Dir as a link instead of following it.
  if ((mkdir(Dir.c_str(), Mode) != 0 && errno != EEXIST) || lstat(Dir.c_str(), &Info) != 0) {
    SetLastError(WinErrorFromErrno(errno));
    return false;
  }
  return true;
}

std::string FolderFault(const std::string &Dir, const struct stat &Info, bool RootMayOwn) {
  // The link test comes first, because an entry read with lstat is never a folder when it is a
  // link.
  if (S_ISLNK(Info.st_mode))
    return fmt::format("the folder \"{}\" is a link", Dir);
  if (!S_ISDIR(Info.st_mode))
    return fmt::format("\"{}\" is not a folder", Dir);
  // With RootMayOwn the owner must pass TrustedUser; otherwise it must be the effective user.
  if (RootMayOwn ? !TrustedUser(Info.st_uid) : Info.st_uid != geteuid())
    return fmt::format("the folder \"{}\" belongs to user {}", Dir, Info.st_uid);
  if ((Info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return fmt::format("the folder \"{}\" can be written by other users (mode {:04o})", Dir,
                       Info.st_mode & 07777);
  return "";
}

bool ForcePrivateDir(const std::string &Dir) {
  if (Dir.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  struct stat St {};
  // Mode 0700 applies only to folders made now. A folder that already exists keeps its mode and is
  // judged by FolderFault.
  if (!ForceDirectories(Dir, 0700, St))
    return false;
  if (!FolderFault(Dir, St, false).empty()) {
    // A link or an unfit folder gives ERROR_ACCESS_DENIED. An entry that is not a folder gives
    // ERROR_PATH_NOT_FOUND.
    SetLastError(S_ISDIR(St.st_mode) || S_ISLNK(St.st_mode) ? ERROR_ACCESS_DENIED
                                                            : ERROR_PATH_NOT_FOUND);
    return false;
  }
  return true;
}

bool IsPrivateDir(const std::string &Dir) {
  struct stat St {};
  return !Dir.empty() && lstat(Dir.c_str(), &St) == 0 && FolderFault(Dir, St, false).empty();
}

std::string RuntimeFault(const std::string &Path, DWORD Code) {
  // The runtime folder, each folder below it on the way to Path, and Path
  // itself when it is a folder or a link.
  const std::string Root = RuntimeDir();
  std::vector<std::string> Dirs{Root};
  // The "/" after the prefix keeps "/run/brisvane2" from counting as inside "/run/brisvane".
  // Example: Root "/r" and Path "/r/a/b" give "/r", "/r/a", "/r/a/b".
  if (Path.size() > Root.size() + 1 && Path.compare(0, Root.size(), Root) == 0 &&
      Path[Root.size()] == '/') {
    for (std::size_t Slash = Path.find('/', Root.size() + 1); Slash != std::string::npos;
         Slash = Path.find('/', Slash + 1))
      Dirs.push_back(Path.substr(0, Slash));
    Dirs.push_back(Path);
  }
  for (const std::string &Dir : Dirs) {
    struct stat St {};
    const bool Found = lstat(Dir.c_str(), &St) == 0;
    // Path itself is judged only when it is a folder or a link.
    if (Dir == Path && !(Found && (S_ISDIR(St.st_mode) || S_ISLNK(St.st_mode))))
      break; // Path is a file, or missing
    if (!Found)
      return fmt::format("the folder \"{}\" cannot be used: {}", Dir,
                         SysErrorMessage(WinErrorFromErrno(errno)));
    std::string Fault = FolderFault(Dir, St, false);
    if (!Fault.empty())
      return Fault + ".";
  }
  // Reached when every folder on the way passes.
  return fmt::format("\"{}\": {}", Path, SysErrorMessage(Code));
}

std::string ExeFileName() {
  char Buffer[PATH_MAX];
  ssize_t Length = readlink("/proc/self/exe", Buffer, sizeof Buffer);
  // readlink adds no terminating null. A result that fills the whole buffer may be cut short, so
  // it gives "".
  if (Length <= 0 || Length >= static_cast<ssize_t>(sizeof Buffer))
    return "";
  return std::string(Buffer, Length);
}

std::string ExePath() {
  std::string File = ExeFileName();
  // With no "/" (an empty name included), rfind's npos plus one wraps to 0 and the result is "".
  return File.substr(0, File.rfind('/') + 1);
}

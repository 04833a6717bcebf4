#include "platform/RegStore.h"

#include "platform/AsciiText.h"

#include "platform/Files.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *DefaultRegistryFile = "/etc/brisvane/registry.reg";

DWORD ErrorOfErrno(int Errno) {
  return (Errno == ENOSPC || Errno == EDQUOT) ? ERROR_DISK_FULL : ERROR_ACCESS_DENIED;
}

// The code for a failed write; Error says what could not be done to which
// file ("cannot write the registry file /etc/brisvane/registry.reg") and the
// system's reason after it.
DWORD WriteFailure(int Errno, const std::string &What, std::string &Error) {
  Error = What + ": " + std::strerror(Errno);
  return ErrorOfErrno(Errno);
}

std::string CannotWriteFile(const std::string &File) {
  return "cannot write the registry file " + EscapeControls(File);
}

std::string CannotWriteFolder(const std::string &Folder) {
  return "cannot write the registry file's folder " + EscapeControls(Folder);
}

std::string CannotCreateFolder(const std::string &Folder) {
  return "cannot create the registry file's folder " + EscapeControls(Folder);
}

std::string CannotOpenLock(const std::string &Lock) {
  return "cannot open the registry file's lock file " + EscapeControls(Lock);
}

std::string FolderOf(const std::string &Path) {
  size_t Slash = Path.rfind('/');
  if (Slash == std::string::npos)
    return ".";
  return Slash == 0 ? "/" : Path.substr(0, Slash);
}

std::string BaseNameOf(const std::string &Path) {
  size_t Slash = Path.rfind('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

// Creates Folder and its missing parents (mode 0755); 0 or an errno value.
int ForceFolder(const std::string &Folder) {
  struct stat St {};
  if (::stat(Folder.c_str(), &St) == 0)
    return S_ISDIR(St.st_mode) ? 0 : ENOTDIR;
  if (errno != ENOENT)
    return errno;
  std::string Parent = FolderOf(Folder);
  if (Parent != Folder) {
    if (int Err = ForceFolder(Parent))
      return Err;
  }
  if (::mkdir(Folder.c_str(), 0755) != 0 && errno != EEXIST)
    return errno;
  return 0;
}

// The file that Path names once symbolic links in its last part are followed,
// so that a write replaces the file a link points to and the link stays. A
// link points where it points now: it is resolved anew at every open. A name
// that is no link (or not there, or a loop of links) comes back as it is.
std::string FollowLinks(const std::string &Path) {
  std::string Name = Path;
  for (int Hops = 0; Hops < 40; ++Hops) {
    struct stat St {};
    if (::lstat(Name.c_str(), &St) != 0 || !S_ISLNK(St.st_mode))
      return Name;
    std::string Target(static_cast<size_t>(St.st_size > 0 ? St.st_size : 255) + 1, '\0');
    const ssize_t N = ::readlink(Name.c_str(), Target.data(), Target.size());
    if (N <= 0 || static_cast<size_t>(N) >= Target.size())
      return Name;
    Target.resize(static_cast<size_t>(N));
    Name = Target.front() == '/' ? Target : FolderOf(Name) + "/" + Target;
  }
  return Path;
}

// The whole second of the clock that the kernel stamps files with, read
// before a read of the file.
time_t StampClockSecond() {
  timespec Now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &Now);
  return Now.tv_sec;
}

int Flock(int Fd, int Operation) {
  int R;
  do
    R = ::flock(Fd, Operation);
  while (R != 0 && errno == EINTR);
  return R;
}

// What identifies one version of the file: a replace makes a new inode, an
// edit in place changes the size or the times. Times of file systems that
// keep whole seconds cannot tell two edits within one second apart, so a
// stamp identifies a version only when its times are older than the second
// in which the version was read: an edit after the read gets times of that
// second or later (the racy-stamp rule of version-control indexes).
struct TFileStamp {
  dev_t Dev = 0;
  ino_t Ino = 0;
  off_t Size = -1;
  timespec MTime{};
  timespec CTime{};

  static TFileStamp Of(const struct stat &St) {
    return {St.st_dev, St.st_ino, St.st_size, St.st_mtim, St.st_ctim};
  }
  bool operator==(const TFileStamp &O) const {
    return Dev == O.Dev && Ino == O.Ino && Size == O.Size && MTime.tv_sec == O.MTime.tv_sec &&
           MTime.tv_nsec == O.MTime.tv_nsec && CTime.tv_sec == O.CTime.tv_sec &&
           CTime.tv_nsec == O.CTime.tv_nsec;
  }
  bool OlderThan(time_t Second) const { return MTime.tv_sec < Second && CTime.tv_sec < Second; }
};

// The last content read or written, so that a burst of calls parses once.
struct TCache {
  std::mutex Lock;
  std::string Path;
  TFileStamp Stamp;
  time_t Second = 0; // when the content was read or written, by StampClockSecond
  uid_t User = 0;    // the user it was read or written as
  std::string Text;  // the file's text
  std::shared_ptr<const TRegKey> Machine;

  // Whether the file at P with stamp S surely holds the content kept.
  bool Holds(const std::string &P, const TFileStamp &S) const {
    return Machine && Path == P && Stamp == S && S.OlderThan(Second);
  }
};

TCache &Cache() {
  static TCache C;
  return C;
}

std::shared_ptr<const TRegKey> EmptyMachine() {
  static const auto Empty = [] {
    auto M = std::make_shared<TRegKey>();
    M->Name = "HKEY_LOCAL_MACHINE";
    return std::shared_ptr<const TRegKey>(M);
  }();
  return Empty;
}

void Remember(const std::string &Path, const TFileStamp &Stamp, time_t Second, std::string Text,
              std::shared_ptr<const TRegKey> Machine) {
  TCache &C = Cache();
  std::lock_guard Guard(C.Lock);
  C.Path = Path;
  C.Stamp = Stamp;
  C.Second = Second;
  C.User = ::geteuid();
  C.Text = std::move(Text);
  C.Machine = std::move(Machine);
}

// Reads and parses the file; the caller holds whatever lock it needs. A
// reader may take the cached parse of the same file version; a writer never
// does: file stamps are coarse and inode numbers come back, so two quick
// replaces by another process could look alike, and a change built on the
// older content would drop the other process's values.
DWORD Load(const std::string &Path, bool UseCache, std::shared_ptr<const TRegKey> &Machine,
           bool &Exists, struct stat &St, std::string &Error, std::string *TextOut = nullptr) {
  Exists = false;
  // A file that cannot be read is named with the system's reason.
  auto Unreadable = [&Path, &Error](int Errno) {
    Error = Path + ": " + std::strerror(Errno);
    return ERROR_ACCESS_DENIED;
  };
  const time_t Second = StampClockSecond();
  UniqueFd Fd(::open(Path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!Fd) {
    if (errno == ENOENT) {
      Machine = EmptyMachine();
      return ERROR_SUCCESS;
    }
    return Unreadable(errno);
  }
  if (::fstat(Fd.Get(), &St) != 0)
    return Unreadable(errno);
  if (!S_ISREG(St.st_mode))
    return Unreadable(S_ISDIR(St.st_mode) ? EISDIR : EINVAL);
  Exists = true;
  TFileStamp Stamp = TFileStamp::Of(St);
  if (UseCache) {
    TCache &C = Cache();
    std::lock_guard Guard(C.Lock);
    if (C.Holds(Path, Stamp)) {
      Machine = C.Machine;
      return ERROR_SUCCESS;
    }
  }
  std::string Text;
  if (!ReadToEnd(Fd.Get(), Text))
    return Unreadable(errno);
  if (UseCache) {
    // The text kept, under a stamp too recent to trust or a new one: the
    // parse kept serves, and the stamp counts from this read on.
    TCache &C = Cache();
    std::lock_guard Guard(C.Lock);
    if (C.Machine && C.Path == Path && C.Text == Text) {
      C.Stamp = Stamp;
      C.Second = Second;
      Machine = C.Machine;
      return ERROR_SUCCESS;
    }
  }
  auto Parsed = std::make_shared<TRegKey>();
  if (!ParseRegFile(Text, Path, *Parsed, Error))
    return ERROR_BADDB;
  Machine = Parsed;
  Remember(Path, Stamp, Second, Text, Machine);
  if (TextOut != nullptr)
    *TextOut = std::move(Text);
  return ERROR_SUCCESS;
}

// Temporary files that a writer killed half-way left behind. Only writers
// holding the exclusive lock make them, so under that lock every one is stale.
void RemoveStaleTemps(const std::string &Folder, const std::string &Prefix) {
  DIR *D = ::opendir(Folder.c_str());
  if (D == nullptr)
    return;
  while (dirent *E = ::readdir(D)) {
    std::string Name = E->d_name;
    if (Name.size() == Prefix.size() + 6 && Name.starts_with(Prefix))
      ::unlink((Folder + "/" + Name).c_str());
  }
  ::closedir(D);
}

// Opens the lock file Name for writing, making it (mode 0600) when there is
// nothing by that name; Created tells whether this call made it. A link that
// points nowhere is not followed to make its target: the open fails (ENOENT).
// On failure the result is empty and errno says why.
UniqueFd OpenLockFile(const std::string &Name, bool &Created) {
  UniqueFd Fd;
  Created = false;
  // Another process may remove the lock file between the two opens.
  for (int Round = 0; Round < 4; ++Round) {
    Fd.Reset(::open(Name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    Created = static_cast<bool>(Fd);
    if (Fd || errno != EEXIST)
      break;
    Fd.Reset(::open(Name.c_str(), O_RDWR | O_CLOEXEC));
    if (Fd || errno != ENOENT)
      break;
  }
  return Fd;
}

// Replaces the file at Path with Text: a temporary file in the same folder,
// flushed to disk, renamed over Path, and the folder flushed. Old keeps the
// mode and owner of the file being replaced, when there is one. On failure
// Error names the file at fault with the system's reason: the folder when
// the temporary file cannot be made there, else the file itself.
DWORD Replace(const std::string &Path, const std::string &Text, const struct stat *Old,
              TFileStamp &Stamp, std::string &Error) {
  std::string Temp = Path + ".tmpXXXXXX";
  UniqueFd Fd(::mkostemp(Temp.data(), O_CLOEXEC));
  if (!Fd)
    return WriteFailure(errno, CannotWriteFolder(FolderOf(Path)), Error);
  auto Fail = [&](int Errno, const std::string &What) {
    ::unlink(Temp.c_str());
    return WriteFailure(Errno, What, Error);
  };
  if (::fchmod(Fd.Get(), Old != nullptr ? (Old->st_mode & 07777) : 0600) != 0)
    return Fail(errno, CannotWriteFile(Path));
  if (Old != nullptr && ::geteuid() == 0)
    (void)!::fchown(Fd.Get(), Old->st_uid, Old->st_gid);
  if (!WriteAll(Fd.Get(), Text) || ::fsync(Fd.Get()) != 0)
    return Fail(errno, CannotWriteFile(Path));
  if (::rename(Temp.c_str(), Path.c_str()) != 0)
    return Fail(errno, "cannot replace the registry file " + EscapeControls(Path));
  struct stat St {};
  if (::fstat(Fd.Get(), &St) == 0)
    Stamp = TFileStamp::Of(St);
  UniqueFd Folder(::open(FolderOf(Path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (Folder)
    ::fsync(Folder.Get());
  return ERROR_SUCCESS;
}

} // namespace

std::string RegistryFileName() {
  const char *Value = std::getenv("BRV_REGISTRY");
  return (Value != nullptr && *Value != '\0') ? Value : DefaultRegistryFile;
}

DWORD ReadRegistry(std::shared_ptr<const TRegKey> &Machine, std::string &Error) {
  return ReadRegistry(RegistryFileName(), Machine, Error);
}

DWORD ReadRegistry(const std::string &Path, std::shared_ptr<const TRegKey> &Machine,
                   std::string &Error) {
  // An unchanged file is not opened again: a replace gives a new inode and
  // an edit in place new times, both of which stat shows. A process that
  // changed its user opens it again, to learn whether it still may.
  struct stat Now {};
  if (::stat(Path.c_str(), &Now) != 0) {
    if (errno == ENOENT) {
      Machine = EmptyMachine();
      return ERROR_SUCCESS;
    }
  } else if (S_ISREG(Now.st_mode)) {
    TCache &C = Cache();
    std::lock_guard Guard(C.Lock);
    if (C.Holds(Path, TFileStamp::Of(Now)) && C.User == ::geteuid()) {
      Machine = C.Machine;
      return ERROR_SUCCESS;
    }
  }
  // Replacing is atomic, so a reader without the lock file (none written yet,
  // or no right to open it) still sees a whole file. The lock file lies
  // beside the file itself, where a link to it points.
  UniqueFd Lock(::open((FollowLinks(Path) + ".lock").c_str(), O_RDONLY | O_CLOEXEC));
  if (Lock)
    Flock(Lock.Get(), LOCK_SH);
  bool Exists = false;
  struct stat St {};
  return Load(Path, true, Machine, Exists, St, Error);
}

DWORD CheckRegistryWritable(const std::string &Path, std::string &Error) {
  const std::string File = FollowLinks(Path);
  auto Writable = [](const std::string &Name, int Mode) {
    return ::faccessat(AT_FDCWD, Name.c_str(), Mode, AT_EACCESS) == 0 || errno == ENOENT;
  };
  // The nearest folder that exists must take new entries; a file on the way
  // makes every write fail. A folder still to be made is named as the one
  // that cannot be created.
  const std::string Own = FolderOf(File);
  std::string Folder = Own;
  struct stat St {};
  int StatErr = 0;
  while ((StatErr = ::stat(Folder.c_str(), &St) == 0 ? 0 : errno) == ENOENT &&
         Folder != FolderOf(Folder))
    Folder = FolderOf(Folder);
  const std::string FolderFault = Folder == Own ? CannotWriteFolder(Own) : CannotCreateFolder(Own);
  if (StatErr != 0 || !S_ISDIR(St.st_mode))
    return WriteFailure(StatErr != 0 ? StatErr : ENOTDIR, FolderFault, Error);
  if (!Writable(Folder, W_OK | X_OK))
    return WriteFailure(errno, FolderFault, Error);
  if (!Writable(File + ".lock", R_OK | W_OK))
    return WriteFailure(errno, CannotOpenLock(File + ".lock"), Error);
  if (!Writable(File, W_OK))
    return WriteFailure(errno, CannotWriteFile(File), Error);
  return ERROR_SUCCESS;
}

DWORD ChangeRegistry(const TRegChange &Change, std::string &Error) {
  return ChangeRegistry(RegistryFileName(), Change, Error);
}

DWORD ChangeRegistry(const std::string &Path, const TRegChange &Change, std::string &Error,
                     std::shared_ptr<const TRegKey> *Written) {
  // The file that is replaced: where a link at Path points now.
  const std::string File = FollowLinks(Path);
  std::string Folder = FolderOf(File);
  if (int Err = ForceFolder(Folder))
    return WriteFailure(Err, CannotCreateFolder(Folder), Error);
  const std::string LockName = File + ".lock";
  bool Created = false;
  UniqueFd Lock = OpenLockFile(LockName, Created);
  if (!Lock) {
    // A lock file that is not there yet could not be made in the folder.
    const int Err = errno;
    struct stat LockSt {};
    return WriteFailure(Err,
                        ::lstat(LockName.c_str(), &LockSt) == 0 ? CannotOpenLock(LockName)
                                                                : CannotWriteFolder(Folder),
                        Error);
  }
  // A lock file that root makes takes the owner and group of the file it
  // guards, as a replace keeps the file's: one of root's would refuse the
  // owner's own saves. stat, as File has its links followed already (where
  // they could not be, as in a loop, it fails and no link's owner is taken);
  // fchown, so that nothing put at the lock file's name since is changed. A
  // failed fchown does not fail this save, as in Replace.
  struct stat Guarded {};
  if (Created && ::geteuid() == 0 && ::stat(File.c_str(), &Guarded) == 0)
    (void)!::fchown(Lock.Get(), Guarded.st_uid, Guarded.st_gid);
  if (Flock(Lock.Get(), LOCK_EX) != 0)
    return WriteFailure(
        errno, "cannot lock the registry file's lock file " + EscapeControls(LockName), Error);
  RemoveStaleTemps(Folder, BaseNameOf(File) + ".tmp");

  std::shared_ptr<const TRegKey> Current;
  bool Exists = false;
  struct stat Old {};
  std::string OldText;
  if (DWORD R = Load(Path, false, Current, Exists, Old, Error, &OldText))
    return R;
  if (Exists && ::faccessat(AT_FDCWD, File.c_str(), W_OK, AT_EACCESS) != 0)
    return WriteFailure(errno, CannotWriteFile(File), Error);

  auto Machine = std::make_shared<TRegKey>(*Current);
  bool Changed = false;
  if (DWORD R = Change(*Machine, Changed))
    return R;
  // Changes that end where the file already is (a key emptied and filled
  // again with the same values) leave it alone.
  std::string NewText = Changed ? FormatRegFile(*Machine) : std::string();
  if (!Changed || (Exists && NewText == OldText)) {
    if (Written != nullptr)
      *Written = Current;
    return ERROR_SUCCESS;
  }
  TFileStamp Stamp;
  const time_t Second = StampClockSecond();
  if (DWORD R = Replace(File, NewText, Exists ? &Old : nullptr, Stamp, Error))
    return R;
  if (Written != nullptr)
    *Written = Machine;
  if (Stamp.Size >= 0)
    Remember(Path, Stamp, Second, std::move(NewText), std::move(Machine));
  return ERROR_SUCCESS;
}

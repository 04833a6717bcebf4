// The registry file on disk: where it lies, reading it under a shared lock and
// changing it under an exclusive one with an atomic replace. A path that is a
// symbolic link stays one: the file it points to (resolved at every open) is
// the one replaced, and its lock file lies beside it.
#pragma once

#include "platform/RegFile.h"
#include "platform/WinTypes.h"

#include <functional>
#include <memory>
#include <string>

constexpr DWORD ERROR_DISK_FULL = 112;

// BRV_REGISTRY when set and not empty, else /etc/brisvane/registry.reg.
std::string RegistryFileName();

// The content of HKEY_LOCAL_MACHINE as the store holds it now. Returns 0, or
// 5 when the store cannot be read (Error: "<file>: <the system's reason>"),
// or ERROR_BADDB with Error set when it does
// not parse. A missing file or folder is an empty registry. The last content
// read or written is kept: while the file is unchanged, a read costs one
// stat and hands out the same object again (once the file's times are older
// than the second it was read in: a file changed within that second is read
// again, and compared with the text kept).
DWORD ReadRegistry(std::shared_ptr<const TRegKey> &Machine, std::string &Error);
DWORD ReadRegistry(const std::string &Path, std::shared_ptr<const TRegKey> &Machine,
                   std::string &Error);

// Whether this process may change the store at Path, as far as can be told
// without changing it: 0, or 5 when the file, its lock file or its folder
// refuses writing, with Error as ChangeRegistry gives it.
DWORD CheckRegistryWritable(const std::string &Path, std::string &Error);

// Changes the store: under the exclusive lock, reads it, hands a copy of its
// content to Change and, when Change returns 0 and set Changed, replaces the
// file with the new content (temporary file, fsync, rename). Returns Change's
// result, or 5 when the store cannot be read or written (112 when the disk is
// full), or ERROR_BADDB with Error set when it does not parse; then the file
// stays as it was. A failed write's Error names the file at fault, the store,
// its lock file or its folder, with the system's reason ("cannot write the
// registry file's folder /etc/brisvane: Permission denied", "cannot open the
// registry file's lock file /etc/brisvane/registry.reg.lock: ...", "cannot
// write the registry file /etc/brisvane/registry.reg: No space left on
// device"). On success Written (when not null) becomes the content that the
// store now holds. Root keeps an existing file's owner and group, and gives
// them to the lock file beside it when this call makes that file (one that
// is there already stays as it is), so that the owner can still change it.
using TRegChange = std::function<DWORD(TRegKey &Machine, bool &Changed)>;
DWORD ChangeRegistry(const TRegChange &Change, std::string &Error);
DWORD ChangeRegistry(const std::string &Path, const TRegChange &Change, std::string &Error,
                     std::shared_ptr<const TRegKey> *Written = nullptr);

// The registry file on disk: where it lies, reading it under a shared lock and
// changing it under an exclusive one with an atomic replace.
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
// 5 when the store cannot be read, or ERROR_BADDB with Error set when it does
// not parse. A missing file or folder is an empty registry.
DWORD ReadRegistry(std::shared_ptr<const TRegKey> &Machine, std::string &Error);

// Changes the store: under the exclusive lock, reads it, hands a copy of its
// content to Change and, when Change returns 0 and set Changed, replaces the
// file with the new content (temporary file, fsync, rename). Returns Change's
// result, or 5 when the store cannot be read or written (112 when the disk is
// full), or ERROR_BADDB with Error set when it does not parse; then the file
// stays as it was.
using TRegChange = std::function<DWORD(TRegKey &Machine, bool &Changed)>;
DWORD ChangeRegistry(const TRegChange &Change, std::string &Error);

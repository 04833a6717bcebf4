// The registry: the calls of the Windows registry interface that this program
// makes, and the TRegistry class on top of them.
//
// The store is one text file in the registry editor's export format (see
// RegFile.h), at the path in BRV_REGISTRY (read when a key is opened and at
// every call through a predefined key), by default /etc/brisvane/registry.reg. A missing file or
// folder is an empty registry; the first write creates both (the file with mode 0600).
//
// A handle sees the file as it was when the handle was opened (read once
// then, under a shared lock, and only when it changed since the process last
// read or wrote it), together with every change this process has made and
// not yet written. Changes through an open handle are kept in memory until
// the handle is closed or flushed (RegFlushKey); then they are applied, in
// the order they were made, to the file as it is at that moment, under an
// exclusive lock, and the result is written to a temporary file in the same
// folder, flushed to disk and renamed over the old one. So another process
// sees a handle's changes all at once when it closes, two processes that
// change different values of one key both keep theirs, and the file is
// always either the old or the new content, never half of it. A change
// through a predefined key (HKEY_LOCAL_MACHINE itself) is written at once.
// Locking uses the file "<store>.lock" beside the store. Whether the store
// may be written is checked when a change is made, so that a change that
// could never be written fails there with 5.
//
// A store that does not parse (a hand edit gone wrong) fails every call with
// ERROR_BADDB and is never overwritten; one that cannot be read (a folder, no
// right to read it, an I/O error) fails every call with 5.
// RegLastFailureReason says why: the parse error with its line
// ("/etc/brisvane/registry.reg:12: expected '=' ..."), or the file with the
// system's reason.
#pragma once

#include "platform/RegFile.h"
#include "platform/RegStore.h"
#include "platform/WinTypes.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

struct HKEY__;
using HKEY = HKEY__ *;
using REGSAM = DWORD;

// The predefined root keys, constant from the start of the process.
// HKEY_CLASSES_ROOT is the key HKEY_LOCAL_MACHINE\SOFTWARE\Classes.
extern HKEY__ RegClassesRootKey;
extern HKEY__ RegLocalMachineKey;
inline constexpr HKEY HKEY_CLASSES_ROOT = &RegClassesRootKey;
inline constexpr HKEY HKEY_LOCAL_MACHINE = &RegLocalMachineKey;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

constexpr DWORD ERROR_KEY_DELETED = 1018;

// Why the latest registry call of this thread failed at the file: for a
// write, the file at fault and the system's text ("cannot write the registry
// file <file>: No space left on device", "cannot write the registry file's
// folder <folder>: Permission denied", see ChangeRegistry); for a file that
// cannot be read, "<file>: <the system's text>"; the parse error for
// ERROR_BADDB ("<file>:<line>: ..."). Empty when that call succeeded or
// failed before it reached the file (a bad handle or name).
std::string RegLastFailureReason();

// Opens SubKey (empty or null: Key itself) of Key. 2 when it does not exist,
// 5 when the store cannot be read.
LONG RegOpenKeyEx(HKEY Key, const char *SubKey, DWORD Options, REGSAM Desired, HKEY *Result);
// Opens SubKey of Key, creating it and its missing parents. Class and
// Security are ignored; Disposition (may be null) tells whether it was new.
LONG RegCreateKeyEx(HKEY Key, const char *SubKey, DWORD Reserved, char *Class, DWORD Options,
                    REGSAM Desired, void *Security, HKEY *Result, DWORD *Disposition);
// Writes the key's pending changes (and those this process made before
// them); returns what writing them gave, and the handle is closed either way.
LONG RegCloseKey(HKEY Key);
// Writes the key's pending changes now; for a predefined key, every pending
// change of the process.
LONG RegFlushKey(HKEY Key);

// Type and data of a value (Name null or empty: the default value). Any of
// Type, Data, DataSize may be null. Strings come with their terminating NUL.
// With Data null, *DataSize becomes the size needed; when the buffer is too
// small, ERROR_MORE_DATA and *DataSize the size needed.
LONG RegQueryValueEx(HKEY Key, const char *Name, DWORD *Reserved, DWORD *Type, BYTE *Data,
                     DWORD *DataSize);
// Sets a value; a string ends at its first NUL within Size, a REG_DWORD needs
// Size 4. The key needs KEY_SET_VALUE access.
LONG RegSetValueEx(HKEY Key, const char *Name, DWORD Reserved, DWORD Type, const BYTE *Data,
                   DWORD Size);
LONG RegDeleteValue(HKEY Key, const char *Name);
// Deletes SubKey of Key; a key that has subkeys is refused with 5.
LONG RegDeleteKey(HKEY Key, const char *SubKey);
// Deletes SubKey with everything under it; with SubKey null or empty, deletes
// the values and subkeys of Key and keeps Key itself.
LONG RegDeleteTree(HKEY Key, const char *SubKey);

// The value at Index (creation order). NameSize is in characters: in, the
// buffer's size; out, the name's length without NUL. 259 past the last one.
LONG RegEnumValue(HKEY Key, DWORD Index, char *Name, DWORD *NameSize, DWORD *Reserved, DWORD *Type,
                  BYTE *Data, DWORD *DataSize);
// The subkey at Index (ascending by name). Class and LastWriteTime are not
// kept: a class comes back empty and LastWriteTime (a FILETIME) is zeroed.
LONG RegEnumKeyEx(HKEY Key, DWORD Index, char *Name, DWORD *NameSize, DWORD *Reserved, char *Class,
                  DWORD *ClassSize, void *LastWriteTime);

// --- TRegistry --------------------------------------------------------------

// A registry call that failed where the caller cannot go on.
class ERegistryException : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The message for a change that the latest registry call of this thread
// failed to make: "Failed to set data for '<Name>'", followed by ": " and
// RegLastFailureReason() when there is one.
std::string FailedToSetData(const std::string &Name);

enum class TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

// One current key under a root key. A key path with a leading backslash
// starts from RootKey; without one it is relative to the current key (or to
// RootKey when no key is open).
class TRegistry {
public:
  TRegistry() = default;
  explicit TRegistry(REGSAM AAccess) : Access(AAccess) {}
  ~TRegistry() { CloseKey(); }
  TRegistry(const TRegistry &) = delete;
  TRegistry &operator=(const TRegistry &) = delete;

  HKEY RootKey() const { return FRootKey; }
  // Closes the current key and changes the root.
  void SetRootKey(HKEY Value);
  HKEY CurrentKey() const { return FCurrentKey; }
  const std::string &CurrentPath() const { return FCurrentPath; }

  // The rights with which OpenKey opens keys.
  REGSAM Access = KEY_ALL_ACCESS;

  bool OpenKey(const std::string &Key, bool CanCreate);
  bool OpenKeyReadOnly(const std::string &Key);
  // Closes the current key; its changes are written then, and a failure to
  // write them goes unreported (the destructor closes too). Whoever must know
  // that the changes reached the file calls FlushKey first.
  void CloseKey();
  // Writes the changes made through the current key now. Raises "Failed to
  // set data for '%s'" when they cannot be written, with the first value set
  // through this object since its last flush, or the key's path when no value
  // was set, and the system's reason (FailedToSetData). Nothing to do when no
  // key is open.
  void FlushKey();
  bool KeyExists(const std::string &Key);
  bool ValueExists(const std::string &Name);
  TRegDataType GetDataType(const std::string &ValueName);

  // Empty when the value does not exist; raises "Invalid data type for '%s'"
  // for a value that is no string.
  std::string ReadString(const std::string &Name);
  // Raise "Failed to get data for '%s'" when the value cannot be read and
  // "Invalid data type for '%s'" when it is no REG_DWORD.
  int32_t ReadInteger(const std::string &Name);
  bool ReadBool(const std::string &Name);

  // Raise "Failed to set data for '%s'" when the value cannot be written.
  // With no key open because OpenKey could not open or create it at the file
  // (a store that cannot be written), the reason why follows (FailedToSetData).
  void WriteString(const std::string &Name, const std::string &Value);
  void WriteExpandString(const std::string &Name, const std::string &Value);
  void WriteInteger(const std::string &Name, int32_t Value);
  void WriteBool(const std::string &Name, bool Value);

  bool DeleteValue(const std::string &Name);
  // Deletes Key with its subkeys and values.
  bool DeleteKey(const std::string &Key);
  // The names of the current key's values (creation order) or subkeys.
  void GetValueNames(std::vector<std::string> &Strings);
  void GetKeyNames(std::vector<std::string> &Strings);

private:
  // The key a path starts from, and the path without its leading backslash.
  HKEY BaseKey(const std::string &Key, std::string &Path) const;
  void PutData(const std::string &Name, DWORD Type, const std::string &Data);

  HKEY FRootKey = HKEY_LOCAL_MACHINE;
  HKEY FCurrentKey = nullptr;
  std::string FCurrentPath;
  std::string FFirstUnflushed; // the first value set since the last flush
  std::string FOpenFailure;    // why the latest OpenKey failed at the file
};

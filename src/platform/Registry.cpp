#include "platform/Registry.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <type_traits>
#include <unordered_set>

// An open key: its path below HKEY_LOCAL_MACHINE, the rights it was opened
// with and the registry file it was opened on (empty for the predefined keys,
// which always work on the file that BRV_REGISTRY names now).
struct HKEY__ {
  bool Predefined = false;
  REGSAM Access = 0;
  std::vector<std::string> Path;
  std::string Store;
};

// The predefined keys are initialized before any code runs, so that they serve
// in the static initialization of other files too. clang 14 cannot evaluate
// libstdc++'s std::string constructor at compile time (the fuzz build): there
// g++ alone checks it.
#if defined(__clang__) && __clang_major__ < 15
#define BRV_CONSTINIT
#else
#define BRV_CONSTINIT constinit
#endif
BRV_CONSTINIT HKEY__ RegClassesRootKey{true, KEY_ALL_ACCESS, {}, {}};
BRV_CONSTINIT HKEY__ RegLocalMachineKey{true, KEY_ALL_ACCESS, {}, {}};
#undef BRV_CONSTINIT

namespace {

using TPath = std::vector<std::string>;

constexpr size_t MaxKeyNameLength = 255;
constexpr size_t MaxValueNameLength = 16383;

// Why the latest call of this thread that reached the file failed there.
thread_local std::string LastFailure;

// One change made through a handle and not yet written.
struct TChange {
  enum TKind { CreateKey, SetValue, DeleteValue, DeleteKey, DeleteTree, ClearKey };
  HKEY Owner = nullptr;
  TKind Kind = SetValue;
  TPath Key;          // the key changed, or the key deleted
  bool Force = false; // the key is a predefined one: made when missing
  std::string Name;
  DWORD Type = REG_NONE;
  std::string Data;
};

// What this process knows of one registry file: its content as last read or
// written, the changes not yet written in the order they were made, and that
// content with those changes, which every handle of the process reads.
struct TStore {
  std::shared_ptr<const TRegKey> Base;
  std::vector<TChange> Pending;
  TRegKey View;
  DWORD Writable = ERROR_SUCCESS;
  std::string WritableReason; // the system's reason when not writable
  bool WritableKnown = false;
};

struct TState {
  std::mutex Lock;
  std::unordered_set<HKEY> Open;
  std::map<std::string, TStore> Stores;
};

TState &State() {
  static TState S;
  return S;
}

// One call: the state's lock held, and the reason of an earlier failure
// forgotten.
struct TCall {
  TCall() { LastFailure.clear(); }
  std::lock_guard<std::mutex> Guard{State().Lock};
};

bool IsPredefined(HKEY Key) {
  return Key == HKEY_LOCAL_MACHINE || Key == HKEY_CLASSES_ROOT;
}

// The caller holds the state's lock.
bool IsValid(HKEY Key) {
  return IsPredefined(Key) || (Key != nullptr && State().Open.count(Key) != 0);
}

TPath PathOf(HKEY Key) {
  if (Key == HKEY_CLASSES_ROOT) {
    std::string_view Classes = ClassesRootPath;
    size_t Slash = Classes.find('\\');
    return {std::string(Classes.substr(0, Slash)), std::string(Classes.substr(Slash + 1))};
  }
  return Key->Path;
}

std::string StoreOf(HKEY Key) {
  return Key->Predefined ? RegistryFileName() : Key->Store;
}

bool HasControlChar(std::string_view Name) {
  return std::any_of(Name.begin(), Name.end(),
                     [](char C) { return static_cast<unsigned char>(C) < 0x20; });
}

// Appends the names of SubKey ("A\B\C"; one trailing backslash allowed) to
// Path. 87 for an empty, too long or unprintable name, and for a path deeper
// than the file may hold.
LONG AppendSubKey(TPath &Path, const char *SubKey) {
  if (SubKey == nullptr || *SubKey == '\0')
    return ERROR_SUCCESS;
  std::string_view Rest = SubKey;
  if (Rest.ends_with('\\'))
    Rest.remove_suffix(1);
  while (true) {
    size_t Slash = Rest.find('\\');
    std::string_view Name = Rest.substr(0, Slash);
    if (Name.empty() || Name.size() > MaxKeyNameLength || HasControlChar(Name) ||
        Path.size() == MaxKeyDepth)
      return ERROR_INVALID_PARAMETER;
    Path.emplace_back(Name);
    if (Slash == std::string_view::npos)
      return ERROR_SUCCESS;
    Rest.remove_prefix(Slash + 1);
  }
}

// The path of SubKey below the open key Key: 6 for a handle that is not
// open, 87 for a bad name.
LONG SubKeyPath(HKEY Key, const char *SubKey, TPath &Path) {
  if (!IsValid(Key))
    return ERROR_INVALID_HANDLE;
  Path = PathOf(Key);
  return AppendSubKey(Path, SubKey);
}

template <typename TKey> TKey *Locate(TKey &Machine, const TPath &Path, size_t Count) {
  TKey *Key = &Machine;
  for (size_t I = 0; I < Count && Key != nullptr; ++I)
    Key = Key->FindSubKey(Path[I]);
  return Key;
}

// The key that Key stands for in Machine: null with ERROR_KEY_DELETED when an
// open key is gone. A predefined key that has nothing under it yet reads as
// empty.
const TRegKey *KeyOf(const TRegKey &Machine, HKEY Key, LONG &Result) {
  Result = ERROR_SUCCESS;
  TPath Path = PathOf(Key);
  if (const TRegKey *Found = Locate(Machine, Path, Path.size()))
    return Found;
  if (Key->Predefined) {
    static const TRegKey Empty;
    return &Empty;
  }
  Result = ERROR_KEY_DELETED;
  return nullptr;
}

LONG Reported(DWORD Result, const std::string &Error) {
  if (Result != ERROR_SUCCESS)
    LastFailure = Error;
  return static_cast<LONG>(Result);
}

// Applies one change to Machine; false when it changes nothing. A change of
// a key that is gone (another process deleted it since the handle saw it) is
// dropped, as a change through the handle of a deleted key fails.
bool Apply(TRegKey &Machine, const TChange &C) {
  TRegKey *K = &Machine;
  if (C.Kind == TChange::CreateKey || C.Force) {
    bool Created = false;
    for (const std::string &Name : C.Key) {
      TRegKey *Next = K->FindSubKey(Name);
      if (Next == nullptr) {
        Next = &K->ForceSubKey(Name);
        Created = true;
      }
      K = Next;
    }
    if (C.Kind == TChange::CreateKey)
      return Created;
  } else if (C.Kind == TChange::DeleteKey || C.Kind == TChange::DeleteTree) {
    TRegKey *Parent = Locate(Machine, C.Key, C.Key.size() - 1);
    TRegKey *Victim = Parent != nullptr ? Parent->FindSubKey(C.Key.back()) : nullptr;
    if (Victim == nullptr || (C.Kind == TChange::DeleteKey && !Victim->SubKeys.empty()))
      return false;
    return Parent->DeleteSubKey(C.Key.back());
  } else {
    K = Locate(Machine, C.Key, C.Key.size());
    if (K == nullptr)
      return false;
  }
  switch (C.Kind) {
  case TChange::SetValue: {
    const TRegValue *Old = K->FindValue(C.Name);
    if (Old != nullptr && Old->Type == C.Type && Old->Data == C.Data)
      return false;
    K->SetValue(C.Name, C.Type, C.Data);
    return true;
  }
  case TChange::DeleteValue:
    return K->DeleteValue(C.Name);
  case TChange::ClearKey: {
    bool Changed = !K->Values.empty() || !K->SubKeys.empty();
    K->Values.clear();
    K->SubKeys.clear();
    return Changed;
  }
  default:
    return false;
  }
}

TChange ChangeOf(TChange::TKind Kind, TPath Key, std::string Name = {}, DWORD Type = REG_NONE,
                 std::string Data = {}) {
  TChange C;
  C.Kind = Kind;
  C.Key = std::move(Key);
  C.Name = std::move(Name);
  C.Type = Type;
  C.Data = std::move(Data);
  return C;
}

void Rebuild(TStore &S) {
  S.View = *S.Base;
  for (const TChange &C : S.Pending)
    Apply(S.View, C);
}

// The store at Path brought up to the file's present content (read only when
// the file has changed), with this process's pending changes on top. Every
// handle starts here, so a handle sees what other processes wrote before it
// was opened. The caller holds the state's lock.
LONG Refresh(const std::string &Path, TStore *&Store) {
  TStore &S = State().Stores[Path];
  std::shared_ptr<const TRegKey> Machine;
  std::string Error;
  if (DWORD R = ReadRegistry(Path, Machine, Error))
    return Reported(R, Error);
  if (Machine != S.Base) {
    S.Base = std::move(Machine);
    Rebuild(S);
  }
  S.WritableKnown = false;
  Store = &S;
  return ERROR_SUCCESS;
}

// The store that Key reads from: its own for an open key, the present file
// for a predefined one.
LONG StoreFor(HKEY Key, TStore *&Store) {
  if (Key->Predefined)
    return Refresh(RegistryFileName(), Store);
  Store = &State().Stores[Key->Store];
  return ERROR_SUCCESS;
}

// Writes the pending changes of the store at Path up to and including the
// last one that Owner made (all of them for a predefined key), in one replace
// of the file as it is now, so that what other processes wrote meanwhile
// stays. Changes of other handles made before Owner's last one go with them,
// which keeps the file in the order the changes were made. Changes that
// cannot be written are dropped: the process then sees the file as it is.
LONG Flush(const std::string &Path, HKEY Owner) {
  auto Found = State().Stores.find(Path);
  if (Found == State().Stores.end())
    return ERROR_SUCCESS;
  TStore &S = Found->second;
  size_t Count = 0;
  for (size_t I = 0; I < S.Pending.size(); ++I)
    if (S.Pending[I].Owner == Owner || IsPredefined(Owner))
      Count = I + 1;
  if (Count == 0)
    return ERROR_SUCCESS;
  std::shared_ptr<const TRegKey> Written;
  std::string Error;
  DWORD R = ChangeRegistry(
      Path,
      [&](TRegKey &Machine, bool &Changed) -> DWORD {
        for (size_t I = 0; I < Count; ++I)
          Changed = Apply(Machine, S.Pending[I]) || Changed;
        return ERROR_SUCCESS;
      },
      Error, &Written);
  S.Pending.erase(S.Pending.begin(), S.Pending.begin() + static_cast<ptrdiff_t>(Count));
  if (R == ERROR_SUCCESS)
    S.Base = std::move(Written);
  if (S.Base)
    Rebuild(S);
  return Reported(R, Error);
}

// 6 for a handle that is not open, 5 when it was opened without Right. The
// caller holds the state's lock.
LONG CheckAccess(HKEY Key, REGSAM Right) {
  if (!IsValid(Key))
    return ERROR_INVALID_HANDLE;
  if ((Key->Access & Right) == 0)
    return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

LONG CheckWritable(const std::string &Path, TStore &S) {
  if (!S.WritableKnown) {
    S.Writable = CheckRegistryWritable(Path, S.WritableReason);
    S.WritableKnown = true;
  }
  return Reported(S.Writable, S.WritableReason);
}

// The store of Key and the key that Key stands for in what the process sees
// of it; null, with the reason in Result, when either cannot be had. The
// caller holds the state's lock.
const TRegKey *ViewedKey(HKEY Key, TStore *&S, LONG &Result) {
  Result = StoreFor(Key, S);
  return Result == ERROR_SUCCESS ? KeyOf(S->View, Key, Result) : nullptr;
}

// Use(const TRegKey &) on the key that Key stands for, once the handle and
// its Right are checked.
template <typename TUse> LONG ReadKey(HKEY Key, REGSAM Right, TUse &&Use) {
  TCall Call;
  if (LONG R = CheckAccess(Key, Right))
    return R;
  TStore *S = nullptr;
  LONG R = ERROR_SUCCESS;
  const TRegKey *K = ViewedKey(Key, S, R);
  return K != nullptr ? Use(*K) : R;
}

// Makes Change through Key, once Check(const TRegKey &Key, const TRegKey
// &Machine) has allowed it on what the process sees. An open key keeps the
// change until it is closed or flushed; a predefined key writes it at once.
// The caller holds the state's lock and has checked the handle.
template <typename TCheck> LONG MakeChange(HKEY Key, TChange Change, TCheck &&Check) {
  std::string Path = StoreOf(Key);
  TStore *S = nullptr;
  LONG Found = ERROR_SUCCESS;
  const TRegKey *K = ViewedKey(Key, S, Found);
  if (K == nullptr)
    return Found;
  if (LONG R = Check(*K, static_cast<const TRegKey &>(S->View)))
    return R;
  if (LONG R = CheckWritable(Path, *S))
    return R;
  Change.Owner = Key;
  Change.Force = Change.Force || (Key->Predefined && Change.Key == PathOf(Key));
  Apply(S->View, Change);
  S->Pending.push_back(std::move(Change));
  if (Key->Predefined)
    return Flush(Path, Key);
  return ERROR_SUCCESS;
}

// The bytes that a query hands out: strings with their terminating NUL.
std::string QueryBytes(const TRegValue &V) {
  if (V.Type == REG_SZ || V.Type == REG_EXPAND_SZ)
    return V.Data + '\0';
  return V.Data;
}

LONG CopyData(const TRegValue &V, DWORD *Type, BYTE *Data, DWORD *DataSize) {
  if (Type != nullptr)
    *Type = V.Type;
  if (DataSize == nullptr)
    return Data == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
  std::string Bytes = QueryBytes(V);
  auto Needed = static_cast<DWORD>(Bytes.size());
  if (Data == nullptr) {
    *DataSize = Needed;
    return ERROR_SUCCESS;
  }
  if (*DataSize < Needed) {
    *DataSize = Needed;
    return ERROR_MORE_DATA;
  }
  std::memcpy(Data, Bytes.data(), Bytes.size());
  *DataSize = Needed;
  return ERROR_SUCCESS;
}

LONG CopyName(const std::string &Name, char *Buffer, DWORD *Size) {
  if (Buffer == nullptr || Size == nullptr)
    return ERROR_INVALID_PARAMETER;
  if (*Size <= Name.size()) {
    *Size = static_cast<DWORD>(Name.size() + 1);
    return ERROR_MORE_DATA;
  }
  std::memcpy(Buffer, Name.c_str(), Name.size() + 1);
  *Size = static_cast<DWORD>(Name.size());
  return ERROR_SUCCESS;
}

// Opens (Create: creates when missing) SubKey of Key as a new handle.
LONG OpenHandle(HKEY Key, const char *SubKey, REGSAM Desired, bool Create, HKEY *Result,
                DWORD *Disposition) {
  if (Result == nullptr)
    return ERROR_INVALID_PARAMETER;
  *Result = nullptr;
  TCall Call;
  TPath Path;
  if (LONG R = SubKeyPath(Key, SubKey, Path))
    return R;
  std::string Store = StoreOf(Key);
  TStore *S = nullptr;
  if (LONG R = Refresh(Store, S))
    return R;
  LONG Own = ERROR_SUCCESS;
  if (KeyOf(S->View, Key, Own) == nullptr)
    return Own;
  bool AtRoot = Path.size() == PathOf(Key).size() && Key->Predefined;
  bool Exists = AtRoot || Locate(S->View, Path, Path.size()) != nullptr;
  if (!Exists && !Create)
    return ERROR_FILE_NOT_FOUND;
  if (!Exists) {
    // An existing key opens without a write, so a read-only store serves it.
    if ((Key->Access & KEY_CREATE_SUB_KEY) == 0)
      return ERROR_ACCESS_DENIED;
    if (LONG R = CheckWritable(Store, *S))
      return R;
  }
  HKEY Opened = new HKEY__{false, Desired, Path, Store};
  State().Open.insert(Opened);
  if (!Exists) {
    TChange Change = ChangeOf(TChange::CreateKey, std::move(Path));
    Change.Owner = Opened;
    Apply(S->View, Change);
    S->Pending.push_back(std::move(Change));
  }
  if (Disposition != nullptr)
    *Disposition = Exists ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
  *Result = Opened;
  return ERROR_SUCCESS;
}

} // namespace

std::string RegLastFailureReason() {
  return LastFailure;
}

std::string FailedToSetData(const std::string &Name) {
  std::string Text = fmt::format("Failed to set data for '{}'", Name);
  if (!LastFailure.empty())
    Text += ": " + LastFailure;
  return Text;
}

LONG RegOpenKeyEx(HKEY Key, const char *SubKey, DWORD, REGSAM Desired, HKEY *Result) {
  return OpenHandle(Key, SubKey, Desired, false, Result, nullptr);
}

LONG RegCreateKeyEx(HKEY Key, const char *SubKey, DWORD, char *, DWORD, REGSAM Desired, void *,
                    HKEY *Result, DWORD *Disposition) {
  return OpenHandle(Key, SubKey, Desired, true, Result, Disposition);
}

LONG RegCloseKey(HKEY Key) {
  if (IsPredefined(Key))
    return ERROR_SUCCESS;
  TCall Call;
  if (Key == nullptr || State().Open.erase(Key) == 0)
    return ERROR_INVALID_HANDLE;
  LONG R = Flush(Key->Store, Key);
  delete Key;
  return R;
}

LONG RegFlushKey(HKEY Key) {
  TCall Call;
  if (!IsValid(Key))
    return ERROR_INVALID_HANDLE;
  return Flush(StoreOf(Key), Key);
}

LONG RegQueryValueEx(HKEY Key, const char *Name, DWORD *, DWORD *Type, BYTE *Data,
                     DWORD *DataSize) {
  return ReadKey(Key, KEY_QUERY_VALUE, [&](const TRegKey &K) -> LONG {
    const TRegValue *V = K.FindValue(Name != nullptr ? Name : "");
    if (V == nullptr)
      return ERROR_FILE_NOT_FOUND;
    return CopyData(*V, Type, Data, DataSize);
  });
}

LONG RegSetValueEx(HKEY Key, const char *Name, DWORD, DWORD Type, const BYTE *Data, DWORD Size) {
  TCall Call;
  if (LONG R = CheckAccess(Key, KEY_SET_VALUE))
    return R;
  std::string ValueName = Name != nullptr ? Name : "";
  if (ValueName.size() > MaxValueNameLength || HasControlChar(ValueName))
    return ERROR_INVALID_PARAMETER;
  if (Data == nullptr && Size != 0)
    return ERROR_INVALID_PARAMETER;
  std::string Bytes(reinterpret_cast<const char *>(Data), Data != nullptr ? Size : 0);
  if (Type == REG_SZ || Type == REG_EXPAND_SZ)
    Bytes = Bytes.substr(0, Bytes.find('\0'));
  else if (Type == REG_DWORD && Bytes.size() != 4)
    return ERROR_INVALID_PARAMETER;
  return MakeChange(Key, ChangeOf(TChange::SetValue, PathOf(Key), ValueName, Type, Bytes),
                    [](const TRegKey &, const TRegKey &) { return ERROR_SUCCESS; });
}

LONG RegDeleteValue(HKEY Key, const char *Name) {
  TCall Call;
  if (LONG R = CheckAccess(Key, KEY_SET_VALUE))
    return R;
  const std::string ValueName = Name != nullptr ? Name : "";
  return MakeChange(Key, ChangeOf(TChange::DeleteValue, PathOf(Key), ValueName),
                    [&](const TRegKey &K, const TRegKey &) -> LONG {
                      return K.FindValue(ValueName) != nullptr ? ERROR_SUCCESS
                                                               : ERROR_FILE_NOT_FOUND;
                    });
}

namespace {

// Deletes the key at SubKey below Key: with subkeys only when Tree.
LONG DeleteKeyAt(HKEY Key, const char *SubKey, bool Tree) {
  TCall Call;
  TPath Path;
  if (LONG R = SubKeyPath(Key, SubKey, Path))
    return R;
  if (Path.empty() || (Key->Predefined && Path.size() == PathOf(Key).size()))
    return ERROR_ACCESS_DENIED;
  return MakeChange(Key, ChangeOf(Tree ? TChange::DeleteTree : TChange::DeleteKey, Path),
                    [&](const TRegKey &, const TRegKey &Machine) -> LONG {
                      const TRegKey *Parent = Locate(Machine, Path, Path.size() - 1);
                      const TRegKey *Victim =
                          Parent != nullptr ? Parent->FindSubKey(Path.back()) : nullptr;
                      if (Victim == nullptr)
                        return ERROR_FILE_NOT_FOUND;
                      if (!Tree && !Victim->SubKeys.empty())
                        return ERROR_ACCESS_DENIED;
                      return ERROR_SUCCESS;
                    });
}

} // namespace

LONG RegDeleteKey(HKEY Key, const char *SubKey) {
  return DeleteKeyAt(Key, SubKey, false);
}

LONG RegDeleteTree(HKEY Key, const char *SubKey) {
  if (SubKey != nullptr && *SubKey != '\0')
    return DeleteKeyAt(Key, SubKey, true);
  TCall Call;
  if (LONG R = CheckAccess(Key, KEY_SET_VALUE))
    return R;
  return MakeChange(Key, ChangeOf(TChange::ClearKey, PathOf(Key)),
                    [](const TRegKey &, const TRegKey &) { return ERROR_SUCCESS; });
}

LONG RegEnumValue(HKEY Key, DWORD Index, char *Name, DWORD *NameSize, DWORD *, DWORD *Type,
                  BYTE *Data, DWORD *DataSize) {
  return ReadKey(Key, KEY_QUERY_VALUE, [&](const TRegKey &K) -> LONG {
    if (Index >= K.Values.size())
      return ERROR_NO_MORE_ITEMS;
    const TRegValue &V = K.Values[Index];
    if (LONG R = CopyName(V.Name, Name, NameSize))
      return R;
    return CopyData(V, Type, Data, DataSize);
  });
}

LONG RegEnumKeyEx(HKEY Key, DWORD Index, char *Name, DWORD *NameSize, DWORD *, char *Class,
                  DWORD *ClassSize, void *LastWriteTime) {
  return ReadKey(Key, KEY_ENUMERATE_SUB_KEYS, [&](const TRegKey &K) -> LONG {
    if (Index >= K.SubKeys.size())
      return ERROR_NO_MORE_ITEMS;
    if (LONG R = CopyName(K.SubKeys[Index].Name, Name, NameSize))
      return R;
    if (Class != nullptr && ClassSize != nullptr && *ClassSize > 0)
      *Class = '\0';
    if (ClassSize != nullptr)
      *ClassSize = 0;
    if (LastWriteTime != nullptr)
      std::memset(LastWriteTime, 0, 2 * sizeof(DWORD));
    return ERROR_SUCCESS;
  });
}

// --- TRegistry --------------------------------------------------------------

void TRegistry::SetRootKey(HKEY Value) {
  CloseKey();
  FRootKey = Value;
}

HKEY TRegistry::BaseKey(const std::string &Key, std::string &Path) const {
  bool Relative = Key.empty() || Key.front() != '\\';
  Path = Relative ? Key : Key.substr(1);
  if (Path.ends_with('\\'))
    Path.pop_back();
  return (Relative && FCurrentKey != nullptr) ? FCurrentKey : FRootKey;
}

bool TRegistry::OpenKey(const std::string &Key, bool CanCreate) {
  std::string Path;
  HKEY Base = BaseKey(Key, Path);
  HKEY Opened = nullptr;
  LONG R = (CanCreate && !Path.empty())
               ? RegCreateKeyEx(Base, Path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, Access,
                                nullptr, &Opened, nullptr)
               : RegOpenKeyEx(Base, Path.c_str(), 0, Access, &Opened);
  if (R != ERROR_SUCCESS) {
    FOpenFailure = LastFailure;
    return false;
  }
  FOpenFailure.clear();
  std::string NewPath = Path;
  if (Base == FCurrentKey && FCurrentKey != nullptr)
    NewPath = Path.empty() ? FCurrentPath : FCurrentPath + "\\" + Path;
  CloseKey();
  FCurrentKey = Opened;
  FCurrentPath = NewPath;
  return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string &Key) {
  REGSAM Saved = Access;
  Access = KEY_READ;
  bool Ok = OpenKey(Key, false);
  Access = Saved;
  return Ok;
}

void TRegistry::CloseKey() {
  if (FCurrentKey != nullptr)
    RegCloseKey(FCurrentKey);
  FCurrentKey = nullptr;
  FCurrentPath.clear();
  FFirstUnflushed.clear();
}

void TRegistry::FlushKey() {
  if (FCurrentKey == nullptr)
    return;
  const LONG R = RegFlushKey(FCurrentKey);
  const std::string Name = FFirstUnflushed.empty() ? FCurrentPath : FFirstUnflushed;
  FFirstUnflushed.clear();
  if (R != ERROR_SUCCESS)
    throw ERegistryException(FailedToSetData(Name));
}

bool TRegistry::KeyExists(const std::string &Key) {
  std::string Path;
  HKEY Base = BaseKey(Key, Path);
  HKEY Opened = nullptr;
  if (RegOpenKeyEx(Base, Path.c_str(), 0, KEY_READ, &Opened) != ERROR_SUCCESS)
    return false;
  RegCloseKey(Opened);
  return true;
}

bool TRegistry::ValueExists(const std::string &Name) {
  return RegQueryValueEx(FCurrentKey, Name.c_str(), nullptr, nullptr, nullptr, nullptr) ==
         ERROR_SUCCESS;
}

TRegDataType TRegistry::GetDataType(const std::string &ValueName) {
  DWORD Type = REG_NONE;
  if (RegQueryValueEx(FCurrentKey, ValueName.c_str(), nullptr, &Type, nullptr, nullptr) !=
      ERROR_SUCCESS)
    return TRegDataType::rdUnknown;
  switch (Type) {
  case REG_SZ:
    return TRegDataType::rdString;
  case REG_EXPAND_SZ:
    return TRegDataType::rdExpandString;
  case REG_DWORD:
    return TRegDataType::rdInteger;
  case REG_BINARY:
    return TRegDataType::rdBinary;
  default:
    return TRegDataType::rdUnknown;
  }
}

std::string TRegistry::ReadString(const std::string &Name) {
  // The value may grow between the size probe and the read; try again then.
  for (int Attempt = 0; Attempt < 5; ++Attempt) {
    DWORD Type = REG_NONE;
    DWORD Size = 0;
    if (RegQueryValueEx(FCurrentKey, Name.c_str(), nullptr, &Type, nullptr, &Size) != ERROR_SUCCESS)
      return {};
    if (Type != REG_SZ && Type != REG_EXPAND_SZ)
      throw ERegistryException(fmt::format("Invalid data type for '{}'", Name));
    std::string Buffer(Size, '\0');
    LONG R = RegQueryValueEx(FCurrentKey, Name.c_str(), nullptr, &Type,
                             reinterpret_cast<BYTE *>(Buffer.data()), &Size);
    if (R == ERROR_MORE_DATA)
      continue;
    if (R != ERROR_SUCCESS)
      return {};
    if (Type != REG_SZ && Type != REG_EXPAND_SZ)
      throw ERegistryException(fmt::format("Invalid data type for '{}'", Name));
    Buffer.resize(Size);
    return Buffer.substr(0, Buffer.find('\0'));
  }
  throw ERegistryException(fmt::format("Failed to get data for '{}'", Name));
}

int32_t TRegistry::ReadInteger(const std::string &Name) {
  BYTE Data[4] = {};
  DWORD Size = sizeof Data;
  DWORD Type = REG_NONE;
  if (RegQueryValueEx(FCurrentKey, Name.c_str(), nullptr, &Type, Data, &Size) != ERROR_SUCCESS)
    throw ERegistryException(fmt::format("Failed to get data for '{}'", Name));
  if (Type != REG_DWORD)
    throw ERegistryException(fmt::format("Invalid data type for '{}'", Name));
  return static_cast<int32_t>(Data[0] | (Data[1] << 8) | (Data[2] << 16) |
                              (static_cast<uint32_t>(Data[3]) << 24));
}

bool TRegistry::ReadBool(const std::string &Name) {
  return ReadInteger(Name) != 0;
}

void TRegistry::PutData(const std::string &Name, DWORD Type, const std::string &Data) {
  if (RegSetValueEx(FCurrentKey, Name.c_str(), 0, Type, reinterpret_cast<const BYTE *>(Data.data()),
                    static_cast<DWORD>(Data.size())) != ERROR_SUCCESS) {
    // A key that could not be opened for it says why the value cannot go.
    if (FCurrentKey == nullptr && LastFailure.empty())
      LastFailure = FOpenFailure;
    throw ERegistryException(FailedToSetData(Name));
  }
  if (FFirstUnflushed.empty())
    FFirstUnflushed = Name;
}

void TRegistry::WriteString(const std::string &Name, const std::string &Value) {
  PutData(Name, REG_SZ, Value + '\0');
}

void TRegistry::WriteExpandString(const std::string &Name, const std::string &Value) {
  PutData(Name, REG_EXPAND_SZ, Value + '\0');
}

void TRegistry::WriteInteger(const std::string &Name, int32_t Value) {
  auto U = static_cast<uint32_t>(Value);
  std::string Data;
  for (int I = 0; I < 4; ++I)
    Data.push_back(static_cast<char>((U >> (8 * I)) & 0xFF));
  PutData(Name, REG_DWORD, Data);
}

void TRegistry::WriteBool(const std::string &Name, bool Value) {
  WriteInteger(Name, Value ? 1 : 0);
}

bool TRegistry::DeleteValue(const std::string &Name) {
  return RegDeleteValue(FCurrentKey, Name.c_str()) == ERROR_SUCCESS;
}

bool TRegistry::DeleteKey(const std::string &Key) {
  std::string Path;
  HKEY Base = BaseKey(Key, Path);
  if (Path.empty())
    return false;
  return RegDeleteTree(Base, Path.c_str()) == ERROR_SUCCESS;
}

namespace {

// The names that Enum(Index, Buffer, &Size) gives for the indexes 0, 1, ...
// until it fails; no name is longer than MaxLength.
template <typename TEnum>
void EnumNames(size_t MaxLength, std::vector<std::string> &Strings, TEnum &&Enum) {
  Strings.clear();
  std::string Name(MaxLength + 1, '\0');
  for (DWORD Index = 0;; ++Index) {
    auto Size = static_cast<DWORD>(Name.size());
    if (Enum(Index, Name.data(), &Size) != ERROR_SUCCESS)
      break;
    Strings.emplace_back(Name.data(), Size);
  }
}

} // namespace

void TRegistry::GetValueNames(std::vector<std::string> &Strings) {
  EnumNames(MaxValueNameLength, Strings, [&](DWORD Index, char *Name, DWORD *Size) {
    return RegEnumValue(FCurrentKey, Index, Name, Size, nullptr, nullptr, nullptr, nullptr);
  });
}

void TRegistry::GetKeyNames(std::vector<std::string> &Strings) {
  EnumNames(MaxKeyNameLength, Strings, [&](DWORD Index, char *Name, DWORD *Size) {
    return RegEnumKeyEx(FCurrentKey, Index, Name, Size, nullptr, nullptr, nullptr, nullptr);
  });
}

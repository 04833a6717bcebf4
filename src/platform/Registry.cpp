#include "platform/Registry.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <mutex>
#include <type_traits>
#include <unordered_set>

// An open key: its path below HKEY_LOCAL_MACHINE and the rights it was opened
// with. The content itself is looked up in the store at every call.
struct HKEY__ {
  bool Predefined = false;
  REGSAM Access = 0;
  std::vector<std::string> Path;
};

constinit HKEY__ RegClassesRootKey{true, KEY_ALL_ACCESS, {}};
constinit HKEY__ RegLocalMachineKey{true, KEY_ALL_ACCESS, {}};

namespace {

using TPath = std::vector<std::string>;

constexpr size_t MaxKeyNameLength = 255;
constexpr size_t MaxValueNameLength = 16383;

thread_local std::string LastParseError;

struct THandles {
  std::mutex Lock;
  std::unordered_set<HKEY> Open;
};

THandles &Handles() {
  static THandles H;
  return H;
}

bool IsValid(HKEY Key) {
  if (Key == HKEY_LOCAL_MACHINE || Key == HKEY_CLASSES_ROOT)
    return true;
  THandles &H = Handles();
  std::lock_guard Guard(H.Lock);
  return Key != nullptr && H.Open.count(Key) != 0;
}

HKEY NewHandle(TPath Path, REGSAM Access) {
  HKEY Key = new HKEY__{false, Access, std::move(Path)};
  THandles &H = Handles();
  std::lock_guard Guard(H.Lock);
  H.Open.insert(Key);
  return Key;
}

TPath PathOf(HKEY Key) {
  if (Key == HKEY_CLASSES_ROOT) {
    std::string_view Classes = ClassesRootPath;
    size_t Slash = Classes.find('\\');
    return {std::string(Classes.substr(0, Slash)), std::string(Classes.substr(Slash + 1))};
  }
  return Key->Path;
}

bool HasControlChar(std::string_view Name) {
  return std::any_of(Name.begin(), Name.end(),
                     [](char C) { return static_cast<unsigned char>(C) < 0x20; });
}

// Appends the names of SubKey ("A\B\C"; one trailing backslash allowed) to
// Path. 87 for an empty, too long or unprintable name.
LONG AppendSubKey(TPath &Path, const char *SubKey) {
  if (SubKey == nullptr || *SubKey == '\0')
    return ERROR_SUCCESS;
  std::string_view Rest = SubKey;
  if (Rest.ends_with('\\'))
    Rest.remove_suffix(1);
  while (true) {
    size_t Slash = Rest.find('\\');
    std::string_view Name = Rest.substr(0, Slash);
    if (Name.empty() || Name.size() > MaxKeyNameLength || HasControlChar(Name))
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

// The key that Key stands for in Machine: null with 2 when it is gone. An open
// key that has been deleted gives ERROR_KEY_DELETED; a predefined key that has
// nothing under it yet reads as empty.
template <typename TKey> TKey *KeyOf(TKey &Machine, HKEY Key, LONG &Result) {
  TPath Path = PathOf(Key);
  TKey *Found = Locate(Machine, Path, Path.size());
  if (Found != nullptr) {
    Result = ERROR_SUCCESS;
    return Found;
  }
  if constexpr (!std::is_const_v<TKey>) {
    if (Key->Predefined) {
      TKey *Force = &Machine;
      for (const std::string &Name : Path)
        Force = &Force->ForceSubKey(Name);
      Result = ERROR_SUCCESS;
      return Force;
    }
  } else {
    if (Key->Predefined) {
      static const TRegKey Empty;
      Result = ERROR_SUCCESS;
      return &Empty;
    }
  }
  Result = ERROR_KEY_DELETED;
  return nullptr;
}

LONG Read(std::shared_ptr<const TRegKey> &Machine) {
  std::string Error;
  DWORD R = ReadRegistry(Machine, Error);
  if (R == ERROR_BADDB)
    LastParseError = Error;
  return static_cast<LONG>(R);
}

LONG Change(const TRegChange &Apply) {
  std::string Error;
  DWORD R = ChangeRegistry(Apply, Error);
  if (R == ERROR_BADDB)
    LastParseError = Error;
  return static_cast<LONG>(R);
}

// 6 for a handle that is not open, 5 when it was opened without Right.
LONG CheckAccess(HKEY Key, REGSAM Right) {
  if (!IsValid(Key))
    return ERROR_INVALID_HANDLE;
  if ((Key->Access & Right) == 0)
    return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

// Use(const TRegKey &) on the key that Key stands for, read from the store,
// once the handle and its Right are checked.
template <typename TUse> LONG ReadKey(HKEY Key, REGSAM Right, TUse &&Use) {
  if (LONG R = CheckAccess(Key, Right))
    return R;
  std::shared_ptr<const TRegKey> Machine;
  if (LONG R = Read(Machine))
    return R;
  LONG Own = ERROR_SUCCESS;
  const TRegKey *K = KeyOf(*Machine, Key, Own);
  if (K == nullptr)
    return Own;
  return Use(*K);
}

// Apply(TRegKey &, bool &Changed) on the key that Key stands for, as one
// change of the store.
template <typename TApply> LONG ChangeKey(HKEY Key, TApply &&Apply) {
  return Change([&](TRegKey &Machine, bool &Changed) -> DWORD {
    LONG Own = ERROR_SUCCESS;
    TRegKey *K = KeyOf(Machine, Key, Own);
    if (K == nullptr)
      return static_cast<DWORD>(Own);
    return static_cast<DWORD>(Apply(*K, Changed));
  });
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

LONG CreateKey(HKEY Key, const TPath &Path, REGSAM Desired, HKEY *Result, DWORD *Disposition) {
  // An existing key opens without a write, so a read-only store serves it.
  std::shared_ptr<const TRegKey> Machine;
  if (LONG R = Read(Machine))
    return R;
  LONG Found = ERROR_SUCCESS;
  if (KeyOf(*Machine, Key, Found) == nullptr)
    return Found;
  bool Exists = Locate(*Machine, Path, Path.size()) != nullptr;
  if (!Exists) {
    if ((Key->Access & KEY_CREATE_SUB_KEY) == 0)
      return ERROR_ACCESS_DENIED;
    bool Created = false;
    LONG R = Change([&](TRegKey &M, bool &Changed) -> DWORD {
      LONG Own = ERROR_SUCCESS;
      if (KeyOf(M, Key, Own) == nullptr)
        return static_cast<DWORD>(Own);
      TRegKey *K = &M;
      for (const std::string &Name : Path) {
        TRegKey *Next = K->FindSubKey(Name);
        if (Next == nullptr) {
          Next = &K->ForceSubKey(Name);
          Created = Changed = true;
        }
        K = Next;
      }
      return ERROR_SUCCESS;
    });
    if (R != ERROR_SUCCESS)
      return R;
    Exists = !Created;
  }
  if (Disposition != nullptr)
    *Disposition = Exists ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
  *Result = NewHandle(Path, Desired);
  return ERROR_SUCCESS;
}

} // namespace

std::string RegLastParseError() {
  return LastParseError;
}

LONG RegOpenKeyEx(HKEY Key, const char *SubKey, DWORD, REGSAM Desired, HKEY *Result) {
  if (Result == nullptr)
    return ERROR_INVALID_PARAMETER;
  *Result = nullptr;
  TPath Path;
  if (LONG R = SubKeyPath(Key, SubKey, Path))
    return R;
  std::shared_ptr<const TRegKey> Machine;
  if (LONG R = Read(Machine))
    return R;
  LONG Own = ERROR_SUCCESS;
  if (KeyOf(*Machine, Key, Own) == nullptr)
    return Own;
  bool AtRoot = Path.size() == PathOf(Key).size() && Key->Predefined;
  if (!AtRoot && Locate(*Machine, Path, Path.size()) == nullptr)
    return ERROR_FILE_NOT_FOUND;
  *Result = NewHandle(std::move(Path), Desired);
  return ERROR_SUCCESS;
}

LONG RegCreateKeyEx(HKEY Key, const char *SubKey, DWORD, char *, DWORD, REGSAM Desired, void *,
                    HKEY *Result, DWORD *Disposition) {
  if (Result == nullptr)
    return ERROR_INVALID_PARAMETER;
  *Result = nullptr;
  TPath Path;
  if (LONG R = SubKeyPath(Key, SubKey, Path))
    return R;
  return CreateKey(Key, Path, Desired, Result, Disposition);
}

LONG RegCloseKey(HKEY Key) {
  if (Key == HKEY_LOCAL_MACHINE || Key == HKEY_CLASSES_ROOT)
    return ERROR_SUCCESS;
  {
    THandles &H = Handles();
    std::lock_guard Guard(H.Lock);
    if (Key == nullptr || H.Open.erase(Key) == 0)
      return ERROR_INVALID_HANDLE;
  }
  delete Key;
  return ERROR_SUCCESS;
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
  return ChangeKey(Key, [&](TRegKey &K, bool &Changed) -> LONG {
    const TRegValue *Old = K.FindValue(ValueName);
    Changed = Old == nullptr || Old->Type != Type || Old->Data != Bytes;
    K.SetValue(ValueName, Type, Bytes);
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteValue(HKEY Key, const char *Name) {
  if (LONG R = CheckAccess(Key, KEY_SET_VALUE))
    return R;
  std::string ValueName = Name != nullptr ? Name : "";
  return ChangeKey(Key, [&](TRegKey &K, bool &Changed) -> LONG {
    Changed = K.DeleteValue(ValueName);
    return Changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

namespace {

// Deletes the key at Path below Key: with subkeys only when Tree.
LONG DeleteKeyAt(HKEY Key, const char *SubKey, bool Tree) {
  TPath Path;
  if (LONG R = SubKeyPath(Key, SubKey, Path))
    return R;
  if (Path.empty() || (Key->Predefined && Path.size() == PathOf(Key).size()))
    return ERROR_ACCESS_DENIED;
  return Change([&](TRegKey &Machine, bool &Changed) -> DWORD {
    LONG Own = ERROR_SUCCESS;
    if (KeyOf(Machine, Key, Own) == nullptr)
      return static_cast<DWORD>(Own);
    TRegKey *Parent = Locate(Machine, Path, Path.size() - 1);
    TRegKey *Victim = Parent != nullptr ? Parent->FindSubKey(Path.back()) : nullptr;
    if (Victim == nullptr)
      return ERROR_FILE_NOT_FOUND;
    if (!Tree && !Victim->SubKeys.empty())
      return ERROR_ACCESS_DENIED;
    Changed = Parent->DeleteSubKey(Path.back());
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
  if (LONG R = CheckAccess(Key, KEY_SET_VALUE))
    return R;
  return ChangeKey(Key, [&](TRegKey &K, bool &Changed) -> LONG {
    Changed = !K.Values.empty() || !K.SubKeys.empty();
    K.Values.clear();
    K.SubKeys.clear();
    return ERROR_SUCCESS;
  });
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
  if (R != ERROR_SUCCESS)
    return false;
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
                    static_cast<DWORD>(Data.size())) != ERROR_SUCCESS)
    throw ERegistryException(fmt::format("Failed to set data for '{}'", Name));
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

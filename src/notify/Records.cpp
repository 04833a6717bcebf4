#include "notify/Records.h"

#include "platform/Registry.h"
#include "settings/RegUnit.h"

#include <charconv>
#include <mutex>
#include <stdexcept>

namespace {

// Each list is published whole: a load builds the new list aside and swaps
// it in, so a reader on another thread holds either the old or the new one.
std::mutex ListLock;
TSavedIPsSnapshot MonitorList = std::make_shared<const TSavedIPs>();
TSavedIPsSnapshot SavedList = std::make_shared<const TSavedIPs>();

TSavedIPsSnapshot Get(const TSavedIPsSnapshot &Slot) {
  std::lock_guard Lock(ListLock);
  return Slot;
}

void Publish(TSavedIPsSnapshot &Slot, TSavedIPs List) {
  auto Whole = std::make_shared<const TSavedIPs>(std::move(List));
  std::lock_guard Lock(ListLock);
  Slot = std::move(Whole);
}

// A value name as an address index: an optional minus sign and decimal digits
// that fit 32 bits, nothing else.
int32_t IndexOfName(const std::string &Name) {
  const char *First = Name.data();
  const char *Last = First + Name.size();
  int32_t Index = 0;
  auto [End, Error] = std::from_chars(First, Last, Index);
  if (Error != std::errc() || End != Last || First == Last)
    throw std::invalid_argument("'" + Name + "' is not a valid integer value");
  return Index;
}

// One entry per value of the subkey, in the registry's order. An entry whose
// name or data does not read keeps the fields not yet set at 0.
TSavedIPs LoadList(const char *Key) {
  TRegistry Registry(KEY_ALL_ACCESS);
  Registry.SetRootKey(HKEY_LOCAL_MACHINE);
  Registry.OpenKey(Key, false); // a subkey that does not open has no values
  std::vector<std::string> Names;
  Registry.GetValueNames(Names);
  TSavedIPs List(Names.size());
  for (size_t K = 0; K < Names.size(); ++K) {
    try {
      List[K].Index = IndexOfName(Names[K]);
      List[K].Address = static_cast<uint32_t>(Registry.ReadInteger(std::to_string(List[K].Index)));
    } catch (const std::exception &) {
      // Only this entry is abandoned.
    }
  }
  return List;
}

// Opens Key (creating it) with every value and subkey removed, to be filled
// again through the same handle: the registry file is written once.
void OpenEmptied(TRegistry &Registry, const char *Key) {
  Registry.SetRootKey(HKEY_LOCAL_MACHINE);
  if (Registry.OpenKey(Key, true))
    RegDeleteTree(Registry.CurrentKey(), nullptr);
}

} // namespace

TSavedIPsSnapshot MonitorIPs() {
  return Get(MonitorList);
}

TSavedIPsSnapshot SavedIPs() {
  return Get(SavedList);
}

void SetMonitorIPs(TSavedIPs List) {
  Publish(MonitorList, std::move(List));
}

namespace {

// The subkey MonitorIPs opened emptied on Registry and filled from the list,
// as changes not yet written.
void WriteMonitorIPs(TRegistry &Registry) {
  OpenEmptied(Registry, MonitorIPsKey);
  const TSavedIPsSnapshot Watched = MonitorIPs();
  for (const TSavedIP &Entry : *Watched)
    Registry.WriteInteger(std::to_string(Entry.Index), Entry.Address == 1 ? 1 : 0);
}

} // namespace

void SaveMonitorIPs() {
  if (ShowDefaults)
    return;
  TRegistry Registry(KEY_ALL_ACCESS);
  WriteMonitorIPs(Registry);
  Registry.FlushKey();
}

void SaveSettingsAndMonitorIPs(const std::vector<std::string> &Settings,
                               const std::vector<TWatchFlagChange> &Flags) {
  if (ShowDefaults)
    return;
  // A flush writes the pending changes of its handle together with those that
  // other handles of the process made before them, applied to the file as it
  // is then. So the subkey's changes are made first and the settings' last,
  // and one flush of the handle that changed last writes all of them in one
  // replace; the other handle closes after it with nothing left to write.
  TRegistry Watch(KEY_ALL_ACCESS);
  if (!Flags.empty()) {
    Watch.SetRootKey(HKEY_LOCAL_MACHINE);
    // A subkey that cannot be made fails at the first change, with the reason.
    if (!Watch.OpenKey(MonitorIPsKey, true))
      throw ERegistryException(FailedToSetData(std::to_string(Flags.front().Index)));
    for (const TWatchFlagChange &Change : Flags) {
      const std::string Name = std::to_string(Change.Index);
      if (Change.Flag)
        Watch.WriteInteger(Name, *Change.Flag == 1 ? 1 : 0);
      else if (const LONG R = RegDeleteValue(Watch.CurrentKey(), Name.c_str());
               R != ERROR_SUCCESS && R != ERROR_FILE_NOT_FOUND)
        throw ERegistryException(FailedToSetData(Name));
    }
  }
  if (Settings.empty()) {
    Watch.FlushKey();
    return;
  }
  TRegistry Values(KEY_ALL_ACCESS);
  Values.SetRootKey(HKEY_LOCAL_MACHINE);
  Values.OpenKey(SettingsKey, true);
  WriteSettings(Values, Settings);
  Values.FlushKey();
}

void LoadMonitorIPs() {
  Publish(MonitorList, LoadList(MonitorIPsKey));
}

void LoadSavedIPs() {
  Publish(SavedList, LoadList(SavedIPsKey));
}

bool MonitorIt(int32_t Index) {
  if (Index == RouterIndex)
    return RouterType != 0;
  if (Index == ExternalIndex)
    return DoExternal;
  const std::optional<uint32_t> Flag = WatchFlagOf(*MonitorIPs(), Index);
  return !Flag || *Flag == 1; // a card never configured is watched
}

std::optional<uint32_t> WatchFlagOf(const TSavedIPs &List, int32_t Index) {
  for (const TSavedIP &Entry : List)
    if (Entry.Index == Index)
      return Entry.Address;
  return std::nullopt;
}

bool FirstOfItsIndex(const TSavedIPs &List, size_t Pos) {
  for (size_t I = 0; I < Pos; ++I)
    if (List[I].Index == List[Pos].Index)
      return false;
  return true;
}

void SaveSavedIPs(bool Failed) {
  TRegistry Registry(KEY_ALL_ACCESS);
  OpenEmptied(Registry, SavedIPsKey);
  const TSavedIPsSnapshot Current = CurrentIPs();
  for (size_t I = 0; I < Current->size(); ++I) {
    const TSavedIP &Entry = (*Current)[I];
    if (MonitorIt(Entry.Index) && FirstOfItsIndex(*Current, I))
      Registry.WriteInteger(std::to_string(Entry.Index),
                            Failed ? -1 : static_cast<int32_t>(Entry.Address));
  }
  Registry.FlushKey();
}

void DeleteSavedIPs() {
  const char *Key = SavedIPsKey + 1; // without the leading backslash
  // A missing subkey is no error; a deletion that cannot be written is.
  const LONG R = RegDeleteKey(HKEY_LOCAL_MACHINE, Key);
  if (R != ERROR_SUCCESS && R != ERROR_FILE_NOT_FOUND)
    throw ERegistryException(FailedToSetData(Key));
}

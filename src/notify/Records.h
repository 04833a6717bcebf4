// The watched and the notified address records: the registry subkeys
// MonitorIPs (watch flag per address index) and SavedIPs (address last
// notified per watched source), the process-wide lists loaded from them, and
// MonitorIt, which tells whether an address source is watched.
//
// Both subkeys hold one REG_DWORD per address index, named by the index in
// decimal ("3", "-1", "-2"). In the lists only Index and Address of each
// entry are used: in MonitorIPs Address is the flag (only 1 watches), in
// SavedIPs the last notified address (-1: notify again).
#pragma once

#include "sources/IPUnit.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Registry paths of the two subkeys, from HKEY_LOCAL_MACHINE.
inline constexpr const char *MonitorIPsKey = "\\SOFTWARE\\Tamsorin\\Brisvane\\MonitorIPs";
inline constexpr const char *SavedIPsKey = "\\SOFTWARE\\Tamsorin\\Brisvane\\SavedIPs";

// The lists as last loaded or set, in the registry's value order; empty at
// start. Safe on any thread: a reader keeps the whole list it got, whatever
// loads follow.
TSavedIPsSnapshot MonitorIPs();
TSavedIPsSnapshot SavedIPs();

// Replaces the watch flags in memory (the configuration window builds them
// from its list of cards before the settings are saved).
void SetMonitorIPs(TSavedIPs List);

// Rewrites the subkey MonitorIPs from the MonitorIPs list (1 for an entry
// that watches, else 0); the other half of saving the settings, after
// SaveSettings. Nothing when ShowDefaults. Raises ERegistryException "Failed
// to set data for '<value>'" at the first write that fails, and with the first
// value written (the subkey's path when none) when the file cannot be written;
// the system's reason follows (FailedToSetData).
void SaveMonitorIPs();

// One change of the subkey MonitorIPs: the value of the address index set to
// Flag, or removed when there is no Flag.
struct TWatchFlagChange {
  int32_t Index = 0;
  std::optional<uint32_t> Flag;
};

// The settings named in Settings (WriteSettings) and the changes of the
// subkey MonitorIPs in one replace of the registry file: a check that reads
// the file sees all of them or none, and a save that fails leaves the file as
// it was. Every other value stays as the file holds it at that moment, also
// when another process changed it since this one read it. Nothing when
// ShowDefaults. Raises ERegistryException "Failed to set data for '<value>'"
// with the first setting named (when none is, the first index set, else the
// subkey) when the file cannot be written, and with the value when a change
// cannot be made.
void SaveSettingsAndMonitorIPs(const std::vector<std::string> &Settings,
                               const std::vector<TWatchFlagChange> &Flags);

// Replace each list from its subkey. A missing or unreadable subkey gives an
// empty list; a value that does not read leaves its entry at Index 0,
// Address 0. Nothing is logged and nothing is raised.
void LoadMonitorIPs();
void LoadSavedIPs();

// Whether an address source is watched: the router while a router type is
// chosen, the external page while DoExternal is on, a card unless the first
// MonitorIPs entry with its index holds a flag other than 1.
bool MonitorIt(int32_t Index);

// The flag (Address) of the first entry of List with that address index, the
// one that decides in MonitorIt; none when no entry has it.
std::optional<uint32_t> WatchFlagOf(const TSavedIPs &List, int32_t Index);

// Whether the entry at Pos is the first of its address index in List. A card
// with several addresses is represented by its first one, the one its token
// gets: only that one is compared and saved.
bool FirstOfItsIndex(const TSavedIPs &List, size_t Pos);

// Rewrites the subkey SavedIPs from the current address list: one value per
// watched source (a card's first entry), its address, or -1 for each when
// Failed. Registry
// errors are raised to the caller, a file that cannot be written included,
// with the same message as SaveMonitorIPs.
void SaveSavedIPs(bool Failed);

// Deletes the subkey SavedIPs, so that every watched address counts as new
// at the next check. Quiet when there is no such subkey; raises
// ERegistryException "Failed to set data for '<subkey path>'" with the
// system's reason when the deletion cannot be written.
void DeleteSavedIPs();

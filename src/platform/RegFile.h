// The registry's content in memory and its text form, the registry editor's
// export format:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Example]
//   "Name"="text with \\ and \" escaped"
//   "Count"=dword:0000000a
//   "Path"=hex(2):25,00,41,00,00,00
//   "List"=hex(7):41,00,00,00,00,00
//   @="the default value"
//
// Every key is a section of its own; values keep the order in which they were
// created. Key and value names compare without regard to ASCII letter case
// and keep the case they were created with.
#pragma once

#include "platform/WinTypes.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

// One value. Data holds the text itself (no terminating NUL) for REG_SZ and
// REG_EXPAND_SZ, four little-endian bytes for REG_DWORD, the names each with
// its NUL and one more NUL for REG_MULTI_SZ, the raw bytes for every other
// type. The file holds the texts of hex(1):, hex(2): and hex(7): as UTF-16LE;
// a hex(7): value in the 8-bit form that earlier versions wrote is still read
// (and written anew as UTF-16LE). A text whose bytes in the file are not what
// its text gives back (no valid UTF-16, or no final NUL) keeps those bytes in
// AsRead: they are written back as they were read until the value is set.
struct TRegValue {
  std::string Name; // empty: the key's default value ("@")
  DWORD Type = REG_NONE;
  std::string Data;
  std::optional<std::string> AsRead;
};

struct TRegKey {
  std::string Name;
  std::vector<TRegValue> Values; // creation order
  std::vector<TRegKey> SubKeys;  // ascending by name, letter case ignored

  TRegValue *FindValue(std::string_view ValueName);
  const TRegValue *FindValue(std::string_view ValueName) const;
  TRegKey *FindSubKey(std::string_view KeyName);
  const TRegKey *FindSubKey(std::string_view KeyName) const;
  // The subkey of that name, created in its sorted place when missing.
  TRegKey &ForceSubKey(std::string_view KeyName);
  // Sets a value in place, or appends it when the name is new.
  void SetValue(std::string_view ValueName, DWORD Type, std::string Data);
  bool DeleteValue(std::string_view ValueName);
  bool DeleteSubKey(std::string_view KeyName);
};

// Names compare equal when they differ at most in ASCII letter case.
bool SameRegName(std::string_view A, std::string_view B);
// Order of key names: byte by byte with ASCII letters folded to capitals.
int CompareRegNames(std::string_view A, std::string_view B);

// The deepest a key may lie below HKEY_LOCAL_MACHINE: a path of more names is
// refused, by the file's parser and by the calls that create keys alike.
constexpr size_t MaxKeyDepth = 512;

// The key path under HKEY_LOCAL_MACHINE that HKEY_CLASSES_ROOT stands for.
constexpr std::string_view ClassesRootPath = "SOFTWARE\\Classes";

// Parses the text of a registry file into Machine, the content of
// HKEY_LOCAL_MACHINE (sections of HKEY_CLASSES_ROOT land under
// SOFTWARE\Classes). An empty text is an empty registry. On a syntax error
// (a key nested deeper than MaxKeyDepth included) returns false and sets
// Error to "<FileName>:<line>: <what is wrong>", the file's own text in it
// with its control characters escaped.
bool ParseRegFile(std::string_view Text, const std::string &FileName, TRegKey &Machine,
                  std::string &Error);

// The text of a registry file holding Machine.
std::string FormatRegFile(const TRegKey &Machine);

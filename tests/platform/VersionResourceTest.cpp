/*
 * Checks the version-information calls against the running test binary and against files that
 * carry no version data. GetFileVersionInfoSize gives the size and a handle. GetFileVersionInfo
 * copies the block into a caller buffer. VerQueryValue then finds a value in that copy by a
 * backslash path: the root gives the fixed file info, \VarFileInfo\Translation gives the language
 * and code page, and \StringFileInfo\<block>\<key> gives a text. Other cases cover paths in any
 * case, misses, truncated copies and the error left for each kind of file without version data.
 */
#include "platform/VersionResource.h"
#include "platform/SysError.h"

#include "support/ElfHeader.h"
#include "support/TempDir.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The running test binary. The tests expect it to carry version data holding the project version.
constexpr const char *Self = "/proc/self/exe";

std::vector<unsigned char> ReadInfo(const char *FileName) {
  // Handle starts at 99 so that the check below shows the size call really sets it to 0. A size of
  // 0 yields an empty vector, which every caller rejects before querying.
  DWORD Handle = 99;
  DWORD Size = GetFileVersionInfoSize(FileName, &Handle);
  EXPECT_EQ(Handle, 0u);
  std::vector<unsigned char> Data(Size);
  if (Size > 0) {
    EXPECT_TRUE(GetFileVersionInfo(FileName, Handle, Size, Data.data()));
  }
  return Data;
}

// The text that VerQueryValue finds at Path, or none.
std::optional<std::string> QueryText(const std::vector<unsigned char> &Data, const char *Path) {
  void *Value = nullptr;
  UINT Len = 0;
  if (!VerQueryValue(Data.data(), Path, &Value, &Len))
    return std::nullopt;
  const char *Text = static_cast<const char *>(Value);
  // Len counts the terminating NUL, so a text of 8 characters must report 9.
  EXPECT_EQ(Len, std::strlen(Text) + 1) << Path;
  return std::string(Text);
}

void WriteFile(const std::string &Path, const std::string &Bytes) {
  std::ofstream(Path, std::ios::binary) << Bytes;
}

// The four parts of "a.b.c.d" as the two numbers of the fixed file info.
std::pair<DWORD, DWORD> VersionNumbers(const std::string &Text) {
  unsigned A = 0, B = 0, C = 0, D = 0;
  EXPECT_EQ(std::sscanf(Text.c_str(), "%u.%u.%u.%u", &A, &B, &C, &D), 4);
  return {A << 16 | B, C << 16 | D};
}

TEST(VersionResource, OwnBinaryCarriesTheProjectVersion) {
  std::vector<unsigned char> Data = ReadInfo(Self);
  ASSERT_FALSE(Data.empty());

  void *Value = nullptr;
  UINT Len = 0;
  ASSERT_TRUE(VerQueryValue(Data.data(), "\\VarFileInfo\\Translation", &Value, &Len));
  // One translation entry is 4 bytes: the language in the low 16 bits and the code page in the
  // high 16.
  ASSERT_EQ(Len, 4u);
  DWORD Translation;
  std::memcpy(&Translation, Value, 4);
  EXPECT_EQ(Translation & 0xFFFF, 0x0409u); // language
  EXPECT_EQ(Translation >> 16, 0x04E4u);    // code page

  const std::pair<const char *, std::string> Strings[] = {
      {"CompanyName", "Tamsorin"},
      {"FileDescription", "Brisvane platform tests"},
      {"FileVersion", BRV_PROJECT_VERSION},
      {"InternalName", "platform_tests"},
      {"LegalCopyRight", "Copyright (C) Tamsorin"},
      {"OriginalFileName", "platform_tests"},
      {"ProductName", "Brisvane"},
      {"ProductVersion", BRV_PROJECT_VERSION},
  };
  for (const auto &[Key, Expected] : Strings) {
    // The block name is the language 0409 followed by the code page 04E4 in hex, the same pair the
    // translation entry held.
    std::string Path = std::string("\\StringFileInfo\\040904E4\\") + Key;
    EXPECT_EQ(QueryText(Data, Path.c_str()), Expected) << Key;
  }

  // The path made of a single backslash selects the fixed file info. Its version numbers must
  // equal what VersionNumbers derives from the same project version string.
  ASSERT_TRUE(VerQueryValue(Data.data(), "\\", &Value, &Len));
  ASSERT_EQ(Len, sizeof(VS_FIXEDFILEINFO));
  VS_FIXEDFILEINFO Fixed;
  std::memcpy(&Fixed, Value, sizeof(Fixed));
  auto [High, Low] = VersionNumbers(BRV_PROJECT_VERSION);
  EXPECT_EQ(Fixed.dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(Fixed.dwFileVersionMS, High);
  EXPECT_EQ(Fixed.dwFileVersionLS, Low);
  EXPECT_EQ(Fixed.dwProductVersionMS, High);
  EXPECT_EQ(Fixed.dwProductVersionLS, Low);
  EXPECT_EQ(Fixed.dwFileType, 1u);
}

TEST(VersionResource, QueryPathsMatchInAnyCaseAndMissOtherwise) {
  std::vector<unsigned char> Data = ReadInfo(Self);
  ASSERT_FALSE(Data.empty());
  // Keys and block names match regardless of case. The stored key is spelled LegalCopyRight, yet
  // the all-capitals path still finds it.
  EXPECT_EQ(QueryText(Data, "\\stringfileinfo\\040904e4\\productname"), "Brisvane");
  EXPECT_EQ(QueryText(Data, "\\STRINGFILEINFO\\040904E4\\LEGALCOPYRIGHT"),
            "Copyright (C) Tamsorin");

  const char *Misses[] = {
      "\\StringFileInfo\\040904E4\\Comments",       // key not held
      "\\StringFileInfo\\040704E4\\ProductName",    // other language
      "\\StringFileInfo\\04E40409\\ProductName",    // halves swapped
      "\\StringFileInfo\\040904E\\ProductName",     // short block name
      "\\StringFileInfo\\040904E4",                 // a table, not a value
      "\\StringFileInfo\\040904E4\\ProductName\\x", // below a value
      "\\VarFileInfo\\Nothing",
      "\\Elsewhere",
  };
  for (const char *Path : Misses) {
    // Value and Len start non-null and non-zero, so the checks below show that a miss clears both
    // outputs.
    void *Value = &Data;
    UINT Len = 7;
    EXPECT_FALSE(VerQueryValue(Data.data(), Path, &Value, &Len)) << Path;
    EXPECT_EQ(Value, nullptr);
    EXPECT_EQ(Len, 0u);
  }
}

// A buffer too small for the information gets its head; the queries then
// find what lies in it and nothing past its end.
TEST(VersionResource, ShortBufferKeepsQueriesInside) {
  DWORD Handle;
  DWORD Size = GetFileVersionInfoSize(Self, &Handle);
  ASSERT_GT(Size, 100u);

  // 16 + 52 + 4 = 72 bytes. The buffer is prefilled with 0xEE, so an untouched byte at index 72
  // shows the copy stopped at the length given.
  const DWORD Short = 16 + 52 + 4; // header, fixed info, one translation
  std::vector<unsigned char> Data(Size, 0xEE);
  ASSERT_TRUE(GetFileVersionInfo(Self, 0, Short, Data.data()));
  EXPECT_EQ(Data[Short], 0xEE) << "wrote past the length given";
  void *Value;
  UINT Len;
  // What fits inside the 72 bytes is found; the string table lies beyond them and is not.
  EXPECT_TRUE(VerQueryValue(Data.data(), "\\", &Value, &Len));
  EXPECT_TRUE(VerQueryValue(Data.data(), "\\VarFileInfo\\Translation", &Value, &Len));
  EXPECT_FALSE(VerQueryValue(Data.data(), "\\StringFileInfo\\040904E4\\CompanyName", &Value, &Len));

  SetLastError(0);
  // 15 bytes is less than the 16-byte header, so the copy is refused with
  // ERROR_INSUFFICIENT_BUFFER.
  EXPECT_FALSE(GetFileVersionInfo(Self, 0, 15, Data.data()));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(VersionResource, BlockNotOursFindsNothing) {
  std::vector<unsigned char> Data(256, 0);
  void *Value;
  UINT Len;
  // 256 zero bytes do not form a version block, so even the root query fails.
  EXPECT_FALSE(VerQueryValue(Data.data(), "\\", &Value, &Len));
}

// A minimal ELF64 header with no section table, optionally pointing at one.
std::string ElfHeader(uint64_t SectionTable, uint16_t Count) {
  const Elf64_Ehdr Header = ElfHeader64(SectionTable, Count, Count > 1 ? 1 : 0);
  return std::string(reinterpret_cast<const char *>(&Header), sizeof(Header));
}

TEST(VersionResource, FilesWithoutVersionGiveSizeZero) {
  TTempDir Dir;

  // The test binary itself, with its version section taken out.
  std::string Stripped = Dir.File("stripped");
  // objcopy copies the test binary through its /proc path and drops the .brv_version section. The
  // result is an executable that lacks only the version data.
  std::string Command = "objcopy --remove-section .brv_version /proc/" +
                        std::to_string(::getpid()) + "/exe " + Stripped;
  ASSERT_EQ(std::system(Command.c_str()), 0) << Command;

  WriteFile(Dir.File("text"), "just some text, long enough to hold an ELF header and more of it");
  WriteFile(Dir.File("empty"), "");
  WriteFile(Dir.File("no-sections"), ElfHeader(0, 0));
  // Claims a 5-entry section table at offset 4096, past the end of a file that holds only the
  // header.
  WriteFile(Dir.File("table-past-end"), ElfHeader(4096, 5));
  std::string Class32 = ElfHeader(0, 0);
  // The same header with its class byte set to 32-bit, which must be refused as a bad format.
  Class32[EI_CLASS] = ELFCLASS32;
  WriteFile(Dir.File("elf32"), Class32);
  ::mkfifo(Dir.File("fifo").c_str(), 0600);

  const std::pair<std::string, DWORD> Cases[] = {
      {Stripped, ERROR_RESOURCE_TYPE_NOT_FOUND},
      {Dir.File("missing"), ERROR_FILE_NOT_FOUND},
      {Dir.File("missing/below"), ERROR_FILE_NOT_FOUND},
      {Dir.File("text/below"), ERROR_PATH_NOT_FOUND},
      {Dir.File("text"), ERROR_BAD_EXE_FORMAT},
      {Dir.File("empty"), ERROR_BAD_EXE_FORMAT},
      {Dir.File("no-sections"), ERROR_RESOURCE_DATA_NOT_FOUND},
      {Dir.File("table-past-end"), ERROR_BAD_EXE_FORMAT},
      {Dir.File("elf32"), ERROR_BAD_EXE_FORMAT},
      {Dir.File("fifo"), ERROR_BAD_EXE_FORMAT}, // never waits for a writer
      {Dir.Path(), ERROR_ACCESS_DENIED},
  };
  // Handle starts at 99 and the last error at 0, so each check shows what this call set. The copy
  // must fail as well, even with a 4096-byte buffer.
  for (const auto &[File, Error] : Cases) {
    SCOPED_TRACE(File);
    DWORD Handle = 99;
    SetLastError(0);
    EXPECT_EQ(GetFileVersionInfoSize(File.c_str(), &Handle), 0u);
    EXPECT_EQ(GetLastError(), Error);
    EXPECT_EQ(Handle, 0u);
    std::vector<unsigned char> Data(4096);
    EXPECT_FALSE(GetFileVersionInfo(File.c_str(), 0, Data.size(), Data.data()));
  }
}

} // namespace

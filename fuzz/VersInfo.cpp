// The version-resource reader. An input that starts like an ELF file is the
// whole file; any other input is the content of the version section, put into
// a small ELF file here. Whatever is read, every query stays inside the block
// it is given, also inside a block cut short by a small buffer, and the
// strings come out for all eight keys.
#include "FuzzSupport.h"

#include "platform/VersionResource.h"
#include "platform/VersionResourceLayout.h"
#include "settings/VersInfo.h"
#include "support/ElfHeader.h"

#include <cstring>
#include <elf.h>
#include <fmt/format.h>

namespace {

template <typename T> void Append(std::string &Out, const T &Value) {
  Out.append(reinterpret_cast<const char *>(&Value), sizeof Value);
}

// An ELF64 file with the section header table at its end: the null section,
// the version section holding Section, and the section name table.
std::string ElfWith(std::string_view Section) {
  const std::string Names =
      std::string("\0", 1) + VersionLayout::SectionName + '\0' + ".shstrtab" + '\0';
  const uint64_t SectionAt = sizeof(Elf64_Ehdr);
  const uint64_t NamesAt = SectionAt + Section.size();
  const uint64_t HeadersAt = NamesAt + Names.size();

  const Elf64_Ehdr Header = ElfHeader64(HeadersAt, 3, 2);

  Elf64_Shdr Null{}, Version{}, NameTable{};
  Version.sh_name = 1;
  Version.sh_type = SHT_PROGBITS;
  Version.sh_offset = SectionAt;
  Version.sh_size = Section.size();
  NameTable.sh_name = static_cast<Elf64_Word>(2 + std::strlen(VersionLayout::SectionName));
  NameTable.sh_type = SHT_STRTAB;
  NameTable.sh_offset = NamesAt;
  NameTable.sh_size = Names.size();

  std::string Out;
  Append(Out, Header);
  Out += Section;
  Out += Names;
  Append(Out, Null);
  Append(Out, Version);
  Append(Out, NameTable);
  return Out;
}

void CheckQuery(const std::vector<BYTE> &Block, const std::string &Path) {
  void *Value = nullptr;
  UINT Len = 0;
  if (!VerQueryValue(Block.data(), Path.c_str(), &Value, &Len)) {
    Fuzz::Check(Value == nullptr && Len == 0, "a failed query hands out a value", Path);
    return;
  }
  const auto *At = static_cast<const BYTE *>(Value);
  Fuzz::Check(At >= Block.data() && Len <= Block.size() &&
                  static_cast<size_t>(At - Block.data()) <= Block.size() - Len,
              "a query points outside the block", Path);
}

// Every query that the program makes, on a block of Len bytes.
void QueryAll(const std::string &File, DWORD Len) {
  std::vector<BYTE> Block(Len);
  if (!GetFileVersionInfo(File.c_str(), 0, Len, Block.data()))
    Fuzz::Fail("GetFileVersionInfo fails after GetFileVersionInfoSize worked");
  CheckQuery(Block, "\\");
  CheckQuery(Block, "\\VarFileInfo\\Translation");
  void *List = nullptr;
  UINT ListLen = 0;
  uint32_t Translation = 0x04E40409;
  if (VerQueryValue(Block.data(), "\\VarFileInfo\\Translation", &List, &ListLen) && ListLen >= 4)
    std::memcpy(&Translation, List, 4);
  for (const char *Key : VersionKeys)
    CheckQuery(Block, fmt::format("\\StringFileInfo\\{:04X}{:04X}\\{}", Translation & 0xFFFF,
                                  Translation >> 16, Key));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static Fuzz::TScratchFile Scratch;
  const std::string_view Input(reinterpret_cast<const char *>(Data), Size);
  const std::string &File =
      Scratch.Write(Input.starts_with(ELFMAG) ? std::string(Input) : ElfWith(Input));

  DWORD Handle = 0;
  const DWORD Full = GetFileVersionInfoSize(File.c_str(), &Handle);
  if (Full != 0) {
    QueryAll(File, Full);
    // A buffer too small for the whole block, as the header promises to allow.
    if (Full > VersionLayout::HeaderSize)
      QueryAll(File, VersionLayout::HeaderSize + (Full - VersionLayout::HeaderSize) / 2);
  }

  static TVersionInfo Info(nullptr);
  Info.LoadVersionInfo(File);
  for (int Index = 1; Index <= 8; ++Index)
    Fuzz::Check(Info.GetVersionStringByIndex(Index).size() <= Size,
                "a version string longer than the input");
  return 0;
}

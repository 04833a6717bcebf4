/*
 * Reads a version block stored in a named section of an ELF64 little-endian file and answers the
 * three version-query calls from it. TFileReader gives bounded reads of one regular file.
 * ReadVersionSection walks the section headers to the section named SectionName and reads it
 * whole, and BlockSize checks the block's magic and its own size field. GetFileVersionInfoSize and
 * GetFileVersionInfo each read the file anew and share no state. VerQueryValue works only on a
 * block the caller has copied, uses its size field at offset 4 as the bound of every lookup, and
 * finds values through SplitPath, ParseBlockName and FindString.
 */
#include "platform/VersionResource.h"

#include "platform/AsciiText.h"
#include "platform/SysError.h"
#include "platform/UniqueFd.h"
#include "platform/VersionResourceLayout.h"

#include <cerrno>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace VersionLayout;

// A bounded reader of one open regular file.
class TFileReader {
public:
  // False with the last error set when the file cannot be opened as a
  // regular file (a FIFO or device is never waited on).
  bool Open(const char *FileName) {
    // O_NONBLOCK keeps the open from hanging on a FIFO before fstat can reject it; O_NOCTTY keeps
    // a terminal from becoming the controlling terminal.
    FFd.Reset(::open(FileName, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat Info {};
    if (!FFd || ::fstat(FFd.Get(), &Info) != 0) {
      SetLastError(WinErrorFromErrno(errno));
      return false;
    }
    if (!S_ISREG(Info.st_mode)) {
      SetLastError(S_ISDIR(Info.st_mode) ? ERROR_ACCESS_DENIED : ERROR_BAD_EXE_FORMAT);
      return false;
    }
    FSize = static_cast<uint64_t>(Info.st_size);
    return true;
  }

  // Exactly Count bytes at Offset; False when they lie outside the file or
  // cannot be read.
  bool Read(uint64_t Offset, void *Out, uint64_t Count) const {
    // Offset is checked first so that FSize - Offset cannot wrap: with a 100-byte file, Offset 90
    // with Count 20 fails, and Offset 90 with Count 10 passes.
    if (Offset > FSize || Count > FSize - Offset)
      return false;
    auto *To = static_cast<char *>(Out);
    while (Count > 0) {
      ssize_t Got = ::pread(FFd.Get(), To, Count, static_cast<off_t>(Offset));
      if (Got < 0 && errno == EINTR)
        continue;
      // A read of 0 bytes means the file ended early, for example because it shrank after fstat,
      // and fails instead of looping.
      if (Got <= 0)
        return false;
      To += Got;
      Offset += static_cast<uint64_t>(Got);
      Count -= static_cast<uint64_t>(Got);
    }
    return true;
  }

private:
  UniqueFd FFd;
  uint64_t FSize = 0;
};

// The version section of an ELF64 little-endian file, read whole. None with
// the last error set otherwise.
std::optional<std::vector<unsigned char>> ReadVersionSection(const char *FileName) {
  if (FileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  TFileReader File;
  if (!File.Open(FileName))
    return std::nullopt;
  auto Fail = [](DWORD Code) {
    SetLastError(Code);
    return std::nullopt;
  };

  Elf64_Ehdr Header;
  // e_shentsize must be at least the size of one section header, so reading sizeof(Elf64_Shdr) at
  // Index * e_shentsize stays inside that entry.
  if (!File.Read(0, &Header, sizeof(Header)) || std::memcmp(Header.e_ident, ELFMAG, SELFMAG) != 0 ||
      Header.e_ident[EI_CLASS] != ELFCLASS64 || Header.e_ident[EI_DATA] != ELFDATA2LSB ||
      Header.e_shentsize < sizeof(Elf64_Shdr))
    return Fail(ERROR_BAD_EXE_FORMAT);
  // An offset of 0 means the file has no section headers at all.
  if (Header.e_shoff == 0)
    return Fail(ERROR_RESOURCE_DATA_NOT_FOUND);

  auto SectionHeader = [&](uint64_t Index, Elf64_Shdr &Out) {
    return File.Read(Header.e_shoff + Index * Header.e_shentsize, &Out, sizeof(Out));
  };
  // Section count and name table index above their header fields live in
  // section 0.
  Elf64_Shdr First;
  if (!SectionHeader(0, First))
    return Fail(ERROR_BAD_EXE_FORMAT);
  uint64_t Count = Header.e_shnum != 0 ? Header.e_shnum : First.sh_size;
  uint64_t NamesIndex = Header.e_shstrndx != SHN_XINDEX ? Header.e_shstrndx : First.sh_link;
  // The cap of 2^24 sections here and the 64 MiB cap on names below bound the loop and the
  // allocation when the headers hold nonsense.
  if (Count == 0 || Count > (uint64_t{1} << 24) || NamesIndex >= Count)
    return Fail(ERROR_RESOURCE_DATA_NOT_FOUND);

  Elf64_Shdr NamesHeader;
  if (!SectionHeader(NamesIndex, NamesHeader) || NamesHeader.sh_type != SHT_STRTAB ||
      NamesHeader.sh_size > (uint64_t{64} << 20))
    return Fail(ERROR_BAD_EXE_FORMAT);
  std::vector<char> Names(NamesHeader.sh_size);
  if (!File.Read(NamesHeader.sh_offset, Names.data(), Names.size()))
    return Fail(ERROR_BAD_EXE_FORMAT);

  const std::string_view Wanted(SectionName);
  for (uint64_t I = 1; I < Count; ++I) {
    Elf64_Shdr Section;
    if (!SectionHeader(I, Section))
      return Fail(ERROR_BAD_EXE_FORMAT);
    // The comparison includes Wanted's terminating null, so a longer name that only starts with
    // Wanted does not match.
    if (Section.sh_name >= Names.size() || Names.size() - Section.sh_name < Wanted.size() + 1 ||
        std::memcmp(&Names[Section.sh_name], Wanted.data(), Wanted.size() + 1) != 0)
      continue;
    // A section with the right name but the wrong type, or a size outside HeaderSize..MaxSize,
    // ends the search instead of looking for another section of that name.
    if (Section.sh_type != SHT_PROGBITS || Section.sh_size < HeaderSize ||
        Section.sh_size > MaxSize)
      return Fail(ERROR_RESOURCE_TYPE_NOT_FOUND);
    std::vector<unsigned char> Data(Section.sh_size);
    if (!File.Read(Section.sh_offset, Data.data(), Data.size()))
      return Fail(ERROR_BAD_EXE_FORMAT);
    return Data;
  }
  return Fail(ERROR_RESOURCE_TYPE_NOT_FOUND);
}

uint32_t Get32(const unsigned char *At) {
  return uint32_t(At[0]) | uint32_t(At[1]) << 8 | uint32_t(At[2]) << 16 | uint32_t(At[3]) << 24;
}

// The size the block says it has: 0 when its header is not ours.
uint32_t BlockSize(const unsigned char *Block, std::size_t Available) {
  if (Available < HeaderSize || std::memcmp(Block, Magic, sizeof(Magic)) != 0)
    return 0;
  uint32_t Size = Get32(Block + 4);
  // The section may be longer than the block, so the block's own size is returned, not the
  // section's.
  return Size >= HeaderSize && Size <= Available ? Size : 0;
}

// "llllcccc": language in the first four digits, code page in the last four;
// the result is in the order of a translation entry.
std::optional<uint32_t> ParseBlockName(std::string_view Name) {
  if (Name.size() != 8)
    return std::nullopt;
  uint32_t Value = 0;
  for (char C : Name) {
    const int Digit = HexDigit(C);
    if (Digit < 0)
      return std::nullopt;
    Value = Value << 4 | static_cast<uint32_t>(Digit);
  }
  // The two 16-bit halves swap places: "12345678" parses to 0x12345678 and returns 0x56781234.
  return (Value & 0xFFFF) << 16 | Value >> 16;
}

std::vector<std::string_view> SplitPath(std::string_view Path) {
  std::vector<std::string_view> Parts;
  // A leading, trailing or doubled backslash adds no part, and a path made only of backslashes
  // gives none.
  while (!Path.empty()) {
    std::size_t Cut = Path.find('\\');
    std::string_view Part = Path.substr(0, Cut);
    if (!Part.empty())
      Parts.push_back(Part);
    if (Cut == std::string_view::npos)
      break;
    Path.remove_prefix(Cut + 1);
  }
  return Parts;
}

// The value of Key in the table of Translation, as (offset, size); none when
// it is not there or a record runs outside the block.
std::optional<std::pair<uint32_t, uint32_t>>
FindString(const unsigned char *Block, uint32_t Size, uint32_t Translation, std::string_view Key) {
  // String records start right after the translation list, whose entry count is at offset 8; the
  // number of records is at offset 12.
  uint64_t At = TranslationsOffset + uint64_t{4} * Get32(Block + 8);
  uint32_t Count = Get32(Block + 12);
  for (uint32_t I = 0; I < Count; ++I) {
    if (At + StringHeaderSize > Size)
      return std::nullopt;
    uint32_t Owner = Get32(Block + At);
    uint64_t KeySize = Get32(Block + At + 4), ValueSize = Get32(Block + At + 8);
    uint64_t KeyAt = At + StringHeaderSize, ValueAt = KeyAt + KeySize;
    // Key and value must both be nonempty and end in a null inside the block. A bad record stops
    // the search instead of being skipped, because the place of the next record is computed from
    // it.
    if (KeySize == 0 || ValueSize == 0 || ValueAt + ValueSize > Size || Block[ValueAt - 1] != 0 ||
        Block[ValueAt + ValueSize - 1] != 0)
      return std::nullopt;
    std::string_view Name(reinterpret_cast<const char *>(Block + KeyAt), KeySize - 1);
    if (Owner == Translation && SameText(Name, Key))
      return std::pair{static_cast<uint32_t>(ValueAt), static_cast<uint32_t>(ValueSize)};
    // The next record starts after the key, at the key and value sizes added together and rounded
    // by Align4.
    At = KeyAt + Align4(static_cast<uint32_t>(KeySize + ValueSize));
  }
  return std::nullopt;
}

} // namespace

DWORD GetFileVersionInfoSize(const char *FileName, DWORD *Handle) {
  // Handle is always set to 0; GetFileVersionInfo ignores it.
  if (Handle != nullptr)
    *Handle = 0;
  auto Data = ReadVersionSection(FileName);
  if (!Data)
    return 0;
  uint32_t Size = BlockSize(Data->data(), Data->size());
  if (Size == 0) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return 0;
  }
  return Size;
}

BOOL GetFileVersionInfo(const char *FileName, DWORD /*Handle*/, DWORD Len, void *Data) {
  if (Data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  auto Section = ReadVersionSection(FileName);
  if (!Section)
    return false;
  uint32_t Size = BlockSize(Section->data(), Section->size());
  if (Size == 0) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return false;
  }
  if (Len < HeaderSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  // A short buffer gets a truncated copy whose size field is rewritten to the copied length, so
  // VerQueryValue bounds its lookups to what was copied. Example: with a 600-byte block and Len
  // 512, a value that ends past byte 512 is not found.
  uint32_t Copied = Size < Len ? Size : Len;
  auto *Out = static_cast<unsigned char *>(Data);
  std::memcpy(Out, Section->data(), Copied);
  for (int I = 0; I < 4; ++I)
    Out[4 + I] = static_cast<unsigned char>(Copied >> (8 * I));
  return true;
}

BOOL VerQueryValue(const void *Block, const char *SubBlock, void **Buffer, UINT *Len) {
  // The outputs are cleared first, so any failure leaves a null pointer and a length of 0.
  if (Buffer != nullptr)
    *Buffer = nullptr;
  if (Len != nullptr)
    *Len = 0;
  if (Block == nullptr || SubBlock == nullptr || Buffer == nullptr || Len == nullptr)
    return false;
  auto *Bytes = static_cast<const unsigned char *>(Block);
  // The block's own header gives its size; the magic guards the read of it.
  uint32_t Size = std::memcmp(Bytes, Magic, sizeof(Magic)) == 0 ? Get32(Bytes + 4) : 0;
  // A wrong magic leaves Size at 0, so it fails here just as a block too small to reach the
  // translation list does.
  if (Size < TranslationsOffset)
    return false;
  auto Found = [&](uint64_t Offset, uint64_t Count) {
    if (Offset + Count > Size)
      return false;
    *Buffer = const_cast<unsigned char *>(Bytes + Offset);
    *Len = static_cast<UINT>(Count);
    return true;
  };

  std::vector<std::string_view> Path = SplitPath(SubBlock);
  // A path with no parts, such as "" or a lone backslash, returns the fixed-size info.
  if (Path.empty())
    return Found(FixedInfoOffset, FixedInfoSize);
  if (Path.size() == 2 && SameText(Path[0], "VarFileInfo") && SameText(Path[1], "Translation"))
    return Found(TranslationsOffset, uint64_t{4} * Get32(Bytes + 8));
  if (Path.size() == 3 && SameText(Path[0], "StringFileInfo")) {
    auto Translation = ParseBlockName(Path[1]);
    if (!Translation)
      return false;
    auto Value = FindString(Bytes, Size, *Translation, Path[2]);
    // The value's length includes its terminating null, which FindString checked.
    return Value && Found(Value->first, Value->second);
  }
  return false;
}

// Build step for a compiled help file: stores the context map's topic names
// as archive paths, so that any reader finds a context id's topic by looking
// up "/" + the stored name. chmcmd stores each name under the folder it
// compiled in ("/proc/self/cwd/router.htm").
//
// The names live in #STRINGS, where other tables point at them by offset.
// Each name is rewritten in place, shortened to the archive path that it ends
// with and padded with NULs, so every offset stays valid. chmcmd puts
// #STRINGS in the compressed section; the new one is appended to the
// uncompressed section (which runs to the end of the file) and its directory
// entry pointed there, so nothing compressed is written anew. The result is
// read back and every object compared before it replaces the file.
//
//   brv_chmnames FILE
#include "help/viewer/ChmFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

uint64_t Le(const std::string &Data, std::size_t Pos, int Bytes) {
  if (Pos + Bytes > Data.size())
    throw std::runtime_error("truncated file");
  uint64_t Value = 0;
  for (int I = Bytes - 1; I >= 0; --I)
    Value = Value << 8 | static_cast<unsigned char>(Data[Pos + I]);
  return Value;
}

void PutLe(std::string &Data, std::size_t Pos, uint64_t Value, int Bytes) {
  for (int I = 0; I < Bytes; ++I)
    Data[Pos + I] = static_cast<char>(Value >> (8 * I));
}

// The directory's variable-length numbers: 7 bits a byte, most significant
// first, the high bit set on every byte but the last.
uint64_t ReadEncInt(const std::string &Data, std::size_t &Pos) {
  uint64_t Value = 0;
  for (;;) {
    if (Pos >= Data.size())
      throw std::runtime_error("truncated directory entry");
    const auto Byte = static_cast<unsigned char>(Data[Pos++]);
    Value = Value << 7 | (Byte & 0x7F);
    if ((Byte & 0x80) == 0)
      return Value;
  }
}

void WriteEncInt(std::string &Out, uint64_t Value) {
  std::string Bytes(1, static_cast<char>(Value & 0x7F));
  while ((Value >>= 7) != 0)
    Bytes.insert(Bytes.begin(), static_cast<char>(0x80 | (Value & 0x7F)));
  Out += Bytes;
}

struct TEntry {
  std::string Name;
  uint64_t Section = 0, Offset = 0, Length = 0;
};

// A listing chunk ("PMGL"): a 20-byte header, the entries, free space, and
// at its end the quick-reference offsets (every 1 + 2^Density entries,
// backwards) and the entry count.
struct TListing {
  std::size_t At = 0; // position of the chunk in the file
  std::vector<TEntry> Entries;
};

TListing ParseListing(const std::string &File, std::size_t At, std::size_t Size) {
  const std::string Chunk = File.substr(At, Size);
  TListing Listing{At, {}};
  const std::size_t End = Size - Le(Chunk, 4, 4);
  for (std::size_t Pos = 20; Pos < End;) {
    TEntry Entry;
    const uint64_t NameLength = ReadEncInt(Chunk, Pos);
    if (Pos + NameLength > End)
      throw std::runtime_error("bad directory entry");
    Entry.Name = Chunk.substr(Pos, NameLength);
    Pos += NameLength;
    Entry.Section = ReadEncInt(Chunk, Pos);
    Entry.Offset = ReadEncInt(Chunk, Pos);
    Entry.Length = ReadEncInt(Chunk, Pos);
    Listing.Entries.push_back(Entry);
  }
  return Listing;
}

// The chunk with the same header fields and new entries.
std::string WriteListing(const std::string &Old, const std::vector<TEntry> &Entries,
                         uint32_t Density) {
  const std::size_t Size = Old.size();
  const std::size_t Every = 1 + (std::size_t{1} << Density);
  std::string Body;
  std::vector<uint16_t> QuickRef;
  for (std::size_t I = 0; I < Entries.size(); ++I) {
    if (I > 0 && I % Every == 0)
      QuickRef.push_back(static_cast<uint16_t>(Body.size()));
    WriteEncInt(Body, Entries[I].Name.size());
    Body += Entries[I].Name;
    WriteEncInt(Body, Entries[I].Section);
    WriteEncInt(Body, Entries[I].Offset);
    WriteEncInt(Body, Entries[I].Length);
  }
  const std::size_t Tail = 2 + 2 * QuickRef.size();
  if (20 + Body.size() + Tail > Size)
    throw std::runtime_error("the directory chunk has no room for the new entries");
  std::string Chunk = Old.substr(0, 20) + Body + std::string(Size - 20 - Body.size(), '\0');
  PutLe(Chunk, 4, Size - 20 - Body.size(), 4);
  PutLe(Chunk, Size - 2, Entries.size(), 2);
  for (std::size_t I = 0; I < QuickRef.size(); ++I)
    PutLe(Chunk, Size - 4 - 2 * I, QuickRef[I], 2);
  return Chunk;
}

std::string ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream Data;
  Data << In.rdbuf();
  if (!In)
    throw std::runtime_error("cannot be read");
  return Data.str();
}

// #STRINGS with each name of the context map (#IVB) rewritten as the archive
// path it stands for; the same size.
std::string ArchiveNames(const TChmFile &Help, std::string Strings) {
  const std::optional<std::string> Map = Help.Read("/#IVB");
  if (!Map || Map->size() < 4)
    return Strings;
  const std::size_t End = std::min<std::size_t>(Map->size(), 4 + Le(*Map, 0, 4));
  for (std::size_t Pos = 4; Pos + 8 <= End; Pos += 8) {
    const std::size_t At = Le(*Map, Pos + 4, 4);
    if (At >= Strings.size())
      throw std::runtime_error("a context id's name lies outside #STRINGS");
    const std::size_t Nul = std::min(Strings.find('\0', At), Strings.size());
    const std::string Name = Strings.substr(At, Nul - At);
    const std::string Object = Help.ArchivePathOf(Name);
    if (Object.empty())
      throw std::runtime_error("context id " + std::to_string(Le(*Map, Pos, 4)) + ": topic " +
                               Name + " is not in the file");
    const std::string Stored = Object.substr(1);
    Strings.replace(At, Nul - At, Stored + std::string(Name.size() - Stored.size(), '\0'));
  }
  return Strings;
}

void Rewrite(const std::string &Path) {
  std::string File = ReadFile(Path);
  const TChmFile Help(Path);
  if (!Help.IsOpen() || File.compare(0, 4, "ITSF") != 0)
    throw std::runtime_error("not a compiled help file");
  const std::optional<std::string> OldStrings = Help.Read("/#STRINGS");
  if (!OldStrings)
    return; // no context map
  const std::string NewStrings = ArchiveNames(Help, *OldStrings);
  if (NewStrings == *OldStrings)
    return;

  // The header, the directory and its listing chunks.
  const std::size_t Header0 = Le(File, 0x38, 8);
  const std::size_t DirAt = Le(File, 0x48, 8);
  const std::size_t DirLength = Le(File, 0x50, 8);
  const std::size_t Section0 = Le(File, 4, 4) >= 3 ? Le(File, 0x58, 8) : DirAt + DirLength;
  if (File.compare(DirAt, 4, "ITSP") != 0)
    throw std::runtime_error("no directory");
  const std::size_t ChunkSize = Le(File, DirAt + 0x10, 4);
  const auto Density = static_cast<uint32_t>(Le(File, DirAt + 0x14, 4));
  const std::size_t Chunks = Le(File, DirAt + 0x2C, 4);
  const std::size_t FirstChunk = DirAt + Le(File, DirAt + 8, 4);
  std::vector<TListing> Listings;
  for (std::size_t I = 0; I < Chunks; ++I)
    if (File.compare(FirstChunk + I * ChunkSize, 4, "PMGL") == 0)
      Listings.push_back(ParseListing(File, FirstChunk + I * ChunkSize, ChunkSize));
  TEntry *Strings = nullptr;
  for (TListing &Listing : Listings)
    for (TEntry &Entry : Listing.Entries)
      if (Entry.Name == "/#STRINGS")
        Strings = &Entry;
  if (Strings == nullptr)
    throw std::runtime_error("/#STRINGS is missing from the directory");

  // The new #STRINGS at the end of the uncompressed section; the old one in
  // the compressed section is no longer pointed at.
  Strings->Section = 0;
  Strings->Offset = File.size() - Section0;
  Strings->Length = NewStrings.size();
  File += NewStrings;
  for (const TListing &Listing : Listings)
    File.replace(Listing.At, ChunkSize,
                 WriteListing(File.substr(Listing.At, ChunkSize), Listing.Entries, Density));
  PutLe(File, Header0 + 8, File.size(), 8);

  // Written beside, read back and compared, then put in place.
  const std::string Temporary = Path + ".names";
  std::ofstream(Temporary, std::ios::binary) << File;
  const TChmFile Check(Temporary);
  bool Same = Check.IsOpen() && Check.Objects() == Help.Objects();
  for (const std::string &Object : Help.Objects()) {
    const std::optional<std::string> Expected =
        Object == "/#STRINGS" ? NewStrings : Help.Read(Object);
    if (Check.Read(Object) != Expected) {
      std::fprintf(stderr, "%s differs\n", Object.c_str());
      Same = false;
    }
  }
  if (!Same) {
    std::remove(Temporary.c_str());
    throw std::runtime_error("the rewritten file does not read back as written");
  }
  if (std::rename(Temporary.c_str(), Path.c_str()) != 0)
    throw std::runtime_error("cannot be replaced");
}

} // namespace

int main(int Argc, char **Argv) {
  if (Argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", Argv[0]);
    return 2;
  }
  try {
    Rewrite(Argv[1]);
  } catch (const std::exception &Error) {
    std::fprintf(stderr, "%s: %s\n", Argv[1], Error.what());
    return 1;
  }
  return 0;
}

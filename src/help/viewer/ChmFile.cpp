/*
 * Reads a compiled help file through chmlib. The constructor opens the handle, lists every object
 * path into FObjects and builds FContextMap from #IVB and #STRINGS; later queries work from those
 * two tables or call Read again. Read resolves a path and copies the whole object into a string,
 * and SystemEntry walks the #SYSTEM records. ArchivePathOf maps a stored topic name to an object,
 * either exactly or by the longest object path the name ends with, ignoring case; TopicOfContext
 * and DefaultTopic both go through it.
 */
#include "help/viewer/ChmFile.h"

#include <algorithm>
#include <chm_lib.h>
#include <cstring>
#include <strings.h>

namespace {

// Little-endian 32-bit value at Pos, with no bounds check, so callers must ensure four bytes
// exist: bytes 10 27 00 00 give 0x2710, which is 10000.
uint32_t ReadLe32(const std::string &Data, std::size_t Pos) {
  uint32_t Value = 0;
  for (int I = 3; I >= 0; --I)
    Value = Value << 8 | static_cast<unsigned char>(Data[Pos + I]);
  return Value;
}

// Enumeration callback: Context is the vector the constructor passes, so each object's path is
// appended and the walk goes on.
int CollectObject(chmFile *, chmUnitInfo *Info, void *Context) {
  static_cast<std::vector<std::string> *>(Context)->emplace_back(Info->path);
  return CHM_ENUMERATOR_CONTINUE;
}

bool EndsWithNoCase(const std::string &Text, const std::string &Tail) {
  // A Tail longer than Text is rejected before the pointer arithmetic.
  return Text.size() >= Tail.size() &&
         strcasecmp(Text.c_str() + Text.size() - Tail.size(), Tail.c_str()) == 0;
}

} // namespace

void TChmFile::TCloser::operator()(chmFile *Handle) const {
  chm_close(Handle);
}

TChmFile::TChmFile(const std::string &Path) : FHandle(chm_open(Path.c_str())) {
  // A failed open leaves both tables empty and IsOpen false.
  if (!FHandle)
    return;
  // A zero result from the enumeration drops any paths already collected, so the list is either
  // complete or empty.
  if (chm_enumerate(FHandle.get(), CHM_ENUMERATE_ALL, CollectObject, &FObjects) == 0)
    FObjects.clear();
  // The context map: a byte count, then pairs {id, offset of the topic's
  // name in #STRINGS}.
  std::optional<std::string> Map = Read("/#IVB");
  std::optional<std::string> Strings = Read("/#STRINGS");
  if (!Map || !Strings || Map->size() < 4)
    return;
  // The stored byte count bounds the pairs, capped at the object size: with a count of 16 and a
  // 40-byte object, End is 20, so only the pairs at 4 and 12 are read.
  std::size_t End = std::min<std::size_t>(Map->size(), 4 + std::size_t{ReadLe32(*Map, 0)});
  for (std::size_t Pos = 4; Pos + 8 <= End; Pos += 8) {
    uint32_t Offset = ReadLe32(*Map, Pos + 4);
    // An offset outside #STRINGS skips just that pair.
    if (Offset >= Strings->size())
      continue;
    // A name without a terminating NUL runs to the end of #STRINGS, and a repeated id keeps the
    // last pair's name.
    std::size_t Nul = Strings->find('\0', Offset);
    FContextMap[ReadLe32(*Map, Pos)] =
        Strings->substr(Offset, Nul == std::string::npos ? std::string::npos : Nul - Offset);
  }
}

std::optional<std::string> TChmFile::Read(const std::string &ArchivePath) const {
  if (!FHandle)
    return std::nullopt;
  chmUnitInfo Info{};
  if (chm_resolve_object(FHandle.get(), ArchivePath.c_str(), &Info) != CHM_RESOLVE_SUCCESS)
    return std::nullopt;
  // A zero-length object yields an empty string without a retrieve call; a short read yields
  // nullopt.
  std::string Data(static_cast<std::size_t>(Info.length), '\0');
  if (Info.length > 0 &&
      chm_retrieve_object(FHandle.get(), &Info, reinterpret_cast<unsigned char *>(Data.data()), 0,
                          static_cast<LONGINT64>(Info.length)) !=
          static_cast<LONGINT64>(Info.length))
    return std::nullopt;
  return Data;
}

std::string TChmFile::ArchivePathOf(const std::string &Name) const {
  // A name without a leading slash gets one, so "router.htm" is compared as "/router.htm".
  std::string Key = Name.empty() || Name[0] == '/' ? Name : "/" + Name;
  std::string Best;
  for (const std::string &Object : FObjects) {
    // Folders (a trailing "/") and paths outside "/" take no part.
    if (Object.size() < 2 || Object[0] != '/' || Object.back() == '/')
      continue;
    if (strcasecmp(Object.c_str(), Key.c_str()) == 0)
      return Object;
    // Every candidate starts with "/", so a suffix match starts at a slash in Key:
    // "/proc/self/cwd/router.htm" matches "/router.htm", while "/xrouter.htm" does not. Of
    // "/router.htm" and "/cwd/router.htm", the longer one wins.
    if (Object.size() > Best.size() && EndsWithNoCase(Key, Object))
      Best = Object;
  }
  return Best;
}

std::string TChmFile::TopicOfContext(uint32_t ContextId) const {
  auto Entry = FContextMap.find(ContextId);
  return Entry == FContextMap.end() ? std::string() : ArchivePathOf(Entry->second);
}

std::optional<std::string> TChmFile::SystemEntry(unsigned Code) const {
  // #SYSTEM: a version, then entries {code, length, data}.
  std::optional<std::string> System = Read("/#SYSTEM");
  if (!System)
    return std::nullopt;
  // Records start after a 4-byte version, and each has a 16-bit little-endian code and length. A
  // record whose length runs past the data ends the walk.
  for (std::size_t Pos = 4; Pos + 4 <= System->size();) {
    unsigned EntryCode = static_cast<unsigned char>((*System)[Pos]) |
                         static_cast<unsigned char>((*System)[Pos + 1]) << 8;
    std::size_t Length = static_cast<unsigned char>((*System)[Pos + 2]) |
                         static_cast<unsigned char>((*System)[Pos + 3]) << 8;
    Pos += 4;
    if (Pos + Length > System->size())
      break;
    if (EntryCode == Code)
      return std::string(System->c_str() + Pos, strnlen(System->c_str() + Pos, Length));
    Pos += Length;
  }
  return std::nullopt;
}

std::string TChmFile::Title() const {
  return SystemEntry(3).value_or(std::string());
}

std::string TChmFile::DefaultTopic() const {
  std::optional<std::string> Topic = SystemEntry(2);
  return Topic && !Topic->empty() ? ArchivePathOf(*Topic) : std::string();
}

std::vector<std::string> TChmFile::Topics() const {
  std::vector<std::string> Found;
  // Pages are paths under "/" whose first character after it is neither "#" nor "$", ending in
  // .htm or .html in any case.
  for (const std::string &Object : FObjects)
    if (Object.size() > 1 && Object[0] == '/' && Object[1] != '#' && Object[1] != '$' &&
        (EndsWithNoCase(Object, ".htm") || EndsWithNoCase(Object, ".html")))
      Found.push_back(Object);
  return Found;
}

std::string TChmFile::FirstObjectOfType(const char *Extension) const {
  // Only root-level objects count (no second "/"). The size test rejects a bare "/.hhc". The first
  // match in chmlib's enumeration order is returned.
  for (const std::string &Object : FObjects)
    if (Object.size() > 5 && Object[0] == '/' && Object.find('/', 1) == std::string::npos &&
        EndsWithNoCase(Object, Extension))
      return Object;
  return {};
}

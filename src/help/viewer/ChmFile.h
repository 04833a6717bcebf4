// A compiled help file (.chm) read with chmlib: its objects, its context map
// (context id to topic) and its title. Move-only; the file stays open while
// the object lives.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct chmFile;

class TChmFile {
public:
  // Opens Path; check IsOpen.
  explicit TChmFile(const std::string &Path);
  TChmFile(TChmFile &&) noexcept = default;
  TChmFile &operator=(TChmFile &&) noexcept = default;
  ~TChmFile() = default;

  bool IsOpen() const { return FHandle != nullptr; }

  // The bytes of the object at ArchivePath ("/general.htm"); nullopt when
  // there is none.
  std::optional<std::string> Read(const std::string &ArchivePath) const;
  // Every object's path, internal ones ("/#SYSTEM", "::DataSpace/...")
  // included.
  const std::vector<std::string> &Objects() const { return FObjects; }

  // The archive path of the topic that the context map gives ContextId;
  // empty when the map has no such id or its topic is not in the file.
  std::string TopicOfContext(uint32_t ContextId) const;
  // The context map as stored: id to topic name. Some compilers store the
  // topic under the path it had when the file was built; TopicOfContext
  // maps such a name to the archive path that it ends with.
  const std::map<uint32_t, std::string> &ContextMap() const { return FContextMap; }
  // The archive object that Name stands for: Name itself when it is an
  // object, else the longest object path that Name ends with (at a "/").
  std::string ArchivePathOf(const std::string &Name) const;

  // The title from the file's system data; empty when it has none.
  std::string Title() const;
  // The default topic from the file's system data, as an archive path;
  // empty when it has none or the topic is not in the file.
  std::string DefaultTopic() const;
  // The contents file (the first "/*.hhc" object); empty when none.
  std::string ContentsFile() const { return FirstObjectOfType(".hhc"); }
  // The keyword index (the first "/*.hhk" object); empty when none.
  std::string IndexFile() const { return FirstObjectOfType(".hhk"); }
  // The archive paths of the topics: every page (".htm", ".html") outside
  // the internal folders.
  std::vector<std::string> Topics() const;

private:
  // The text of the system data entry Code; nullopt when there is none.
  std::optional<std::string> SystemEntry(unsigned Code) const;
  // The first object in the archive's root whose name ends with Extension.
  std::string FirstObjectOfType(const char *Extension) const;

  struct TCloser {
    void operator()(chmFile *Handle) const;
  };
  std::unique_ptr<chmFile, TCloser> FHandle;
  std::vector<std::string> FObjects;
  std::map<uint32_t, std::string> FContextMap;
};

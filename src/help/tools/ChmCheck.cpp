// Build check of a compiled help file: every context id given must lead to a
// topic in the file through the standard lookup (the archive object "/" + the
// name that the context map stores, found by chmlib), and no object of the
// file may carry one of the given texts (the folders of the build machine). On failure the file is
// deleted, so that the next build makes it again, and the exit code is 1.
//
//   brv_chmcheck FILE --ids ID... --forbid TEXT...
#include "help/viewer/ChmFile.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int Argc, char **Argv) {
  if (Argc < 2) {
    std::fprintf(stderr, "usage: %s FILE --ids ID... --forbid TEXT...\n", Argv[0]);
    return 2;
  }
  const std::string Path = Argv[1];
  std::vector<unsigned long> Ids;
  std::vector<std::string> Forbidden;
  std::vector<std::string> *Texts = nullptr;
  bool InIds = false;
  for (int I = 2; I < Argc; ++I) {
    std::string Arg = Argv[I];
    if (Arg == "--ids") {
      InIds = true;
    } else if (Arg == "--forbid") {
      InIds = false;
      Texts = &Forbidden;
    } else if (InIds) {
      Ids.push_back(std::strtoul(Arg.c_str(), nullptr, 10));
    } else if (Texts != nullptr && !Arg.empty()) {
      Texts->push_back(Arg);
    }
  }

  bool Ok = true;
  TChmFile File(Path);
  if (!File.IsOpen()) {
    std::fprintf(stderr, "%s: cannot be read as a compiled help file\n", Path.c_str());
    Ok = false;
  }
  for (unsigned long Id : Ids) {
    if (!Ok)
      break;
    const auto Entry = File.ContextMap().find(static_cast<uint32_t>(Id));
    if (Entry == File.ContextMap().end()) {
      std::fprintf(stderr, "%s: context id %lu has no topic\n", Path.c_str(), Id);
      Ok = false;
    } else if (!File.Read("/" + Entry->second)) {
      std::fprintf(stderr, "%s: context id %lu: \"/%s\" is not in the file\n", Path.c_str(), Id,
                   Entry->second.c_str());
      Ok = false;
    }
  }
  for (const std::string &Object : File.Objects()) {
    std::optional<std::string> Data = File.Read(Object);
    for (const std::string &Text : Forbidden)
      if (Data && Data->find(Text) != std::string::npos) {
        std::fprintf(stderr, "%s: %s holds the build path %s\n", Path.c_str(), Object.c_str(),
                     Text.c_str());
        Ok = false;
      }
  }
  if (!Ok)
    std::remove(Path.c_str());
  return Ok ? 0 : 1;
}

// Runtime folders that another user prepared before this program came: one
// that user nobody made and owns, one that anybody may write to, and a link
// to a folder of this user's own. Each case makes its folder at a path and
// tells what the program should say about it.
#pragma once

#include "support/OtherUser.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace brvtest {

struct TForeignFolder {
  const char *Name;
  bool NeedsRoot; // handing a folder to another user needs root
  // Makes Dir (its parent exists). False when it cannot.
  bool (*Make)(const std::string &Dir);
  // The fault that the program finds with Dir.
  std::string (*Fault)(const std::string &Dir);
};

inline const TForeignFolder ForeignFolders[] = {
    {"made_by_nobody", true,
     [](const std::string &Dir) {
       return mkdir(Dir.c_str(), 0755) == 0 && chown(Dir.c_str(), OtherUid, OtherUid) == 0;
     },
     [](const std::string &Dir) {
       return "the folder \"" + Dir + "\" belongs to user " + std::to_string(OtherUid);
     }},
    {"writable_by_all", false,
     [](const std::string &Dir) {
       return mkdir(Dir.c_str(), 0700) == 0 && chmod(Dir.c_str(), 0777) == 0;
     },
     [](const std::string &Dir) {
       return "the folder \"" + Dir + "\" can be written by other users (mode 0777)";
     }},
    {"link", false,
     [](const std::string &Dir) {
       const std::string Real = Dir + ".real";
       return mkdir(Real.c_str(), 0700) == 0 && symlink(Real.c_str(), Dir.c_str()) == 0;
     },
     [](const std::string &Dir) { return "the folder \"" + Dir + "\" is a link"; }},
};

// Whether this test can make Folder.
inline bool CanMake(const TForeignFolder &Folder) {
  return !Folder.NeedsRoot || geteuid() == 0;
}

} // namespace brvtest

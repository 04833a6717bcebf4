// A copy of the program as the build made it, in a folder of a test's own:
// tests that look at files the program makes beside its executable (its
// log, HHDebug.txt, the probe file) run such a copy, not the build's.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>

namespace brvtest {

// What the build puts beside BRVServ and the program loads from its own
// folder: the layers' library, the GUI module, the help control, its viewer
// and the help file (a build without Qt lacks the GUI ones).
inline constexpr std::initializer_list<const char *> ProgramFiles = {
    "BRVServ",         "libbrvcore.so",     "libbrvgui.so",
    "libbrvhhctrl.so", "libbrvhelpview.so", "BRVServ.chm"};

// The executable alone, with the library it cannot start without.
inline constexpr std::initializer_list<const char *> ExecutableFiles = {"BRVServ", "libbrvcore.so"};

// Copies those of Files that the build made into Folder (made when missing);
// the path of the copy's BRVServ.
inline std::string CopyProgram(const std::string &Folder,
                               std::initializer_list<const char *> Files = ProgramFiles) {
  std::filesystem::create_directories(Folder);
  for (const char *File : Files) {
    const std::string From = std::string(BRV_BINARY_DIR) + "/src/" + File;
    if (std::filesystem::exists(From))
      std::filesystem::copy_file(From, Folder + "/" + File);
  }
  return Folder + "/BRVServ";
}

} // namespace brvtest

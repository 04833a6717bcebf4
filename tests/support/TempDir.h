// A private temporary folder for one test, removed with everything in it when
// the object goes.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <system_error>

class TTempDir {
public:
  TTempDir() {
    std::string Name = (std::filesystem::temp_directory_path() / "brv-test-XXXXXX").string();
    if (::mkdtemp(Name.data()) == nullptr)
      throw std::runtime_error("cannot create a temporary folder");
    FPath = Name;
  }
  ~TTempDir() {
    std::error_code Ignored;
    std::filesystem::remove_all(FPath, Ignored);
  }
  TTempDir(const TTempDir &) = delete;
  TTempDir &operator=(const TTempDir &) = delete;

  const std::string &Path() const { return FPath; }
  // The path of Name inside the folder.
  std::string File(const std::string &Name) const { return FPath + "/" + Name; }

private:
  std::string FPath;
};

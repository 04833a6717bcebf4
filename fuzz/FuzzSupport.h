// What the fuzz harnesses share: cutting one input into text fields, a check
// that ends the run with a message, and a scratch file for readers that take
// a path.
#pragma once

#include "platform/Files.h"
#include "platform/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace Fuzz {

// The input cut at NUL bytes into at most Count fields (the last one keeps any
// further NULs); missing fields are empty.
inline std::vector<std::string> Fields(const uint8_t *Data, size_t Size, size_t Count) {
  std::vector<std::string> Out;
  std::string_view Rest(reinterpret_cast<const char *>(Data), Size);
  while (Out.size() + 1 < Count) {
    const size_t Nul = Rest.find('\0');
    if (Nul == std::string_view::npos)
      break;
    Out.emplace_back(Rest.substr(0, Nul));
    Rest.remove_prefix(Nul + 1);
  }
  Out.emplace_back(Rest);
  Out.resize(Count);
  return Out;
}

// A broken property is a crash for the fuzzer, with the reason printed.
[[noreturn]] inline void Fail(const char *What, const std::string &Detail = {}) {
  std::fprintf(stderr, "fuzz check failed: %s\n%s\n", What, Detail.c_str());
  std::fflush(stderr);
  std::abort();
}

inline void Check(bool Holds, const char *What, const std::string &Detail = {}) {
  if (!Holds)
    Fail(What, Detail);
}

// One in-memory file per process, named by its /proc path, rewritten for
// every input; nothing is left on disk.
class TScratchFile {
public:
  TScratchFile() : FFd(memfd_create("brv-fuzz", MFD_CLOEXEC)) {
    if (!FFd)
      Fail("memfd_create");
    FPath = "/proc/self/fd/" + std::to_string(FFd.Get());
  }

  // Replaces the content; returns the path to read it by.
  const std::string &Write(std::string_view Content) {
    if (::ftruncate(FFd.Get(), 0) != 0 || ::lseek(FFd.Get(), 0, SEEK_SET) != 0 ||
        !WriteAll(FFd.Get(), Content))
      Fail("writing the scratch file");
    return FPath;
  }

private:
  UniqueFd FFd;
  std::string FPath;
};

} // namespace Fuzz

// Small helpers of the platform tests: a scoped environment variable, a
// temporary folder, a bounded wait for a condition, and the test executable
// run as a child in one of its helper modes (TestChild.cpp).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>

namespace brvtest {

class TScopedEnv {
public:
  TScopedEnv(const char *Name, const char *Value) : FName(Name) {
    if (const char *Old = getenv(Name))
      FOld = Old;
    if (Value != nullptr)
      setenv(Name, Value, 1);
    else
      unsetenv(Name);
  }
  ~TScopedEnv() {
    if (FOld)
      setenv(FName.c_str(), FOld->c_str(), 1);
    else
      unsetenv(FName.c_str());
  }
  TScopedEnv(const TScopedEnv &) = delete;
  TScopedEnv &operator=(const TScopedEnv &) = delete;

private:
  std::string FName;
  std::optional<std::string> FOld;
};

class TTempFolder {
public:
  TTempFolder() {
    char Template[] = "/tmp/brv-platform-XXXXXX";
    FPath = mkdtemp(Template);
  }
  ~TTempFolder() {
    std::error_code Ignored;
    std::filesystem::remove_all(FPath, Ignored);
  }
  TTempFolder(const TTempFolder &) = delete;
  TTempFolder &operator=(const TTempFolder &) = delete;
  const std::string &Path() const { return FPath; }

private:
  std::string FPath;
};

// Polls Condition every 10 ms, at most about 20 seconds; its last result.
bool WaitUntil(const std::function<bool()> &Condition);

// True while Pid is a child of this process that has not been collected
// (running or a zombie).
bool IsUncollectedChild(int Pid);

// The environment variable that picks the helper mode of the test executable.
inline constexpr const char *ChildModeVar = "BRV_TEST_CHILD";

} // namespace brvtest

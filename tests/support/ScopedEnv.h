// Sets (or, with a null pointer or no value, removes) an environment variable
// for one scope and restores the old state.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

class TScopedEnv {
public:
  TScopedEnv(const char *Name, const char *Value) : FName(Name) {
    if (const char *Old = std::getenv(Name))
      FOld = Old;
    if (Value != nullptr)
      ::setenv(Name, Value, 1);
    else
      ::unsetenv(Name);
  }
  TScopedEnv(const char *Name, const std::string &Value) : TScopedEnv(Name, Value.c_str()) {}
  TScopedEnv(const char *Name, const std::optional<std::string> &Value)
      : TScopedEnv(Name, Value ? Value->c_str() : nullptr) {}
  ~TScopedEnv() {
    if (FOld)
      ::setenv(FName.c_str(), FOld->c_str(), 1);
    else
      ::unsetenv(FName.c_str());
  }
  TScopedEnv(const TScopedEnv &) = delete;
  TScopedEnv &operator=(const TScopedEnv &) = delete;

private:
  std::string FName;
  std::optional<std::string> FOld;
};

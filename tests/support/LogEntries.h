// Log entries of each level, as tests write the lines they expect.
#pragma once

#include "support/LogFile.h"

#include <string>
#include <utility>

inline TLogEntry Debug(std::string Message) {
  return {0, std::move(Message)};
}
inline TLogEntry Info(std::string Message) {
  return {1, std::move(Message)};
}
inline TLogEntry Warning(std::string Message) {
  return {2, std::move(Message)};
}
inline TLogEntry Error(std::string Message) {
  return {3, std::move(Message)};
}

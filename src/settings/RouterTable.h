// The router definitions built into the program.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// One built-in definition, its values in the order in which
// TRouterDefs::AddBuiltIn takes them.
struct TBuiltInRouter {
  int32_t UID;
  std::string_view SortString;
  std::string_view Description;
  std::string_view DefaultURL;
  std::string_view PrecedingString;
  std::string_view FollowingString;
  bool UseFormsAuthentication;
  std::string_view FAMethod;
  std::string_view FAURL;
  std::string_view FAParameters;
};

// The built-in definitions in the order in which they join the list ("None"
// first). Backslashes in the expressions are characters of the text: "\r" is
// the two characters backslash and r, the expression escape for a carriage
// return.
extern const std::array<TBuiltInRouter, 43> BuiltInRouters;

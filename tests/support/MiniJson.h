// A small JSON reader and string writer for the test peers' files.
//
// Strings are byte strings: \u escapes up to 00FF become that one byte (the
// peers write bytes as the characters 0..255), larger ones UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

class TJson {
public:
  using TArray = std::vector<TJson>;
  using TObject = std::vector<std::pair<std::string, TJson>>; // in document order

  TJson() = default;
  explicit TJson(bool Value) : FValue(Value) {}
  explicit TJson(double Value) : FValue(Value) {}
  explicit TJson(std::string Value) : FValue(std::move(Value)) {}
  explicit TJson(TArray Value) : FValue(std::move(Value)) {}
  explicit TJson(TObject Value) : FValue(std::move(Value)) {}

  // Raises std::runtime_error on text that is not one JSON value.
  static TJson Parse(std::string_view Text);

  bool IsNull() const { return std::holds_alternative<std::monostate>(FValue); }
  // Each accessor raises std::runtime_error when the value is of another kind.
  bool AsBool() const;
  double AsNumber() const;
  const std::string &AsString() const;
  const TArray &AsArray() const;
  const TObject &AsObject() const;
  // The member of that name; a null value when there is none.
  const TJson &operator[](std::string_view Name) const;

private:
  std::variant<std::monostate, bool, double, std::string, TArray, TObject> FValue;
};

// Text as a JSON string literal, quotes included; bytes 0x80..0xFF and
// control characters as \u00XX.
std::string JsonQuote(std::string_view Text);

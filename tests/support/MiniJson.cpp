/*
 * Parses one JSON document into TJson values by recursive descent, and quotes byte strings back
 * into JSON literals. TParser walks a view of the text with a single offset, FAt, that every
 * helper advances. Parse looks at the next non-blank character and hands off to the string, array,
 * object, literal or number reader, and arrays and objects call Parse again for each element. Any
 * error throws std::runtime_error carrying the offset, and the TJson accessors throw when the held
 * variant alternative is of another kind.
 */
#include "support/MiniJson.h"

#include <fmt/format.h>

#include <cstdlib>
#include <stdexcept>

namespace {

class TParser {
public:
  explicit TParser(std::string_view Text) : FText(Text) {}

  // Parses one value and then demands that only blanks remain, so "1 2" fails with "text after the
  // value" at offset 2.
  TJson Document() {
    TJson Value = Parse();
    SkipBlanks();
    if (FAt != FText.size())
      Fail("text after the value");
    return Value;
  }

private:
  [[noreturn]] void Fail(const char *What) const {
    throw std::runtime_error(fmt::format("JSON: {} at offset {}", What, FAt));
  }

  void SkipBlanks() {
    while (FAt < FText.size() &&
           std::string_view(" \t\r\n").find(FText[FAt]) != std::string_view::npos)
      ++FAt;
  }

  bool Take(std::string_view Word) {
    if (FText.substr(FAt, Word.size()) != Word)
      return false;
    FAt += Word.size();
    return true;
  }

  char Next() {
    if (FAt >= FText.size())
      Fail("unexpected end");
    return FText[FAt++];
  }

  // The first character picks the reader; anything that is not a bracket, a quote or a literal
  // word goes to strtod, which fails with "not a value" when no number can be read.
  TJson Parse() {
    SkipBlanks();
    if (FAt >= FText.size())
      Fail("unexpected end");
    const char C = FText[FAt];
    if (C == '{')
      return ParseObject();
    if (C == '[')
      return ParseArray();
    if (C == '"')
      return TJson(ParseString());
    if (Take("true"))
      return TJson(true);
    if (Take("false"))
      return TJson(false);
    if (Take("null"))
      return TJson();
    return ParseNumber();
  }

  TJson ParseNumber() {
    // strtod needs a terminated string and the view may not have one, so at most 64 characters are
    // copied; End then tells how many were read, e.g. "12.5," advances FAt by 4.
    const std::string Rest(FText.substr(FAt, 64));
    char *End = nullptr;
    const double Value = std::strtod(Rest.c_str(), &End);
    if (End == Rest.c_str())
      Fail("not a value");
    FAt += static_cast<size_t>(End - Rest.c_str());
    return TJson(Value);
  }

  // Reads exactly four hex digits, most significant first: "00e9" gives 0xE9.
  unsigned Hex4() {
    unsigned Code = 0;
    for (int I = 0; I < 4; ++I) {
      const char C = Next();
      Code <<= 4;
      if (C >= '0' && C <= '9')
        Code |= static_cast<unsigned>(C - '0');
      else if (C >= 'a' && C <= 'f')
        Code |= static_cast<unsigned>(C - 'a' + 10);
      else if (C >= 'A' && C <= 'F')
        Code |= static_cast<unsigned>(C - 'A' + 10);
      else
        Fail("bad \\u escape");
    }
    return Code;
  }

  // Only reached for codes above 0xFF; the lead byte carries the length and the last six bits
  // always close the sequence, e.g. 0x20AC gives E2 82 AC.
  static void AppendUtf8(std::string &Out, unsigned Code) {
    if (Code < 0x800) {
      Out += static_cast<char>(0xC0 | (Code >> 6));
    } else if (Code < 0x10000) {
      Out += static_cast<char>(0xE0 | (Code >> 12));
      Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    } else {
      Out += static_cast<char>(0xF0 | (Code >> 18));
      Out += static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
      Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    }
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  }

  std::string ParseString() {
    ++FAt; // the opening quote
    std::string Out;
    for (;;) {
      const char C = Next();
      if (C == '"')
        return Out;
      if (C != '\\') {
        Out += C;
        continue;
      }
      const char E = Next();
      switch (E) {
      case 'b':
        Out += '\b';
        break;
      case 'f':
        Out += '\f';
        break;
      case 'n':
        Out += '\n';
        break;
      case 'r':
        Out += '\r';
        break;
      case 't':
        Out += '\t';
        break;
      case 'u': {
        unsigned Code = Hex4();
        if (Code >= 0xD800 && Code < 0xDC00 && Take("\\u"))
          Code = 0x10000 + ((Code - 0xD800) << 10) + (Hex4() - 0xDC00);
        if (Code <= 0xFF)
          Out += static_cast<char>(Code);
        else
          AppendUtf8(Out, Code);
        break;
      }
      default:
        Out += E;
        break;
      }
    }
  }

  TJson ParseArray() {
    ++FAt;
    TJson::TArray Items;
    SkipBlanks();
    if (Take("]"))
      return TJson(std::move(Items));
    for (;;) {
      Items.push_back(Parse());
      SkipBlanks();
      if (Take("]"))
        return TJson(std::move(Items));
      if (!Take(","))
        Fail("expected , or ]");
    }
  }

  TJson ParseObject() {
    ++FAt;
    TJson::TObject Members;
    SkipBlanks();
    if (Take("}"))
      return TJson(std::move(Members));
    for (;;) {
      SkipBlanks();
      if (FAt >= FText.size() || FText[FAt] != '"')
        Fail("expected a member name");
      std::string Name = ParseString();
      SkipBlanks();
      if (!Take(":"))
        Fail("expected :");
      // Members keep document order and duplicate names are all kept; operator[] finds the first.
      Members.emplace_back(std::move(Name), Parse());
      SkipBlanks();
      if (Take("}"))
        return TJson(std::move(Members));
      if (!Take(","))
        Fail("expected , or }");
    }
  }

  std::string_view FText;
  size_t FAt = 0;
};

// Shared by the As accessors: returns the held alternative by reference, or throws naming the
// expected kind.
template <typename T> const T &Expect(const auto &Value, const char *Kind) {
  if (const T *Found = std::get_if<T>(&Value))
    return *Found;
  throw std::runtime_error(fmt::format("JSON: value is not {}", Kind));
}

} // namespace

TJson TJson::Parse(std::string_view Text) {
  return TParser(Text).Document();
}

bool TJson::AsBool() const {
  return Expect<bool>(FValue, "a Boolean");
}
double TJson::AsNumber() const {
  return Expect<double>(FValue, "a number");
}
const std::string &TJson::AsString() const {
  return Expect<std::string>(FValue, "a string");
}
const TJson::TArray &TJson::AsArray() const {
  return Expect<TArray>(FValue, "an array");
}
const TJson::TObject &TJson::AsObject() const {
  return Expect<TObject>(FValue, "an object");
}

const TJson &TJson::operator[](std::string_view Name) const {
  // A missing member yields a reference to this one static null, which lives for the whole
  // program; a value that is not an object throws from AsObject.
  static const TJson Null;
  for (const auto &[Key, Value] : AsObject())
    if (Key == Name)
      return Value;
  return Null;
}

std::string JsonQuote(std::string_view Text) {
  std::string Out = "\"";
  for (const char C : Text) {
    const auto Byte = static_cast<unsigned char>(C);
    if (C == '"' || C == '\\')
      (Out += '\\') += C;
    else if (Byte < 0x20 || Byte >= 0x7F)
      Out += fmt::format("\\u{:04x}", Byte);
    else
      Out += C;
  }
  return Out + "\"";
}

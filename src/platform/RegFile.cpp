#include "platform/RegFile.h"

#include "platform/AsciiText.h"
#include "platform/Utf16Text.h"

#include <algorithm>
#include <fmt/format.h>

namespace {

constexpr std::string_view Header = "Windows Registry Editor Version 5.00";
constexpr std::string_view MachineRoot = "HKEY_LOCAL_MACHINE";
constexpr std::string_view ClassesRoot = "HKEY_CLASSES_ROOT";
constexpr size_t MaxKeyNameLength = 255;
constexpr size_t HexLineWidth = 76;

std::string_view TrimRight(std::string_view S) {
  while (!S.empty() && (S.back() == ' ' || S.back() == '\t' || S.back() == '\r'))
    S.remove_suffix(1);
  return S;
}

std::string_view TrimLeft(std::string_view S) {
  while (!S.empty() && (S.front() == ' ' || S.front() == '\t'))
    S.remove_prefix(1);
  return S;
}

// Reads 1 to MaxDigits hexadecimal digits that make up all of S.
bool ParseHex(std::string_view S, size_t MaxDigits, uint32_t &Value) {
  if (S.empty() || S.size() > MaxDigits)
    return false;
  Value = 0;
  for (char C : S) {
    int D = HexDigit(C);
    if (D < 0)
      return false;
    Value = Value * 16 + static_cast<uint32_t>(D);
  }
  return true;
}

// Text to UTF-16LE bytes. Bytes that are not valid UTF-8 become the code
// units 0xDC80..0xDCFF, so that any 8-bit text comes back unchanged.
std::string ToUtf16(std::string_view Text) {
  std::string Out;
  auto Put = [&Out](uint32_t Unit) {
    Out.push_back(static_cast<char>(Unit & 0xFF));
    Out.push_back(static_cast<char>(Unit >> 8));
  };
  size_t I = 0;
  while (I < Text.size()) {
    auto B = static_cast<unsigned char>(Text[I]);
    uint32_t Cp = 0;
    const size_t Len = DecodeUtf8(Text.substr(I), Cp);
    const bool Valid = Len > 0;
    if (!Valid) {
      Put(0xDC00 + B);
      ++I;
      continue;
    }
    if (Cp >= 0x10000) {
      Put(0xD800 + ((Cp - 0x10000) >> 10));
      Put(0xDC00 + ((Cp - 0x10000) & 0x3FF));
    } else {
      Put(Cp);
    }
    I += Len;
  }
  return Out;
}

std::string Quote(std::string_view Text) {
  std::string Out = "\"";
  for (char C : Text) {
    if (C == '\\' || C == '"')
      Out.push_back('\\');
    Out.push_back(C);
  }
  Out.push_back('"');
  return Out;
}

// Reads a quoted text at the start of S (escapes \\ and \"); Rest is what
// follows the closing quote.
bool Unquote(std::string_view S, std::string &Text, std::string_view &Rest, std::string &Why) {
  if (S.empty() || S.front() != '"') {
    Why = "expected '\"'";
    return false;
  }
  Text.clear();
  for (size_t I = 1; I < S.size(); ++I) {
    char C = S[I];
    if (C == '"') {
      Rest = S.substr(I + 1);
      return true;
    }
    if (C == '\\') {
      if (I + 1 >= S.size() || (S[I + 1] != '\\' && S[I + 1] != '"')) {
        Why = "a backslash in quotes must be written \\\\ (or \\\" for a quote)";
        return false;
      }
      C = S[++I];
    }
    Text.push_back(C);
  }
  Why = "missing closing '\"'";
  return false;
}

// Whether the bytes of a hex(7): value are the form that earlier versions of
// this program wrote: 8-bit names, each ended by one NUL, and one more NUL.
// Such a list ends in a byte other than NUL and two NULs and has no two NULs
// in a row before them; a whole list in UTF-16LE ends in two NUL units, four
// NUL bytes, so the two forms cannot be taken for each other.
bool IsSingleByteMultiSz(std::string_view Bytes) {
  const size_t N = Bytes.size();
  return N >= 3 && Bytes[0] != '\0' && Bytes[N - 3] != '\0' &&
         Bytes.ends_with(std::string_view("\0\0", 2)) &&
         Bytes.substr(0, N - 2).find(std::string_view("\0\0", 2)) == std::string_view::npos;
}

bool IsPlainText(std::string_view Text) {
  return std::none_of(Text.begin(), Text.end(),
                      [](char C) { return static_cast<unsigned char>(C) < 0x20; });
}

void FormatHex(std::string &Out, std::string Line, std::string_view Bytes) {
  for (size_t I = 0; I < Bytes.size(); ++I) {
    Line += fmt::format("{:02x}", static_cast<unsigned char>(Bytes[I]));
    if (I + 1 < Bytes.size()) {
      Line.push_back(',');
      if (Line.size() >= HexLineWidth) {
        Out += Line;
        Out += "\\\n";
        Line = "  ";
      }
    }
  }
  Out += Line;
  Out.push_back('\n');
}

bool IsTextType(DWORD Type) {
  return Type == REG_SZ || Type == REG_EXPAND_SZ || Type == REG_MULTI_SZ;
}

// The bytes of a text value in hex form: UTF-16LE, strings with their
// terminating NUL (so that a NUL inside the text stays); the NULs that end
// the names and the list of a REG_MULTI_SZ are part of its data.
std::string TextBytes(const TRegValue &V) {
  return V.Type == REG_MULTI_SZ ? ToUtf16(V.Data) : ToUtf16(V.Data) + std::string(2, '\0');
}

void FormatValue(std::string &Out, const TRegValue &V) {
  std::string Line = V.Name.empty() ? "@=" : Quote(V.Name) + "=";
  if (V.AsRead) {
    FormatHex(Out, Line + fmt::format("hex({:x}):", V.Type), *V.AsRead);
  } else if (V.Type == REG_SZ && IsPlainText(V.Data)) {
    Out += Line + Quote(V.Data) + "\n";
  } else if (V.Type == REG_DWORD && V.Data.size() == 4) {
    uint32_t D = 0;
    for (int I = 3; I >= 0; --I)
      D = (D << 8) | static_cast<unsigned char>(V.Data[I]);
    Out += Line + fmt::format("dword:{:08x}\n", D);
  } else if (IsTextType(V.Type)) {
    FormatHex(Out, Line + fmt::format("hex({:x}):", V.Type), TextBytes(V));
  } else if (V.Type == REG_BINARY) {
    FormatHex(Out, Line + "hex:", V.Data);
  } else {
    FormatHex(Out, Line + fmt::format("hex({:x}):", V.Type), V.Data);
  }
}

// Every key as a section, each before its subkeys. Iterative, with one path
// that grows and shrinks along the way, so that the depth of the tree costs
// neither stack nor copies of the path.
void FormatKeys(std::string &Out, const TRegKey &Machine) {
  struct TLevel {
    const TRegKey *Key;
    size_t PathSize; // the length of the key's path
    size_t Next = 0; // the subkey to visit next
  };
  std::string Path(MachineRoot);
  std::vector<TLevel> Stack{{&Machine, Path.size()}};
  auto Section = [&Out, &Path](const TRegKey &Key) {
    Out += "[" + Path + "]\n";
    for (const TRegValue &V : Key.Values)
      FormatValue(Out, V);
    Out.push_back('\n');
  };
  if (!Machine.Values.empty())
    Section(Machine);
  while (!Stack.empty()) {
    TLevel &Top = Stack.back();
    if (Top.Next == Top.Key->SubKeys.size()) {
      Stack.pop_back();
      continue;
    }
    const TRegKey &Sub = Top.Key->SubKeys[Top.Next++];
    Path.resize(Top.PathSize);
    Path += "\\" + Sub.Name;
    Section(Sub);
    Stack.push_back({&Sub, Path.size()});
  }
}

// Text of the file quoted in an error: control characters escaped, so that
// the error cannot drive the terminal or break the log's line, and cut short.
std::string Shown(std::string_view Text) {
  return EscapeControls(Text, 200);
}

class TParser {
public:
  TParser(std::string_view Text, const std::string &FileName, TRegKey &Machine)
      : FFileName(FileName), FMachine(Machine) {
    size_t Start = 0;
    while (Start <= Text.size()) {
      size_t End = Text.find('\n', Start);
      if (End == std::string_view::npos)
        End = Text.size();
      FLines.push_back(Text.substr(Start, End - Start));
      Start = End + 1;
    }
  }

  bool Run(std::string &Error) {
    std::string_view First = FLines.front();
    if (First.starts_with("\xEF\xBB\xBF"))
      First.remove_prefix(3);
    if (First.starts_with("\xFF\xFE") || First.starts_with("\xFE\xFF"))
      return Fail(Error, 1, "the file is UTF-16; save it as UTF-8 text");
    if (TrimRight(First) != Header)
      return Fail(Error, 1, fmt::format("the first line must be \"{}\"", Header));
    for (FLine = 1; FLine < FLines.size(); ++FLine) {
      size_t LineNo = FLine + 1;
      std::string_view Line = TrimRight(TrimLeft(FLines[FLine]));
      std::string Why;
      if (Line.empty() || Line.front() == ';')
        continue;
      bool Ok = Line.front() == '[' ? Section(Line, Why) : Value(Line, Why);
      if (!Ok)
        return Fail(Error, LineNo, Why);
    }
    return true;
  }

private:
  bool Fail(std::string &Error, size_t LineNo, const std::string &Why) {
    Error = fmt::format("{}:{}: {}", FFileName, LineNo, Why);
    return false;
  }

  bool Section(std::string_view Line, std::string &Why) {
    if (Line.back() != ']') {
      Why = "a key line must end with ']'";
      return false;
    }
    std::string_view Path = Line.substr(1, Line.size() - 2);
    if (Path.starts_with("-")) {
      Why = "key deletions ('[-...]') do not belong in the registry file";
      return false;
    }
    std::vector<std::string_view> Parts;
    size_t Start = 0;
    while (true) {
      size_t End = Path.find('\\', Start);
      Parts.push_back(Path.substr(Start, End == std::string_view::npos ? End : End - Start));
      if (End == std::string_view::npos)
        break;
      Start = End + 1;
    }
    TRegKey *Key = &FMachine;
    const size_t Base = SameRegName(Parts[0], ClassesRoot) ? 2 : 0; // SOFTWARE\Classes
    if (Base + Parts.size() - 1 > MaxKeyDepth) {
      Why = fmt::format("a key is nested deeper than {} levels", MaxKeyDepth);
      return false;
    }
    if (SameRegName(Parts[0], ClassesRoot)) {
      Key = &Key->ForceSubKey("SOFTWARE");
      Key = &Key->ForceSubKey("Classes");
    } else if (!SameRegName(Parts[0], MachineRoot)) {
      Why = fmt::format("unknown root key \"{}\" (expected {} or {})", Shown(Parts[0]), MachineRoot,
                        ClassesRoot);
      return false;
    }
    for (size_t I = 1; I < Parts.size(); ++I) {
      if (Parts[I].empty() || Parts[I].size() > MaxKeyNameLength) {
        Why = "a key name is empty or longer than 255 characters";
        return false;
      }
      Key = &Key->ForceSubKey(Parts[I]);
    }
    FCurrent = Key;
    return true;
  }

  bool Value(std::string_view Line, std::string &Why) {
    if (FCurrent == nullptr) {
      Why = "a value before the first key line";
      return false;
    }
    std::string Name;
    std::string_view Rest;
    if (Line.front() == '@') {
      Rest = Line.substr(1);
    } else if (Line.front() == '"') {
      if (!Unquote(Line, Name, Rest, Why))
        return false;
    } else {
      Why = "expected a key line '[...]', a value line '\"Name\"=...' or '@=...'";
      return false;
    }
    Rest = TrimLeft(Rest);
    if (Rest.empty() || Rest.front() != '=') {
      Why = "expected '=' after the value name";
      return false;
    }
    Rest = TrimLeft(Rest.substr(1));
    if (Rest.starts_with("\"")) {
      std::string Text;
      if (!Unquote(Rest, Text, Rest, Why))
        return false;
      if (!TrimLeft(Rest).empty()) {
        Why = "unexpected text after the closing '\"'";
        return false;
      }
      FCurrent->SetValue(Name, REG_SZ, std::move(Text));
      return true;
    }
    if (StartsWithText(Rest, "dword:")) {
      uint32_t D = 0;
      if (!ParseHex(Rest.substr(6), 8, D)) {
        Why = "dword: must be followed by 1 to 8 hexadecimal digits";
        return false;
      }
      std::string Data;
      for (int I = 0; I < 4; ++I)
        Data.push_back(static_cast<char>((D >> (8 * I)) & 0xFF));
      FCurrent->SetValue(Name, REG_DWORD, std::move(Data));
      return true;
    }
    return HexValue(Name, Rest, Why);
  }

  bool HexValue(const std::string &Name, std::string_view Rest, std::string &Why) {
    uint32_t Type = REG_BINARY;
    if (StartsWithText(Rest, "hex(")) {
      size_t Close = Rest.find("):");
      if (Close == std::string_view::npos || !ParseHex(Rest.substr(4, Close - 4), 8, Type)) {
        Why = "expected hex(<type>): with a hexadecimal type";
        return false;
      }
      Rest = Rest.substr(Close + 2);
    } else if (StartsWithText(Rest, "hex:")) {
      Rest = Rest.substr(4);
    } else {
      Why = "unknown value data (expected \"text\", dword:, hex: or hex(<type>):)";
      return false;
    }
    // Bytes may continue over further lines, each line but the last ending in '\'.
    std::string List(TrimRight(Rest));
    while (!List.empty() && List.back() == '\\') {
      List.pop_back();
      std::string_view Next =
          FLine + 1 < FLines.size() ? TrimRight(TrimLeft(FLines[FLine + 1])) : "";
      if (Next.empty()) {
        Why = "the line ends in '\\' but no further data follows";
        return false;
      }
      List += Next;
      ++FLine;
    }
    std::string Data;
    std::string_view L = List;
    while (!L.empty()) {
      size_t Comma = L.find(',');
      std::string_view Item = TrimRight(TrimLeft(L.substr(0, Comma)));
      uint32_t Byte = 0;
      if (!ParseHex(Item, 2, Byte)) {
        Why = fmt::format("\"{}\" is not a hexadecimal byte", Shown(Item));
        return false;
      }
      Data.push_back(static_cast<char>(Byte));
      L = Comma == std::string_view::npos ? std::string_view() : L.substr(Comma + 1);
    }
    std::string Bytes = Data;
    bool Migrated = false;
    if (Type == REG_SZ || Type == REG_EXPAND_SZ) {
      if (Data.size() % 2 != 0) {
        Why = "a text in hex form needs an even number of bytes (UTF-16LE)";
        return false;
      }
      // Only the terminating NUL goes; NULs inside the text stay.
      Data = Utf16ToUtf8(Utf16Units(Data, false), TUnpairedSurrogate::ByteEscape);
      if (Data.ends_with('\0'))
        Data.pop_back();
    } else if (Type == REG_MULTI_SZ && Data.size() % 2 == 0 && !IsSingleByteMultiSz(Data)) {
      Data = Utf16ToUtf8(Utf16Units(Data, false), TUnpairedSurrogate::ByteEscape);
    } else {
      // Lists in the 8-bit form are written anew as UTF-16LE.
      Migrated = Type == REG_MULTI_SZ && IsSingleByteMultiSz(Data);
    }
    FCurrent->SetValue(Name, Type, std::move(Data));
    // Bytes that the text does not give back (no valid UTF-16, no final NUL)
    // are written back as they were read.
    TRegValue &Value = *FCurrent->FindValue(Name);
    if (!Migrated && IsTextType(Type) && TextBytes(Value) != Bytes)
      Value.AsRead = std::move(Bytes);
    return true;
  }

  const std::string &FFileName;
  TRegKey &FMachine;
  std::vector<std::string_view> FLines;
  size_t FLine = 0;
  TRegKey *FCurrent = nullptr; // valid until the next key line adds keys
};

} // namespace

bool SameRegName(std::string_view A, std::string_view B) {
  return A.size() == B.size() && CompareRegNames(A, B) == 0;
}

int CompareRegNames(std::string_view A, std::string_view B) {
  size_t N = std::min(A.size(), B.size());
  for (size_t I = 0; I < N; ++I) {
    auto X = static_cast<unsigned char>(UpperAscii(A[I]));
    auto Y = static_cast<unsigned char>(UpperAscii(B[I]));
    if (X != Y)
      return X < Y ? -1 : 1;
  }
  return A.size() < B.size() ? -1 : A.size() > B.size() ? 1 : 0;
}

TRegValue *TRegKey::FindValue(std::string_view ValueName) {
  for (TRegValue &V : Values)
    if (SameRegName(V.Name, ValueName))
      return &V;
  return nullptr;
}

const TRegValue *TRegKey::FindValue(std::string_view ValueName) const {
  return const_cast<TRegKey *>(this)->FindValue(ValueName);
}

TRegKey *TRegKey::FindSubKey(std::string_view KeyName) {
  auto It = std::lower_bound(
      SubKeys.begin(), SubKeys.end(), KeyName,
      [](const TRegKey &K, std::string_view N) { return CompareRegNames(K.Name, N) < 0; });
  return It != SubKeys.end() && SameRegName(It->Name, KeyName) ? &*It : nullptr;
}

const TRegKey *TRegKey::FindSubKey(std::string_view KeyName) const {
  return const_cast<TRegKey *>(this)->FindSubKey(KeyName);
}

TRegKey &TRegKey::ForceSubKey(std::string_view KeyName) {
  auto It = std::lower_bound(
      SubKeys.begin(), SubKeys.end(), KeyName,
      [](const TRegKey &K, std::string_view N) { return CompareRegNames(K.Name, N) < 0; });
  if (It != SubKeys.end() && SameRegName(It->Name, KeyName))
    return *It;
  TRegKey New;
  New.Name = KeyName;
  return *SubKeys.insert(It, std::move(New));
}

void TRegKey::SetValue(std::string_view ValueName, DWORD Type, std::string Data) {
  if (TRegValue *V = FindValue(ValueName)) {
    V->Type = Type;
    V->Data = std::move(Data);
    V->AsRead.reset();
  } else {
    Values.push_back({std::string(ValueName), Type, std::move(Data), std::nullopt});
  }
}

bool TRegKey::DeleteValue(std::string_view ValueName) {
  auto It = std::find_if(Values.begin(), Values.end(),
                         [&](const TRegValue &V) { return SameRegName(V.Name, ValueName); });
  if (It == Values.end())
    return false;
  Values.erase(It);
  return true;
}

bool TRegKey::DeleteSubKey(std::string_view KeyName) {
  TRegKey *Sub = FindSubKey(KeyName);
  if (Sub == nullptr)
    return false;
  SubKeys.erase(SubKeys.begin() + (Sub - SubKeys.data()));
  return true;
}

bool ParseRegFile(std::string_view Text, const std::string &FileName, TRegKey &Machine,
                  std::string &Error) {
  Machine = TRegKey();
  Machine.Name = std::string(MachineRoot);
  if (Text.empty())
    return true;
  TParser Parser(Text, FileName, Machine);
  if (Parser.Run(Error))
    return true;
  Machine = TRegKey();
  Machine.Name = std::string(MachineRoot);
  return false;
}

std::string FormatRegFile(const TRegKey &Machine) {
  std::string Out(Header);
  Out += "\n\n";
  FormatKeys(Out, Machine);
  return Out;
}

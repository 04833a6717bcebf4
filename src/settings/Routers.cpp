// Router definitions: the process-wide list, its look-ups and order, and the
// reading of Routers.xml.
#include "settings/Routers.h"

#include "platform/AsciiText.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Utf16Text.h"
#include "platform/WinTypes.h"
#include "settings/RegUnit.h"
#include "settings/RouterTable.h"

#include <fmt/format.h>
#include <pugixml.hpp>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unordered_set>

TRouterDefs &RouterDefs = *new TRouterDefs;

namespace {

int DigitValue(char C, unsigned Base) {
  if (C >= '0' && C <= '9')
    return C - '0';
  return Base == 16 ? HexDigit(C) : -1;
}

// Integer text: optional leading blanks, an optional sign, then decimal digits,
// or hexadecimal digits after "$", "x" or "0x"; the value must fit 32 bits
// signed. Nothing may follow the digits.
bool TextToInt32(std::string_view S, int32_t &Value) {
  size_t I = 0;
  while (I < S.size() && S[I] == ' ')
    ++I;
  bool Negative = false;
  if (I < S.size() && (S[I] == '+' || S[I] == '-')) {
    Negative = S[I] == '-';
    ++I;
  }
  unsigned Base = 10;
  if (I < S.size() && (S[I] == '$' || S[I] == 'x' || S[I] == 'X')) {
    Base = 16;
    ++I;
  } else if (I + 1 < S.size() && S[I] == '0' && (S[I + 1] == 'x' || S[I + 1] == 'X')) {
    Base = 16;
    I += 2;
  }
  if (I == S.size())
    return false;
  const uint64_t Limit = Negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  uint64_t Magnitude = 0;
  for (; I < S.size(); ++I) {
    const int Digit = DigitValue(S[I], Base);
    if (Digit < 0)
      return false;
    Magnitude = Magnitude * Base + static_cast<unsigned>(Digit);
    if (Magnitude > Limit)
      return false;
  }
  Value = static_cast<int32_t>(Negative ? -static_cast<int64_t>(Magnitude)
                                        : static_cast<int64_t>(Magnitude));
  return true;
}

// Whether S reads as a decimal number (blanks around it, a sign, digits with
// an optional fraction and exponent); NonZero tells whether its value is not 0.
bool ReadsAsNumber(std::string_view S, bool &NonZero) {
  size_t I = 0;
  auto SkipBlanks = [&] {
    while (I < S.size() && S[I] == ' ')
      ++I;
  };
  auto IsDigit = [&] { return I < S.size() && S[I] >= '0' && S[I] <= '9'; };
  SkipBlanks();
  if (I < S.size() && (S[I] == '+' || S[I] == '-'))
    ++I;
  bool Digits = false;
  NonZero = false;
  for (; IsDigit(); ++I, Digits = true)
    NonZero = NonZero || S[I] != '0';
  if (I < S.size() && S[I] == '.')
    for (++I; IsDigit(); ++I, Digits = true)
      NonZero = NonZero || S[I] != '0';
  if (!Digits)
    return false;
  if (I < S.size() && (S[I] == 'e' || S[I] == 'E')) {
    ++I;
    if (I < S.size() && (S[I] == '+' || S[I] == '-'))
      ++I;
    if (!IsDigit())
      return false;
    while (IsDigit())
      ++I;
  }
  SkipBlanks();
  return I == S.size();
}

// Boolean text: a number (true when not 0), or "True" or "False" in any case.
bool TextToBool(std::string_view S, bool &Value) {
  bool NonZero = false;
  if (ReadsAsNumber(S, NonZero)) {
    Value = NonZero;
    return true;
  }
  for (const bool Candidate : {true, false}) {
    const std::string_view Name = Candidate ? "True" : "False";
    if (S.size() == Name.size() && CompareRouterText(S, Name) == 0) {
      Value = Candidate;
      return true;
    }
  }
  return false;
}

// The document in UTF-8, the form in which the parser gives its error offset.
std::string AsUtf8(const std::string &Data, pugi::xml_encoding Encoding) {
  const auto Byte = [&](size_t I) { return static_cast<uint32_t>(static_cast<uint8_t>(Data[I])); };
  std::string Out;
  switch (Encoding) {
  case pugi::encoding_latin1:
    for (size_t I = 0; I < Data.size(); ++I)
      AppendUtf8(Out, Byte(I));
    return Out;
  case pugi::encoding_utf16_le:
  case pugi::encoding_utf16_be:
    return Utf16ToUtf8(Utf16Units(Data, Encoding == pugi::encoding_utf16_be));
  case pugi::encoding_utf32_le:
  case pugi::encoding_utf32_be: {
    const bool LE = Encoding == pugi::encoding_utf32_le;
    for (size_t I = 0; I + 3 < Data.size(); I += 4)
      AppendUtf8(Out, LE ? Byte(I) | Byte(I + 1) << 8 | Byte(I + 2) << 16 | Byte(I + 3) << 24
                         : Byte(I) << 24 | Byte(I + 1) << 16 | Byte(I + 2) << 8 | Byte(I + 3));
    return Out;
  }
  default:
    return Data;
  }
}

struct TTextPos {
  int64_t Line = 0;
  int64_t Column = 0;
};

// Line and column (both from 1) of byte Offset of UTF-8 Text. A line ends at
// LF, CR LF or CR; the column counts characters.
TTextPos PositionInText(std::string_view Text, ptrdiff_t Offset) {
  const size_t End = std::min(static_cast<size_t>(std::max<ptrdiff_t>(Offset, 0)), Text.size());
  TTextPos Pos{1, 1};
  // A byte-order mark is no character of the first line.
  const size_t Start = Text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  for (size_t I = Start; I < End; ++I) {
    const char C = Text[I];
    if (C == '\r' && I + 1 < Text.size() && Text[I + 1] == '\n')
      continue;
    if (C == '\n' || C == '\r') {
      ++Pos.Line;
      Pos.Column = 1;
    } else if ((static_cast<uint8_t>(C) & 0xC0) != 0x80) {
      ++Pos.Column;
    }
  }
  return Pos;
}

std::string FormatXMLParseError(pugi::xml_parse_status Status, TTextPos Pos) {
  pugi::xml_parse_result Result;
  Result.status = Status;
  return fmt::format(
      "Error loading XML document.  Error number: {}, Reason: \"{}\", Line: {}, Column: {}",
      static_cast<int>(Status), Result.description(), Pos.Line, Pos.Column);
}

std::unique_ptr<TRouterDef> ReadRouter(const pugi::xml_node &Node) {
  const auto GetRouterAttribute = [&](const char *Name, std::string_view Default) {
    const pugi::xml_attribute Attribute = Node.attribute(Name);
    return Attribute ? std::string(Attribute.value()) : std::string(Default);
  };
  auto Def = std::make_unique<TRouterDef>();
  const std::string UIDText = GetRouterAttribute("UID", "");
  if (!TextToInt32(UIDText, Def->UID))
    throw std::runtime_error(fmt::format("'{}' is not a valid integer value", UIDText));
  if (Def->UID <= 100)
    throw std::runtime_error("UID must be greater than 100.");
  Def->Description = GetRouterAttribute("Description", "User Defined");
  Def->SortString = GetRouterAttribute("SortString", Def->Description);
  Def->DefaultURL = GetRouterAttribute("DefaultURL", "");
  Def->PrecedingString = GetRouterAttribute("PrecedingString", "");
  Def->FollowingString = GetRouterAttribute("FollowingString", "");
  if (Def->PrecedingString.empty() || Def->FollowingString.empty())
    throw std::runtime_error("Both \"PrecedingString\" and \"FollowingString\" must be specified.");
  const std::string FormsText = GetRouterAttribute("UseFormsAuthentication", "False");
  if (!TextToBool(FormsText, Def->UseFormsAuthentication))
    throw std::runtime_error(fmt::format("'{}' is not a valid boolean value", FormsText));
  Def->FAMethod = GetRouterAttribute("FAMethod", "Post");
  Def->FAURL = GetRouterAttribute("FAURL", "");
  Def->FAParameters = GetRouterAttribute("FAParameters", "");
  return Def;
}

// Where a document that pugixml took is still not well-formed XML: a second
// top-level element, or an attribute given twice. pugixml accepts both; a
// file with them is refused like any other parse error, with the code of the
// parse step that the fault belongs to, at the element's "<".
struct TWellFormedFault {
  pugi::xml_parse_status Status = pugi::status_ok;
  ptrdiff_t Offset = 0;
};

TWellFormedFault FindWellFormedFault(const pugi::xml_document &Doc) {
  // pugixml gives an element's offset at its name, just after the "<".
  const auto At = [](const pugi::xml_node &Node) { return Node.offset_debug() - 1; };
  bool RootSeen = false;
  for (const pugi::xml_node &Node : Doc.children()) {
    if (Node.type() != pugi::node_element)
      continue;
    if (RootSeen)
      return {pugi::status_bad_start_element, At(Node)};
    RootSeen = true;
  }
  // Every element, without recursion; the names of one element's attributes
  // go into a set, so that an element with very many of them stays cheap.
  std::vector<pugi::xml_node> Pending{Doc.document_element()};
  std::unordered_set<std::string_view> Names;
  while (!Pending.empty()) {
    const pugi::xml_node Node = Pending.back();
    Pending.pop_back();
    Names.clear();
    for (pugi::xml_attribute A = Node.first_attribute(); A; A = A.next_attribute())
      if (!Names.insert(A.name()).second)
        return {pugi::status_bad_attribute, At(Node)};
    for (const pugi::xml_node &Child : Node.children())
      if (Child.type() == pugi::node_element)
        Pending.push_back(Child);
  }
  return {};
}

// Adds every Router element directly under a root element Routers.
void ReadRouters(TRouterDefs &Defs, const std::string &FileName) {
  std::string Data;
  if (!ReadWholeFile(FileName, Data))
    throw std::runtime_error(FormatXMLParseError(pugi::status_io_error, {}));
  pugi::xml_document Doc;
  const pugi::xml_parse_result Result = Doc.load_buffer(Data.data(), Data.size());
  if (!Result) {
    TTextPos Pos;
    if (Result.status != pugi::status_out_of_memory && Result.status != pugi::status_internal_error)
      Pos = PositionInText(AsUtf8(Data, Result.encoding), Result.offset);
    throw std::runtime_error(FormatXMLParseError(Result.status, Pos));
  }
  if (const TWellFormedFault Fault = FindWellFormedFault(Doc); Fault.Status != pugi::status_ok)
    throw std::runtime_error(FormatXMLParseError(
        Fault.Status, PositionInText(AsUtf8(Data, Result.encoding), Fault.Offset)));
  const pugi::xml_node Root = Doc.document_element();
  if (std::string_view(Root.name()) != "Routers")
    return;
  for (const pugi::xml_node &Node : Root.children()) {
    if (Node.type() == pugi::node_element && std::string_view(Node.name()) == "Router")
      Defs.AddRouter(ReadRouter(Node));
  }
}

} // namespace

int32_t CompareRouterText(std::string_view A, std::string_view B) {
  const size_t N = std::min(A.size(), B.size());
  for (size_t I = 0; I < N; ++I) {
    const int Diff =
        static_cast<uint8_t>(UpperAscii(A[I])) - static_cast<uint8_t>(UpperAscii(B[I]));
    if (Diff != 0)
      return Diff;
  }
  const int64_t LengthDiff = static_cast<int64_t>(A.size()) - static_cast<int64_t>(B.size());
  return static_cast<int32_t>(std::clamp<int64_t>(LengthDiff, INT32_MIN, INT32_MAX));
}

int32_t CompareRouters(const TRouterDef *Item1, const TRouterDef *Item2) {
  return CompareRouterText(Item1->SortString, Item2->SortString);
}

const TRouterDef *TRouterDefs::GetRouter(int32_t Index) const {
  if (Index < 0 || Index >= Count())
    throw EListError(fmt::format("List index out of bounds ({})", Index));
  return FItems[static_cast<size_t>(Index)].get();
}

const TRouterDef *TRouterDefs::FindByUID(int32_t UID) const {
  for (const auto &Def : FItems)
    if (Def->UID == UID)
      return Def.get();
  return nullptr;
}

const TRouterDef *TRouterDefs::FindByDescription(std::string_view Description) const {
  for (const auto &Def : FItems)
    if (Def->Description.size() == Description.size() &&
        CompareRouterText(Def->Description, Description) == 0)
      return Def.get();
  return nullptr;
}

int32_t TRouterDefs::AddRouter(std::unique_ptr<TRouterDef> Def) {
  if (!Def || FindByUID(Def->UID) || FindByDescription(Def->Description))
    return -1;
  if (FItems.size() >= static_cast<size_t>(INT32_MAX))
    throw ERangeError();
  FItems.push_back(std::move(Def));
  return Count() - 1;
}

void TRouterDefs::AddBuiltIn(int32_t UID, std::string_view SortString, std::string_view Description,
                             std::string_view DefaultURL, std::string_view PrecedingString,
                             std::string_view FollowingString, bool UseFormsAuthentication,
                             std::string_view FAMethod, std::string_view FAURL,
                             std::string_view FAParameters) {
  auto Def = std::make_unique<TRouterDef>();
  Def->UID = UID;
  Def->SortString = SortString;
  Def->Description = Description;
  Def->DefaultURL = DefaultURL;
  Def->UseFormsAuthentication = UseFormsAuthentication;
  Def->FAMethod = FAMethod;
  Def->FAURL = FAURL;
  Def->FAParameters = FAParameters;
  Def->PrecedingString = PrecedingString;
  Def->FollowingString = FollowingString;
  AddRouter(std::move(Def));
}

void TRouterDefs::LoadFromFile() {
  LoadFromFile(RoutersFileName());
}

void TRouterDefs::LoadFromFile(const std::string &FileName) {
  // A missing file (or a folder of that name) is no error: it adds nothing.
  std::error_code Ec;
  const auto Status = std::filesystem::status(FileName, Ec);
  if (FileName.empty() || Ec || !std::filesystem::exists(Status) ||
      std::filesystem::is_directory(Status))
    return;
  try {
    ReadRouters(*this, FileName);
  } catch (const std::exception &E) {
    throw std::runtime_error(std::string("Reading routers from file failed:  ") + E.what());
  }
}

void TRouterDefs::Sort() {
  // Equal sort keys may end in any order; a stable sort keeps them as added.
  std::stable_sort(FItems.begin(), FItems.end(), [](const auto &A, const auto &B) {
    return CompareRouters(A.get(), B.get()) < 0;
  });
}

std::string RoutersFileName() {
  const std::string Folder = ExePath();
  return Folder.empty() ? std::string() : Folder + "Routers.xml";
}

void BuildRouterDefs(TRouterDefs &Defs, const std::string &FileName) {
  for (const TBuiltInRouter &R : BuiltInRouters)
    Defs.AddBuiltIn(R.UID, R.SortString, R.Description, R.DefaultURL, R.PrecedingString,
                    R.FollowingString, R.UseFormsAuthentication, R.FAMethod, R.FAURL,
                    R.FAParameters);
  try {
    Defs.LoadFromFile(FileName);
  } catch (const std::exception &E) {
    LogIt(E.what(), EVENTLOG_INFORMATION_TYPE);
  }
  // Also after a failed file, so that the window lists the definitions in order.
  Defs.Sort();
}

void InitRouters() {
  static std::once_flag Once;
  std::call_once(Once, [] { BuildRouterDefs(RouterDefs, RoutersFileName()); });
}

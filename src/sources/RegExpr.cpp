/*
 * Translates the regular-expression dialect into a PCRE2 pattern and runs it. A Translator makes
 * one forward pass over the expression and writes each atom in a form that PCRE2 reads literally.
 * TRegex compiles the result once, in 8-bit, non-UTF mode, and tries JIT. Exec then builds its own
 * match data, limits and JIT stack on every call, so concurrent calls share only the compiled
 * code. CutBetween chains two such matches to cut text out of a page.
 */
#include "sources/RegExpr.h"

#include "platform/AsciiText.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <bitset>
#include <fmt/format.h>

namespace {

// Bounds that end a runaway match with an error instead of letting it run on.
constexpr uint32_t MatchLimit = 10'000'000;
constexpr uint32_t DepthLimit = 1'000'000;
// pcre2_set_heap_limit counts kibibytes, so this is 64 MiB.
constexpr uint32_t HeapLimitKiB = 64 * 1024;
// Start and largest size in bytes of the JIT stack made for each Exec.
constexpr std::size_t JitStackStart = 32 * 1024;
constexpr std::size_t JitStackMax = 4 * 1024 * 1024;
// The largest count of {n,m}; PCRE2 refuses more.
constexpr unsigned long MaxRepeat = 65535;

// Windows-1251: the Cyrillic capitals and small letters, and the letters yo.
constexpr unsigned CyrCapitalFirst = 0xC0, CyrCapitalLast = 0xDF;
constexpr unsigned CyrSmallFirst = 0xE0, CyrSmallLast = 0xFF;
constexpr unsigned CyrCapitalYo = 0xA8, CyrSmallYo = 0xB8;

struct CompileContextDeleter {
  void operator()(pcre2_compile_context *C) const { pcre2_compile_context_free(C); }
};
struct MatchContextDeleter {
  void operator()(pcre2_match_context *C) const { pcre2_match_context_free(C); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data *D) const { pcre2_match_data_free(D); }
};
struct JitStackDeleter {
  void operator()(pcre2_jit_stack *S) const { pcre2_jit_stack_free(S); }
};
using CompileContext = std::unique_ptr<pcre2_compile_context, CompileContextDeleter>;
using MatchContext = std::unique_ptr<pcre2_match_context, MatchContextDeleter>;
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;
using JitStack = std::unique_ptr<pcre2_jit_stack, JitStackDeleter>;

// A PCRE2 error code as its message text; when the library cannot produce one (negative result),
// the bare number is used instead.
std::string Pcre2Message(int Code) {
  PCRE2_UCHAR Buffer[256];
  if (pcre2_get_error_message(Code, Buffer, sizeof Buffer) < 0)
    return fmt::format("PCRE2 error {}", Code);
  return reinterpret_cast<const char *>(Buffer);
}

bool IsDigit(char C) {
  return C >= '0' && C <= '9';
}
bool IsAsciiAlnum(char C) {
  return IsDigit(C) || (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z');
}
// What (?x) skips; unlike SpaceSet it also takes in the vertical tab.
bool IsBlank(char C) {
  return C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == '\f' || C == '\v';
}

// The sets behind \d, \w and \s; \D, \W and \S are their complements.
using CharSet = std::bitset<256>;
CharSet DigitSet() {
  CharSet S;
  for (unsigned C = '0'; C <= '9'; ++C)
    S.set(C);
  return S;
}
CharSet WordSet() {
  CharSet S = DigitSet();
  // Each small letter together with its capital: 'c' (0x63) also sets 0x63 - 0x61 + 0x41 = 0x43,
  // 'C'.
  for (unsigned C = 'a'; C <= 'z'; ++C)
    S.set(C).set(C - 'a' + 'A');
  S.set('_');
  return S;
}
CharSet SpaceSet() {
  CharSet S;
  for (unsigned C : {' ', '\t', '\n', '\r', '\f'})
    S.set(C);
  return S;
}

std::string HexChar(unsigned C) {
  // Braces are doubled for fmt, so 0x2d gives "\x{2d}".
  return fmt::format("\\x{{{:02x}}}", C);
}

// A class in PCRE2 syntax holding exactly Members (negated when Negate); every
// member is written as a hexadecimal escape, so nothing in it is special.
std::string EmitClass(const CharSet &Members, bool Negate) {
  std::string Out = Negate ? "[^" : "[";
  // Walks the 256 bytes in runs of consecutive members; for example digits only give
  // "[\x{30}-\x{39}]".
  for (unsigned C = 0; C < 256;) {
    if (!Members.test(C)) {
      ++C;
      continue;
    }
    unsigned Last = C;
    while (Last + 1 < 256 && Members.test(Last + 1))
      ++Last;
    Out += HexChar(C);
    // A dash only for runs of three or more; a run of two is written as its two escapes side by
    // side, for example 0x61 and 0x62 give "\x{61}\x{62}".
    if (Last > C + 1)
      Out += '-';
    if (Last > C)
      Out += HexChar(Last);
    C = Last + 1;
  }
  return Out + "]";
}

// One pass over the dialect expression, writing an equivalent PCRE2 pattern.
// Every atom is written so that PCRE2 reads it as one atom with no meaning of
// its own (literals other than letters and digits as hexadecimal escapes), so
// nothing of PCRE2's wider syntax can slip through.
class Translator {
public:
  Translator(std::string_view Expression, const TRegexModifiers &Initial)
      : E(Expression), Mods(Initial) {}

  // Writes the starting modifiers first so the pattern stands alone, then alternates skipping
  // comments and translating one item. Back references are checked only at the end, so one may
  // name a group that opens later.
  TTranslatedRegex Run() {
    if (E.empty())
      throw ERegexError("empty expression");
    EmitModifiers();
    while (true) {
      SkipIgnorable();
      if (P >= E.size())
        break;
      Step();
    }
    if (!Open.empty())
      Fail("missing \")\"", Open.back().Position);
    if (MaxBackref > Groups)
      Fail(fmt::format("reference to missing group {}", MaxBackref), MaxBackrefPosition);
    return {std::move(Out), Groups};
  }

private:
  // The modifiers in force at a capturing "(", put back at its ")" so that inline settings inside
  // reach no further than the group.
  struct OpenGroup {
    TRegexModifiers Saved; // restored when the group closes
    std::size_t Position;
  };

  std::string_view E;
  // Read position in E; every helper leaves it just past what it consumed.
  std::size_t P = 0;
  std::string Out;
  TRegexModifiers Mods;
  std::vector<OpenGroup> Open;
  // Capturing groups in the order their "(" appear, which is also PCRE2's numbering.
  unsigned Groups = 0;
  // The highest \N seen and where it first appeared, for the check in Run.
  unsigned MaxBackref = 0;
  std::size_t MaxBackrefPosition = 0;

  [[noreturn]] void Fail(std::string_view What, std::size_t At) const {
    // At is 0-based; the message is 1-based, so At 0 reads "position 1".
    throw ERegexError(fmt::format("{} at position {}", What, At + 1));
  }

  // Blanks and # comments under (?x), and (?#...) comments always.
  void SkipIgnorable() {
    while (P < E.size()) {
      if (Mods.X && IsBlank(E[P])) {
        ++P;
      } else if (Mods.X && E[P] == '#') {
        // Stops on the line break itself, which the next pass skips as a blank.
        while (P < E.size() && E[P] != '\n' && E[P] != '\r')
          ++P;
      } else if (E.substr(P, 3) == "(?#") {
        // The first ")" ends the comment; there is no nesting, so "(?# a (b) c)" ends after "b)".
        const std::size_t Close = E.find(')', P + 3);
        if (Close == std::string_view::npos)
          Fail("missing \")\" after comment", P);
        P = Close + 1;
      } else {
        return;
      }
    }
  }

  void Step() {
    const char C = E[P];
    // Items that accept a following repetition call Repeat themselves. "^", "$", "|" and "(" do
    // not, so a quantifier after them fails in the next Step.
    switch (C) {
    case '(':
      OpenParen();
      return;
    case ')':
      CloseParen();
      return;
    case '|':
      Out += '|';
      ++P;
      return;
    case '^':
    case '$':
      Out += C;
      ++P;
      return;
    case '*':
    case '+':
    case '?':
      Fail("quantifier follows nothing", P);
    case '{':
      // A brace that does not form a valid count, such as "{x" or "{,5}", drops to the literal
      // path below.
      if (CountAt(P))
        Fail("quantifier follows nothing", P);
      break;
    case '.':
      Out += '.';
      ++P;
      Repeat();
      return;
    case '[':
      Class();
      Repeat();
      return;
    case '\\':
      Escape();
      return;
    default:
      break;
    }
    // Anything else is a literal: "-" becomes "\x{2d}", "a" stays "a".
    EmitLiteral(static_cast<unsigned char>(C));
    ++P;
    Repeat();
  }

  void EmitLiteral(unsigned char C) {
    if (IsAsciiAlnum(static_cast<char>(C)))
      Out += static_cast<char>(C);
    else
      Out += HexChar(C);
  }

  // The i, s and m modifiers go to PCRE2 as an inline setting, whose reach
  // (to the end of the enclosing group, across later alternatives) is the
  // dialect's; g, x and r are applied here.
  void EmitModifiers() {
    std::string On, Off;
    (Mods.I ? On : Off) += 'i';
    (Mods.S ? On : Off) += 's';
    (Mods.M ? On : Off) += 'm';
    Out += "(?" + On + (Off.empty() ? "" : "-" + Off) + ")";
  }

  void OpenParen() {
    const std::size_t Start = P++;
    if (P < E.size() && E[P] == '?') {
      ++P;
      if (P >= E.size())
        Fail("missing \")\"", Start);
      const char C = E[P];
      // ModifierFlag is used here only as a test for a modifier letter; nothing is set yet.
      if (C == '-' || C == ')' || ModifierFlag(C, Mods)) {
        ModifierGroup(Start);
        return;
      }
      Fail(fmt::format("unsupported group \"(?{}\"", C), Start);
    }
    // Saves the current modifiers so CloseParen can restore them.
    Open.push_back({Mods, Start});
    ++Groups;
    Out += '(';
  }

  void CloseParen() {
    if (Open.empty())
      Fail("unmatched \")\"", P);
    // Restores the modifiers from the matching "(", ending any (?...) setting made inside; the
    // Repeat below lets the whole group be quantified.
    Mods = Open.back().Saved;
    Open.pop_back();
    Out += ')';
    ++P;
    Repeat();
  }

  static bool *ModifierFlag(char C, TRegexModifiers &M) {
    switch (C) {
    case 'i':
    case 'I':
      return &M.I;
    case 's':
    case 'S':
      return &M.S;
    case 'm':
    case 'M':
      return &M.M;
    case 'g':
    case 'G':
      return &M.G;
    case 'x':
    case 'X':
      return &M.X;
    case 'r':
    case 'R':
      return &M.R;
    default:
      return nullptr;
    }
  }

  // (?letters) or (?letters-letters); P stands after "(?".
  void ModifierGroup(std::size_t Start) {
    TRegexModifiers New = Mods;
    bool On = true;
    while (true) {
      if (P >= E.size())
        Fail("missing \")\"", Start);
      const char C = E[P];
      if (C == ')')
        break;
      if (C == '-') {
        On = false;
      } else if (bool *Flag = ModifierFlag(C, New)) {
        *Flag = On;
      } else {
        Fail(fmt::format("invalid modifier \"{}\"", C), P);
      }
      ++P;
    }
    ++P;
    Mods = New;
    // All three of i, s and m are written again even when only g, x or r changed.
    EmitModifiers();
  }

  // A counted repetition {n}, {n,} or {n,m} at At: its length in the
  // expression, or 0 when the brace is an ordinary character there.
  std::size_t CountAt(std::size_t At, unsigned long *Min = nullptr, unsigned long *Max = nullptr,
                      bool *Bounded = nullptr) const {
    std::size_t I = At + 1;
    auto Number = [&](unsigned long &Value) {
      const std::size_t First = I;
      Value = 0;
      while (I < E.size() && IsDigit(E[I])) {
        // Clamped one above MaxRepeat, so a long run of digits cannot overflow and Repeat still
        // reports it as too large.
        Value = std::min(Value * 10 + static_cast<unsigned long>(E[I] - '0'), MaxRepeat + 1);
        ++I;
      }
      return I > First;
    };
    unsigned long Lo = 0, Hi = 0;
    // A count without a comma, "{n}", is bounded with Hi equal to Lo; "{n,}" leaves it unbounded.
    bool HasHi = true;
    if (!Number(Lo))
      return 0;
    Hi = Lo;
    if (I < E.size() && E[I] == ',') {
      ++I;
      HasHi = Number(Hi);
    }
    if (I >= E.size() || E[I] != '}')
      return 0;
    if (Min)
      *Min = Lo;
    if (Max)
      *Max = Hi;
    if (Bounded)
      *Bounded = HasHi;
    return I + 1 - At;
  }

  bool QuantifierAt(std::size_t At) const {
    return At < E.size() &&
           (E[At] == '*' || E[At] == '+' || E[At] == '?' || (E[At] == '{' && CountAt(At) > 0));
  }

  // The repetition, if any, that follows the atom just written.
  void Repeat() {
    // Skips comments first, so under (?x) "a +" still repeats "a".
    SkipIgnorable();
    if (!QuantifierAt(P))
      return;
    const std::size_t Start = P;
    if (E[P] == '{') {
      unsigned long Lo = 0, Hi = 0;
      bool Bounded = true;
      P += CountAt(P, &Lo, &Hi, &Bounded);
      if (Lo > MaxRepeat || (Bounded && Hi > MaxRepeat))
        Fail("repetition count too large", Start);
      // For example "{5,2}".
      if (Bounded && Hi < Lo)
        Fail("repetition range with its maximum below its minimum", Start);
      Out += Bounded ? (Hi == Lo ? fmt::format("{{{}}}", Lo) : fmt::format("{{{},{}}}", Lo, Hi))
                     : fmt::format("{{{},}}", Lo);
    } else {
      Out += E[P++];
    }
    // Every repetition is lazy under (?-g). A trailing "?" forces laziness, and under (?-g) it
    // changes nothing.
    bool Lazy = !Mods.G;
    if (P < E.size() && E[P] == '?') {
      Lazy = true;
      ++P;
    }
    if (Lazy)
      Out += '?';
    SkipIgnorable();
    // Another quantifier here, such as "a**" or a possessive "a*+", is rejected.
    if (QuantifierAt(P))
      Fail("nested quantifier", P);
  }

  // A character escape (\t \n \r \f \a \e \xHH \x{H...}) or the character
  // after the backslash; P stands on that character and moves past the escape.
  unsigned char CharEscape() {
    // Start is the backslash, so errors point at it.
    const std::size_t Start = P - 1;
    const char C = E[P++];
    switch (C) {
    case 't':
      return '\t';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 'f':
      return '\f';
    case 'a':
      return 7;
    case 'e':
      return 27;
    case 'x':
      break;
    default:
      // Any other character stands for itself: "\." gives "." and "\0" gives "0".
      return static_cast<unsigned char>(C);
    }
    unsigned Value = 0;
    if (P < E.size() && E[P] == '{') {
      std::size_t I = P + 1;
      // Any number of digits is accepted while the value stays at most 255, so "\x{0041}" is 65,
      // and checking after each digit keeps Value from growing past that.
      while (I < E.size() && HexDigit(E[I]) >= 0) {
        Value = Value * 16 + static_cast<unsigned>(HexDigit(E[I]));
        if (Value > 255)
          Fail("character code above 255 in \\x escape", Start);
        ++I;
      }
      // Rejects "\x{}" and a brace that is never closed.
      if (I == P + 1 || I >= E.size() || E[I] != '}')
        Fail("invalid \\x escape", Start);
      P = I + 1;
      return static_cast<unsigned char>(Value);
    }
    // The short form needs exactly two hex digits: "\x4g" fails.
    for (int N = 0; N < 2; ++N, ++P) {
      if (P >= E.size() || HexDigit(E[P]) < 0)
        Fail("invalid \\x escape", Start);
      Value = Value * 16 + static_cast<unsigned>(HexDigit(E[P]));
    }
    return static_cast<unsigned char>(Value);
  }

  void Escape() {
    const std::size_t Start = P++;
    if (P >= E.size())
      Fail("backslash at the end of the expression", Start);
    const char C = E[P];
    const char *Assertion = nullptr;
    switch (C) {
    case 'd':
    case 'D':
    case 'w':
    case 'W':
    case 's':
    case 'S': {
      ++P;
      // Setting bit 0x20 lowers the letter, so 'D' (0x44) becomes 'd' (0x64). C differing from
      // Lower marks the complemented forms.
      const char Lower = static_cast<char>(C | 0x20);
      const CharSet Set = Lower == 'd' ? DigitSet() : Lower == 'w' ? WordSet() : SpaceSet();
      Out += EmitClass(Set, C != Lower);
      Repeat();
      return;
    }
    case 'b':
      Assertion = "\\b";
      break;
    case 'B':
      Assertion = "\\B";
      break;
    case 'A':
      Assertion = "\\A";
      break;
    case 'Z':
      // PCRE2's \z is the very end of the text, with no allowance for a final newline.
      Assertion = "\\z";
      break;
    default:
      break;
    }
    // Assertions take no repetition; a quantifier after one fails in the next Step.
    if (Assertion) {
      Out += Assertion;
      ++P;
      return;
    }
    // Only one digit forms a reference, so "\12" is group 1 followed by a literal "2". The braced
    // \g{N} keeps that digit from joining the number.
    if (C >= '1' && C <= '9') {
      const unsigned N = static_cast<unsigned>(C - '0');
      if (N > MaxBackref) {
        MaxBackref = N;
        MaxBackrefPosition = Start;
      }
      Out += fmt::format("\\g{{{}}}", N);
      ++P;
      Repeat();
      return;
    }
    EmitLiteral(CharEscape());
    Repeat();
  }

  // A class member that can end a range: a character or a character escape.
  // Sets Class to the set of \d, \s or \w instead when that stands at P.
  std::optional<unsigned char> ClassMember(std::optional<CharSet> &Class) {
    // Inside a class every unescaped character is literal, such as "." or "(".
    if (E[P] != '\\')
      return static_cast<unsigned char>(E[P++]);
    const std::size_t Start = P++;
    // A class that ends in a lone backslash is reported as unclosed.
    if (P >= E.size())
      Fail("missing \"]\"", Start);
    switch (E[P]) {
    case 'd':
      Class = DigitSet();
      break;
    case 's':
      Class = SpaceSet();
      break;
    case 'w':
      Class = WordSet();
      break;
    default:
      return CharEscape();
    }
    ++P;
    return std::nullopt;
  }

  void AddRange(CharSet &Set, unsigned Lo, unsigned Hi, std::size_t At) {
    // Under (?r) the reversed range from the first small letter to the last capital stands for all
    // of 0xC0 to 0xFF plus both yo letters. This is checked before the order test so the range is
    // not rejected.
    if (Mods.R && Lo == CyrSmallFirst && Hi == CyrCapitalLast) {
      Lo = CyrCapitalFirst;
      Hi = CyrSmallLast;
      Set.set(CyrCapitalYo).set(CyrSmallYo);
    }
    if (Lo > Hi)
      Fail("invalid range in class", At);
    // Exactly the small-letter or capital range gains its own yo; other ranges are taken as
    // written.
    if (Mods.R && Lo == CyrSmallFirst && Hi == CyrSmallLast)
      Set.set(CyrSmallYo);
    if (Mods.R && Lo == CyrCapitalFirst && Hi == CyrCapitalLast)
      Set.set(CyrCapitalYo);
    for (unsigned C = Lo; C <= Hi; ++C)
      Set.set(C);
  }

  void Class() {
    const std::size_t Start = P++;
    bool Negate = false;
    if (P < E.size() && E[P] == '^') {
      Negate = true;
      ++P;
    }
    CharSet Set;
    bool First = true;
    while (true) {
      if (P >= E.size())
        Fail("missing \"]\"", Start);
      // A "]" right after "[" or "[^" is a member, so "[]a]" holds "]" and "a".
      if (E[P] == ']' && !First) {
        ++P;
        break;
      }
      First = false;
      const std::size_t MemberStart = P;
      std::optional<CharSet> Named;
      const std::optional<unsigned char> Lo = ClassMember(Named);
      if (!Lo) {
        // A named set joins the class but cannot start a range.
        Set |= *Named;
        continue;
      }
      // A "-" just before "]" stays literal: "[a-]" holds "a" and "-".
      if (P + 1 < E.size() && E[P] == '-' && E[P + 1] != ']') {
        ++P;
        const std::optional<unsigned char> Hi = ClassMember(Named);
        // A set cannot end a range either, as in "[a-\d]".
        if (!Hi)
          Fail("invalid range in class", MemberStart);
        AddRange(Set, *Lo, *Hi, MemberStart);
      } else {
        Set.set(*Lo);
      }
    }
    Out += EmitClass(Set, Negate);
  }
};

} // namespace

// A fresh Translator for each call; nothing is kept between translations.
TTranslatedRegex TranslateRegex(std::string_view Expression, const TRegexModifiers &Initial) {
  return Translator(Expression, Initial).Run();
}

void TRegex::CodeDeleter::operator()(pcre2_real_code_8 *Code) const {
  pcre2_code_free(Code);
}

TRegex::TRegex(std::string_view Expression, const TRegexModifiers &Initial) {
  TTranslatedRegex T = TranslateRegex(Expression, Initial);
  CompileContext Context(pcre2_compile_context_create(nullptr));
  if (!Context)
    throw std::bad_alloc();
  // Line ends are CR, LF or CRLF, for ^ and $ under (?m) and for the newline-sensitive parts of
  // PCRE2.
  pcre2_set_newline(Context.get(), PCRE2_NEWLINE_ANYCRLF);
  int Error = 0;
  PCRE2_SIZE ErrorOffset = 0;
  // DOLLAR_ENDONLY keeps $ without (?m) from matching before a final newline, and the NEVER
  // options hold matching to single bytes.
  FCode.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(T.Pattern.data()), T.Pattern.size(),
                            PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_UTF | PCRE2_NEVER_UCP |
                                PCRE2_NEVER_BACKSLASH_C,
                            &Error, &ErrorOffset, Context.get()));
  if (!FCode)
    throw ERegexError(fmt::format("expression cannot be compiled: {}", Pcre2Message(Error)));
  // A failed JIT compile is no error: FJit stays false and Exec uses the interpreter.
  FJit = pcre2_jit_compile(FCode.get(), PCRE2_JIT_COMPLETE) == 0;
  FPattern = std::move(T.Pattern);
  FGroupCount = T.GroupCount;
}

TRegex::~TRegex() = default;
TRegex::TRegex(TRegex &&) noexcept = default;
TRegex &TRegex::operator=(TRegex &&) noexcept = default;

std::optional<TRegexMatch> TRegex::Exec(std::string_view Subject, std::size_t StartOffset) const {
  if (!FCode)
    throw ERegexError("no expression compiled");
  if (StartOffset > Subject.size())
    throw ERegexError("start offset beyond the end of the text");
  // Match data, limits and JIT stack are made anew for each call, which is what lets concurrent
  // calls share one TRegex; the match data is sized from the pattern's own groups.
  MatchData Data(pcre2_match_data_create_from_pattern(FCode.get(), nullptr));
  MatchContext Context(pcre2_match_context_create(nullptr));
  if (!Data || !Context)
    throw std::bad_alloc();
  pcre2_set_match_limit(Context.get(), MatchLimit);
  pcre2_set_depth_limit(Context.get(), DepthLimit);
  pcre2_set_heap_limit(Context.get(), HeapLimitKiB);
  JitStack Stack;
  if (FJit) {
    Stack.reset(pcre2_jit_stack_create(JitStackStart, JitStackMax, nullptr));
    if (!Stack)
      throw std::bad_alloc();
    pcre2_jit_stack_assign(Context.get(), nullptr, Stack.get());
  }
  static const char Empty = 0;
  // An empty string_view may have a null data pointer; a static byte gives PCRE2 a valid pointer
  // with length 0.
  const auto *Text = reinterpret_cast<PCRE2_SPTR>(Subject.empty() ? &Empty : Subject.data());
  const int Rc =
      pcre2_match(FCode.get(), Text, Subject.size(), StartOffset, 0, Data.get(), Context.get());
  if (Rc == PCRE2_ERROR_NOMATCH)
    return std::nullopt;
  // Any other negative code, including a reached match, depth or heap limit, is an error.
  if (Rc < 0)
    throw ERegexError(fmt::format("matching stopped: {}", Pcre2Message(Rc)));
  const PCRE2_SIZE *Vector = pcre2_get_ovector_pointer(Data.get());
  const uint32_t Pairs = pcre2_get_ovector_count(Data.get());
  TRegexMatch Match;
  Match.Position = Vector[0];
  Match.Length = Vector[1] - Vector[0];
  Match.Groups.resize(FGroupCount + 1);
  // Rc is one more than the highest group that was set. Groups past it, and unset ones before it,
  // keep Matched false. For "(a)|(b)" on "b", Rc is 3, group 1 is unset, and group 2 is at 0 with
  // length 1.
  for (uint32_t I = 0; I <= FGroupCount && I < Pairs && I < static_cast<uint32_t>(Rc); ++I) {
    if (Vector[2 * I] == PCRE2_UNSET)
      continue;
    Match.Groups[I] = {Vector[2 * I], Vector[2 * I + 1] - Vector[2 * I], true};
  }
  return Match;
}

TRegexCut CutBetween(std::string_view Page, std::string_view Preceding,
                     std::string_view Following) {
  // Each call compiles its expressions anew.
  const std::optional<TRegexMatch> Before = TRegex(Preceding).Exec(Page);
  if (!Before)
    return {TCutStatus::PrecedingNotFound, {}};
  const std::string_view Rest = Page.substr(Before->End());
  // A Following of exactly "$" takes the rest without compiling anything.
  if (Following == "$")
    return {TCutStatus::Found, std::string(Rest)};
  const std::optional<TRegexMatch> After = TRegex(Following).Exec(Rest);
  if (!After)
    return {TCutStatus::FollowingNotFound, {}};
  // After's position is relative to Rest, so it is the cut's length.
  return {TCutStatus::Found, std::string(Rest.substr(0, After->Position))};
}

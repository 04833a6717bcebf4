// The regular-expression dialect in which router definitions and the external
// page settings bracket an address, translated to PCRE2 (8-bit, JIT where the
// library has it) and run there.
//
// The dialect in short: "." matches every character, line breaks included;
// ^ and $ match only at the start and end of the whole text; inline modifier
// groups (?imsgxr) and (?-imsgxr) act to the end of the enclosing group;
// (?#...) is a comment; (?-g) makes every repetition lazy; (?r) (on by
// default) widens the Windows-1251 Cyrillic class ranges by the letters yo;
// \Z is the end of the text; an unknown escape stands for its character; there
// are no non-capturing or look-around groups.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct pcre2_real_code_8;

// An expression that cannot be compiled, or a match that the engine had to
// give up (match, depth or memory limit reached on a runaway expression).
class ERegexError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The modifiers in force at the start of an expression.
struct TRegexModifiers {
  bool I = false; // ignore case
  bool S = true;  // dot matches CR and LF
  bool M = false; // ^ and $ also match at line breaks
  bool G = true;  // greedy repetition
  bool X = false; // blanks and # comments ignored
  bool R = true;  // Cyrillic (Windows-1251) class ranges take in the letters yo
};

// A dialect expression turned into PCRE2 pattern text.
struct TTranslatedRegex {
  std::string Pattern;   // self-contained: carries the starting modifiers
  unsigned GroupCount{}; // capturing groups
};

// Translates Expression; raises ERegexError naming what is wrong and where
// (1-based character position in Expression).
TTranslatedRegex TranslateRegex(std::string_view Expression, const TRegexModifiers &Initial = {});

// One sub-match: its position in the subject and its length; Matched is false
// for a group that took no part in the match.
struct TRegexSpan {
  std::size_t Position{};
  std::size_t Length{};
  bool Matched{};
};

struct TRegexMatch {
  std::size_t Position{}; // of the whole match, in the subject
  std::size_t Length{};
  std::vector<TRegexSpan> Groups; // Groups[0] is the whole match, then 1..GroupCount

  std::size_t End() const { return Position + Length; }
};

// A compiled expression. Immutable after construction; Exec may run on
// several threads at once.
class TRegex {
public:
  // Compiles Expression; raises ERegexError when it is empty or faulty.
  explicit TRegex(std::string_view Expression, const TRegexModifiers &Initial = {});
  ~TRegex();
  TRegex(TRegex &&) noexcept;
  TRegex &operator=(TRegex &&) noexcept;
  TRegex(const TRegex &) = delete;
  TRegex &operator=(const TRegex &) = delete;

  // The leftmost match in Subject that starts at StartOffset or later; ^ and
  // \A still mean the start of Subject. None when there is no match; raises
  // ERegexError when the engine gives up. StartOffset past the end of
  // Subject raises ERegexError as well.
  std::optional<TRegexMatch> Exec(std::string_view Subject, std::size_t StartOffset = 0) const;

  unsigned GroupCount() const { return FGroupCount; }
  const std::string &Pattern() const { return FPattern; }

private:
  struct CodeDeleter {
    void operator()(pcre2_real_code_8 *Code) const;
  };
  std::unique_ptr<pcre2_real_code_8, CodeDeleter> FCode;
  std::string FPattern;
  unsigned FGroupCount = 0;
  bool FJit = false; // JIT code is there: matches need a JIT stack
};

// What the page fetch cuts out of a page: the text after the first match of
// Preceding up to the first match of Following in the rest of the page
// (Following "$": the whole rest).
enum class TCutStatus { Found, PrecedingNotFound, FollowingNotFound };

struct TRegexCut {
  TCutStatus Status = TCutStatus::PrecedingNotFound;
  std::string Text; // only when Found
};

// Raises ERegexError for an expression that is empty or faulty, or a match
// the engine gave up. Following is compiled only once Preceding has matched.
TRegexCut CutBetween(std::string_view Page, std::string_view Preceding, std::string_view Following);

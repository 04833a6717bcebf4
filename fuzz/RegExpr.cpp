// The regular-expression dialect: an expression and a subject from the input
// (fields cut at NUL: expression, a second expression, subject). Translating
// and compiling either work or raise ERegexError; every match lies inside the
// subject, and a runaway expression ends at the match limits.
#include "FuzzSupport.h"

#include "sources/RegExpr.h"

namespace {

void CheckSpan(const std::string &Subject, size_t Position, size_t Length, const char *What) {
  Fuzz::Check(Position <= Subject.size() && Length <= Subject.size() - Position, What);
}

// Every match from the start on, as a global search makes them.
void AllMatches(const TRegex &Regex, const std::string &Subject) {
  size_t From = 0;
  for (size_t Round = 0; Round <= Subject.size() && From <= Subject.size(); ++Round) {
    const std::optional<TRegexMatch> Match = Regex.Exec(Subject, From);
    if (!Match)
      return;
    Fuzz::Check(Match->Position >= From, "a match starts before its start offset");
    CheckSpan(Subject, Match->Position, Match->Length, "the match runs outside the subject");
    Fuzz::Check(Match->Groups.size() == Regex.GroupCount() + 1, "one span per group");
    Fuzz::Check(Match->Groups[0].Matched && Match->Groups[0].Position == Match->Position &&
                    Match->Groups[0].Length == Match->Length,
                "group 0 is the whole match");
    for (const TRegexSpan &Group : Match->Groups)
      if (Group.Matched)
        CheckSpan(Subject, Group.Position, Group.Length, "a group runs outside the subject");
    From = Match->End() + (Match->Length == 0 ? 1 : 0);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::vector<std::string> F = Fuzz::Fields(Data, Size, 3);
  const std::string &Expression = F[0], &Following = F[1], &Subject = F[2];
  try {
    const TTranslatedRegex Translated = TranslateRegex(Expression);
    const TRegex Regex(Expression);
    Fuzz::Check(Regex.GroupCount() == Translated.GroupCount, "compiled and translated groups",
                Expression);
    AllMatches(Regex, Subject);
  } catch (const ERegexError &) {
  }
  try {
    const TRegexCut Cut = CutBetween(Subject, Expression, Following.empty() ? "$" : Following);
    if (Cut.Status == TCutStatus::Found)
      Fuzz::Check(Subject.find(Cut.Text) != std::string::npos, "the cut text is in the subject");
    else
      Fuzz::Check(Cut.Text.empty(), "a failed cut carries text");
  } catch (const ERegexError &) {
  }
  return 0;
}

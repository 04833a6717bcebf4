// The registry file reader: whatever parses must format to a text that parses
// to the same content, and formatting that content again gives the same text.
#include "FuzzSupport.h"

#include "platform/AsciiText.h"
#include "platform/RegFile.h"

namespace {

// Renders a key tree as text for the failure report. Each key is a bracketed path of names joined
// by backslashes. Each value shows its name, type and data bytes in decimal, plus its as-read
// bytes when it keeps them. Names pass through EscapeControls, so control characters in them
// cannot break the report's lines.
std::string Describe(const TRegKey &Key, const std::string &Path = "") {
  std::string Out = "[" + Path + EscapeControls(Key.Name) + "]\n";
  for (const TRegValue &V : Key.Values) {
    Out += "  \"" + EscapeControls(V.Name) + "\" type " + std::to_string(V.Type) + ":";
    for (unsigned char C : V.Data)
      Out += " " + std::to_string(C);
    if (V.AsRead) {
      Out += " as read:";
      for (unsigned char C : *V.AsRead)
        Out += " " + std::to_string(C);
    }
    Out += "\n";
  }
  for (const TRegKey &Sub : Key.SubKeys)
    Out += Describe(Sub, Path + EscapeControls(Key.Name) + "\\");
  return Out;
}

// Same names (letter case too), same values in the same order, same subkeys.
bool SameContent(const TRegKey &A, const TRegKey &B) {
  // Sizes are compared first, so the loops below index only within both trees.
  if (A.Name != B.Name || A.Values.size() != B.Values.size() ||
      A.SubKeys.size() != B.SubKeys.size())
    return false;
  for (size_t I = 0; I < A.Values.size(); ++I) {
    const TRegValue &X = A.Values[I], &Y = B.Values[I];
    // AsRead is compared too: both must lack it, or both must hold the same bytes.
    if (X.Name != Y.Name || X.Type != Y.Type || X.Data != Y.Data || X.AsRead != Y.AsRead)
      return false;
  }
  for (size_t I = 0; I < A.SubKeys.size(); ++I)
    if (!SameContent(A.SubKeys[I], B.SubKeys[I]))
      return false;
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::string_view Text(reinterpret_cast<const char *>(Data), Size);
  TRegKey First;
  std::string Error;
  // A refused input only has to say where: the error must begin with the name passed in and a
  // colon.
  if (!ParseRegFile(Text, "fuzz.reg", First, Error)) {
    Fuzz::Check(Error.starts_with("fuzz.reg:"), "an error names the file and line", Error);
    return 0;
  }
  const std::string Formatted = FormatRegFile(First);
  TRegKey Second;
  // Whatever FormatRegFile writes must parse again; a failure prints the error followed by the
  // text.
  if (!ParseRegFile(Formatted, "formatted.reg", Second, Error))
    Fuzz::Fail("the formatted text does not parse", Error + "\n" + Formatted);
  if (!SameContent(First, Second))
    Fuzz::Fail("parse, format, parse changed the content",
               Describe(First) + "--- became ---\n" + Describe(Second));
  // Formatting the reparsed tree must give the very same text, so saving a loaded file a second
  // time changes nothing.
  Fuzz::Check(FormatRegFile(Second) == Formatted, "formatting is not stable", Formatted);
  return 0;
}

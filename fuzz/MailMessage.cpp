// The recipient list and the mail message. Fields cut at NUL: sender's name,
// sender's address, the recipient list as stored (comma text), subject, body, and a flag field
// (HTML when its first byte is odd). The list's written form reads back to
// the same items; the message is CR LF lines only, its header holds exactly
// the expected fields with no control characters, on lines within SMTP's
// 998 characters and within 76 where they hold encoded words, and its body
// gives back the body's lines, whether sent as 7bit or quoted-printable.
#include "FuzzSupport.h"

#include "notify/CommaText.h"
#include "notify/LineConnection.h"
#include "notify/MailMessage.h"
#include "settings/Util.h"

#include <algorithm>

namespace {

constexpr size_t MaxSmtpLine = 998;
constexpr size_t MaxQpLine = 76;
// A header line that holds an encoded word, and the word itself.
constexpr size_t MaxEncodedLine = 76;
constexpr size_t MaxEncodedWord = 75;

std::vector<std::string> CrLfLines(const std::string &Text) {
  std::vector<std::string> Lines;
  size_t Start = 0;
  while (Start < Text.size()) {
    const size_t End = Text.find("\r\n", Start);
    Fuzz::Check(End != std::string::npos, "the message does not end with CR LF");
    Lines.push_back(Text.substr(Start, End - Start));
    Start = End + 2;
  }
  return Lines;
}

int HexValue(char C) {
  if (C >= '0' && C <= '9')
    return C - '0';
  if (C >= 'A' && C <= 'F')
    return C - 'A' + 10;
  return -1;
}

// Quoted-printable lines back to the body lines (soft breaks joined).
std::vector<std::string> DecodeQuotedPrintable(const std::vector<std::string> &Lines) {
  std::vector<std::string> Out;
  std::string Current;
  for (const std::string &Line : Lines) {
    Fuzz::Check(Line.size() <= MaxQpLine, "a quoted-printable line is too long", Line);
    bool Soft = false;
    for (size_t I = 0; I < Line.size(); ++I) {
      if (Line[I] != '=') {
        Current.push_back(Line[I]);
        continue;
      }
      if (I + 1 == Line.size()) {
        Soft = true;
        break;
      }
      Fuzz::Check(I + 2 < Line.size() && HexValue(Line[I + 1]) >= 0 && HexValue(Line[I + 2]) >= 0,
                  "a bad quoted-printable escape", Line);
      Current.push_back(static_cast<char>(HexValue(Line[I + 1]) * 16 + HexValue(Line[I + 2])));
      I += 2;
    }
    if (!Soft) {
      Out.push_back(std::move(Current));
      Current.clear();
    }
  }
  Fuzz::Check(Current.empty(), "the body ends in a soft line break");
  return Out;
}

// An address as the header shows it: its control characters, tabs too,
// dropped.
std::string ShownAddress(const std::string &Address) {
  std::string Shown;
  for (unsigned char C : Address)
    if (C >= 32 && C != 127)
      Shown.push_back(static_cast<char>(C));
  return Shown;
}

void CheckMessage(const TMailMessage &Message, const std::string &Text) {
  for (size_t I = 0; I < Text.size(); ++I) {
    if (Text[I] == '\r')
      Fuzz::Check(I + 1 < Text.size() && Text[I + 1] == '\n', "a lone CR in the message", Text);
    if (Text[I] == '\n')
      Fuzz::Check(I > 0 && Text[I - 1] == '\r', "a lone LF in the message", Text);
  }
  const std::vector<std::string> Lines = CrLfLines(Text);
  const auto Blank = std::find(Lines.begin(), Lines.end(), std::string());
  Fuzz::Check(Blank != Lines.end(), "no blank line after the header", Text);

  // An address goes into the header as it is, but for its control
  // characters: only when none holds "=?" is every "=?" the start of an
  // encoded word of the builder's.
  auto HoldsWordStart = [](const TMailAddress &Item) {
    return ShownAddress(Item.Address).find("=?") != std::string::npos;
  };
  const bool OwnWordsOnly =
      !HoldsWordStart(Message.From) &&
      std::none_of(Message.Recipients.begin(), Message.Recipients.end(), HoldsWordStart);

  std::vector<std::string> Fields;
  std::string Encoding;
  for (auto It = Lines.begin(); It != Blank; ++It) {
    for (unsigned char C : *It)
      Fuzz::Check(C >= 32 && C != 127, "a control character in the header", *It);
    Fuzz::Check(It->size() <= MaxSmtpLine, "a header line is too long for SMTP", *It);
    if (OwnWordsOnly && It->find("=?") != std::string::npos) {
      Fuzz::Check(It->size() <= MaxEncodedLine, "a line with encoded words is too long", *It);
      for (size_t At = It->find("=?"); At != std::string::npos; At = It->find("=?", At + 2)) {
        const size_t B = It->find("?B?", At);
        const size_t End = B == std::string::npos ? B : It->find("?=", B + 3);
        Fuzz::Check(End != std::string::npos && End + 2 - At <= MaxEncodedWord,
                    "an encoded word is too long or not ended", *It);
        At = End;
      }
    }
    if (It->starts_with(" "))
      continue;
    const size_t Colon = It->find(": ");
    Fuzz::Check(Colon != std::string::npos, "a header line without a field name", *It);
    Fields.push_back(It->substr(0, Colon));
    if (Fields.back() == "Content-Transfer-Encoding")
      Encoding = It->substr(Colon + 2);
  }
  std::vector<std::string> Expected = {
      "From",       "To",           "Subject",      "Date",
      "Message-ID", "MIME-Version", "Content-Type", "Content-Transfer-Encoding"};
  if (Message.Recipients.empty())
    Expected.erase(Expected.begin() + 1);
  Fuzz::Check(Fields == Expected, "the header fields are not the expected ones", Text);

  std::vector<std::string> Body(Blank + 1, Lines.end());
  for (const std::string &Line : Body)
    Fuzz::Check(Line.size() <= MaxSmtpLine, "a body line is too long for SMTP");
  if (Encoding == "quoted-printable") {
    Body = DecodeQuotedPrintable(Body);
  } else {
    Fuzz::Check(Encoding == "7bit", "an unknown transfer encoding", Encoding);
    for (const std::string &Line : Body)
      for (unsigned char C : Line)
        Fuzz::Check(C < 128 && (C >= 32 || C == '\t'), "7bit body with other bytes", Line);
  }
  Fuzz::Check(Body == BodyLines(Message.Body), "the body does not give back its lines", Text);
}

// The longest run of Text without a byte of Breaks.
size_t LongestRun(const std::string &Text, std::string_view Breaks) {
  size_t Longest = 0, Run = 0;
  for (char C : Text) {
    Run = Breaks.find(C) != std::string_view::npos ? 0 : Run + 1;
    Longest = std::max(Longest, Run);
  }
  return Longest;
}

// The longest stretch of Text made of a run of blanks and the parts without
// a blank on either side of it.
size_t LongestBlankStretch(const std::string &Text) {
  size_t Longest = 0;
  for (size_t I = 0; I < Text.size();) {
    if (Text[I] != ' ') {
      ++I;
      continue;
    }
    size_t Start = I, End = I;
    while (End < Text.size() && Text[End] == ' ')
      ++End;
    while (Start > 0 && Text[Start - 1] != ' ')
      --Start;
    const size_t Next = Text.find(' ', End);
    Longest = std::max(Longest, (Next == std::string::npos ? Text.size() : Next) - Start);
    I = End;
  }
  return Longest;
}

// Whether a refusal is one that the message's builder documents: a From or
// To header line that cannot be folded within SMTP's line because of one
// address of it (its control characters, tabs too, are dropped, so only a
// blank parts it; it goes in angle brackets and may be followed by a comma;
// the first part also carries the field's name). Either a part of it without
// a blank cannot fit a line, or a run of blanks lies between two parts so
// long that no fold can share the run between their two lines (a run, its
// two parts and the field's name then pass a line). Display names are never
// the cause: one that would not fold goes as encoded words.
bool IsDocumentedRefusal(const TMailMessage &Message, const std::string &Why) {
  std::vector<TMailAddress> Items;
  if (Why.starts_with("The From header cannot be folded into lines of at most 998 characters"))
    Items = {Message.From};
  else if (Why.starts_with("The To header cannot be folded into lines of at most 998 characters"))
    Items = Message.Recipients;
  else
    return false;
  const bool Word = Why.find("a part of it without a blank") != std::string::npos;
  size_t Longest = 0;
  for (const TMailAddress &Item : Items) {
    const std::string Shown = "<" + ShownAddress(Item.Address) + ">,";
    Longest = std::max(Longest, Word ? LongestRun(Shown, " ") : LongestBlankStretch(Shown));
  }
  return Longest + std::string_view("From: ").size() > MaxSmtpLine;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::vector<std::string> F = Fuzz::Fields(Data, Size, 6);

  const std::vector<std::string> Items = ReadCommaText(F[2]);
  const std::string Written = WriteCommaText(Items);
  Fuzz::Check(ReadCommaText(Written) == Items, "the written list reads back differently",
              F[2] + "\n--- written as ---\n" + Written);

  // As the mail notification fills it in.
  TMailMessage Message;
  Message.From = {F[0], F[1]};
  for (const std::string &Item : Items)
    if (!Trim(Item).empty())
      Message.Recipients.push_back(ParseMailAddress(Item));
  Message.Subject = F[3];
  Message.Body = F[4];
  Message.Html = !F[5].empty() && (F[5][0] & 1) != 0;
  std::string Text;
  try {
    Text = BuildMailMessage(Message, 1'700'000'000);
  } catch (const ETransportError &Error) {
    Fuzz::Check(IsDocumentedRefusal(Message, Error.what()),
                "refused a message whose header lines can all be folded", Error.what());
    return 0;
  }
  CheckMessage(Message, Text);
  return 0;
}

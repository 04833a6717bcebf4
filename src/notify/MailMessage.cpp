#include "notify/MailMessage.h"

#include "notify/LineConnection.h"
#include "platform/AsciiText.h"
#include "settings/Util.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <optional>
#include <random>

namespace {

// SMTP allows 998 bytes a line; header lines should stay within 78 where
// they can be folded, a line that holds an encoded word within 76;
// quoted-printable lines stay within 76.
constexpr size_t MaxSmtpLine = 998;
constexpr size_t MaxHeaderLine = 78;
constexpr size_t MaxEncodedLine = 76;
constexpr size_t MaxQpLine = 76;
// An encoded word may have 75 characters; ours are short enough that the
// longest field name before them ("Subject: ") and one word fit a line that
// holds encoded words.
constexpr size_t MaxEncodedWord = MaxEncodedLine - std::string_view("Subject: ").size();
// Words of a header text longer than this go as encoded words, which can be
// cut; shorter ones stay readable.
constexpr size_t MaxPlainWord = 900;

bool IsPrintableAscii(const std::string &Text) {
  for (unsigned char C : Text)
    if (C < 32 || C > 126)
      return false;
  return true;
}

bool IsBlank(char C) {
  return C == ' ' || C == '\t';
}

// The length of the longest run of Text without a blank or tab.
size_t LongestWord(const std::string &Text) {
  size_t Longest = 0, Run = 0;
  for (char C : Text) {
    Run = IsBlank(C) ? 0 : Run + 1;
    Longest = std::max(Longest, Run);
  }
  return Longest;
}

// The longest run of blanks and tabs in Text.
size_t LongestBlankRun(const std::string &Text) {
  size_t Longest = 0, Run = 0;
  for (char C : Text) {
    Run = IsBlank(C) ? Run + 1 : 0;
    Longest = std::max(Longest, Run);
  }
  return Longest;
}

// Whether a text always folds within SMTP's line: a word and a run of
// blanks together fit one line with room to spare, so every fold can leave
// the blanks that the next line cannot take on the line before.
bool FoldsPlain(const std::string &Text) {
  return LongestWord(Text) + LongestBlankRun(Text) <= MaxPlainWord;
}

// Whether a header text can go as it is: printable ASCII that cannot be
// taken for an encoded word, and that always folds.
bool IsPlainHeaderText(const std::string &Text) {
  return IsPrintableAscii(Text) && Text.find("=?") == std::string::npos && FoldsPlain(Text);
}

const char *Charset(const std::string &Text) {
  return IsValidUtf8(Text) ? "utf-8" : "iso-8859-1";
}

// Text as base64 encoded words of at most MaxEncodedWord characters each,
// separated by blanks (where the header may be folded). A UTF-8 character is
// never split between two words.
std::string EncodedWords(const std::string &Text) {
  const std::string Set = Charset(Text);
  const bool Utf8 = Set == "utf-8";
  // "=?" charset "?B?" base64 "?=": 4 base64 characters for every 3 bytes.
  const size_t WordBytes = (MaxEncodedWord - Set.size() - 7) / 4 * 3;
  std::string Out;
  for (size_t I = 0; I < Text.size();) {
    size_t End = I;
    while (End < Text.size()) {
      uint32_t CodePoint;
      const size_t Step = Utf8 ? DecodeUtf8(std::string_view(Text).substr(End), CodePoint) : 1;
      if (End + Step - I > WordBytes && End > I)
        break;
      End += Step;
    }
    if (!Out.empty())
      Out += ' ';
    Out += "=?" + Set + "?B?" + Base64(std::string_view(Text).substr(I, End - I)) + "?=";
    I = End;
  }
  return Out;
}

// A header text on one line: each line break (CR LF, CR or LF) becomes
// one blank, so that no text can end the header and start another one.
std::string OneLine(const std::string &Text) {
  std::string Out;
  for (size_t I = 0; I < Text.size(); ++I) {
    if (Text[I] == '\r' || Text[I] == '\n') {
      if (Text[I] == '\r' && I + 1 < Text.size() && Text[I + 1] == '\n')
        ++I;
      Out.push_back(' ');
    } else {
      Out.push_back(Text[I]);
    }
  }
  return Out;
}

std::string HeaderText(const std::string &Raw) {
  const std::string Text = OneLine(Raw);
  return IsPlainHeaderText(Text) ? Text : EncodedWords(Text);
}

// Field folded into lines (each without its line end), or nothing when a
// line would pass SMTP's 998 characters. A fold goes before a blank or tab
// after "Name: ", anywhere in a run of them, so that the next line starts
// with at least one blank and holds a non-blank too (blanks at the very end
// stay on the last line). Loose folds only where a line would pass 78
// characters (76 for a line that holds an encoded word) and keep a run of
// blanks with the word after it; tight folds before every word and leave on
// the line before as many blanks of the run as it can take, which keeps
// every line as short as it can be.
std::optional<std::vector<std::string>> FoldLines(const std::string &Field, size_t ValueStart,
                                                  bool Tight) {
  std::vector<std::string> Lines;
  std::string Line = Field.substr(0, ValueStart);
  for (size_t I = ValueStart; I < Field.size();) {
    size_t WordStart = I;
    while (WordStart < Field.size() && IsBlank(Field[WordStart]))
      ++WordStart;
    size_t End = WordStart;
    while (End < Field.size() && !IsBlank(Field[End]))
      ++End;
    if (Field.find_first_not_of(" \t", End) == std::string::npos)
      End = Field.size(); // only blanks follow: they end this line
    const size_t Gap = WordStart - I;
    const bool Encoded =
        Line.find("=?") != std::string::npos ||
        std::string_view(Field).substr(WordStart, End - WordStart).find("=?") != std::string::npos;
    const size_t Limit = Encoded ? MaxEncodedLine : MaxHeaderLine;
    if (WordStart == End || Gap == 0 || (!Tight && Line.size() + (End - I) <= Limit)) {
      Line.append(Field, I, End - I);
    } else {
      const size_t Room = MaxSmtpLine - std::min(Line.size(), MaxSmtpLine);
      const size_t Keep = Tight ? std::min(Gap - 1, Room) : 0;
      Line.append(Field, I, Keep);
      Lines.push_back(std::move(Line));
      Line = Field.substr(I + Keep, End - I - Keep);
    }
    if (Line.size() > MaxSmtpLine)
      return std::nullopt;
    I = End;
  }
  Lines.push_back(std::move(Line));
  return Lines;
}

// The header field "Name: Value" with its line ends, folded where a line
// would pass 78 characters (FoldLines). Raises ETransportError when no
// folding keeps every line within SMTP's 998 characters: because a word of
// it (an address) is that long, or because a run of blanks lies between
// words so long that neither line can take it.
std::string HeaderField(const std::string &Name, const std::string &Value) {
  const std::string Field = Name + ": " + Value;
  auto Lines = FoldLines(Field, Name.size() + 2, false);
  if (!Lines)
    Lines = FoldLines(Field, Name.size() + 2, true);
  if (!Lines) {
    // The first word carries the field's name; every other one a blank.
    const size_t First = std::min(Field.find_first_of(" \t", Name.size() + 2), Field.size());
    const size_t Word = std::max(First, LongestWord(Field.substr(First)) + 1);
    throw ETransportError(
        Word > MaxSmtpLine
            ? fmt::format("The {} header cannot be folded into lines of at most {} characters: a "
                          "part of it without a blank has {} characters.",
                          Name, MaxSmtpLine, LongestWord(Field))
            : fmt::format("The {} header cannot be folded into lines of at most {} characters: a "
                          "run of {} blanks lies between words too long to take it.",
                          Name, MaxSmtpLine, LongestBlankRun(Value)));
  }
  std::string Out;
  for (const std::string &Line : *Lines)
    Out += Line + "\r\n";
  return Out;
}

// An address for a header: bytes that could end the header line dropped.
std::string CleanAddress(const std::string &Address) {
  std::string Out;
  for (unsigned char C : Address)
    if (C >= 32 && C != 127)
      Out.push_back(static_cast<char>(C));
  return Out;
}

std::string HeaderAddress(const TMailAddress &Item) {
  const std::string Address = CleanAddress(Item.Address);
  if (Item.Name.empty())
    return Address;
  const std::string Display = OneLine(Item.Name);
  // In quotes, with each quote and backslash escaped; encoded words when
  // that is not plain text or would not fold.
  std::string Quoted = "\"";
  for (char C : Display) {
    if (C == '"' || C == '\\')
      Quoted.push_back('\\');
    Quoted.push_back(C);
  }
  Quoted += "\"";
  const bool Plain = IsPlainHeaderText(Display) && FoldsPlain(Quoted);
  return (Plain ? Quoted : EncodedWords(Display)) + " <" + Address + ">";
}

std::string DateHeader(std::time_t Now) {
  static const char *Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char *Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm Local{};
  localtime_r(&Now, &Local);
  const long Offset = Local.tm_gmtoff / 60;
  const long Minutes = Offset < 0 ? -Offset : Offset;
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} {}{:02}{:02}", Days[Local.tm_wday],
                     Local.tm_mday, Months[Local.tm_mon], Local.tm_year + 1900, Local.tm_hour,
                     Local.tm_min, Local.tm_sec, Offset < 0 ? '-' : '+', Minutes / 60,
                     Minutes % 60);
}

std::string MessageId(std::time_t Now, const std::string &FromAddress) {
  static std::atomic<unsigned> Counter{0};
  std::random_device Random;
  std::string Domain = "localhost";
  const size_t At = FromAddress.rfind('@');
  if (At != std::string::npos && At + 1 < FromAddress.size()) {
    std::string Candidate = FromAddress.substr(At + 1);
    // At most the length of a domain name, so that the header fits a line.
    bool Plain = Candidate.size() <= 253;
    for (unsigned char C : Candidate)
      Plain = Plain && (std::isalnum(C) || C == '.' || C == '-');
    if (Plain)
      Domain = Candidate;
  }
  return fmt::format("<{:x}.{:x}.{:x}.{:08x}@{}>", static_cast<long long>(Now),
                     static_cast<long>(getpid()), Counter++, Random(), Domain);
}

bool NeedsQuotedPrintable(const std::vector<std::string> &Lines) {
  for (const std::string &Line : Lines) {
    if (Line.size() > MaxSmtpLine)
      return true;
    for (unsigned char C : Line)
      if (C >= 127 || (C < 32 && C != '\t'))
        return true;
  }
  return false;
}

void AppendQuotedPrintable(std::string &Out, const std::string &Line) {
  size_t Column = 0;
  for (size_t I = 0; I < Line.size(); ++I) {
    const unsigned char C = static_cast<unsigned char>(Line[I]);
    const bool Last = I + 1 == Line.size();
    std::string Token;
    if ((C >= 33 && C <= 126 && C != '=') || ((C == ' ' || C == '\t') && !Last))
      Token.push_back(static_cast<char>(C));
    else
      Token = fmt::format("={:02X}", C);
    // Room for a soft line break "=" after the token, unless it ends the line.
    if (Column + Token.size() > (Last ? MaxQpLine : MaxQpLine - 1)) {
      Out += "=\r\n";
      Column = 0;
    }
    Out += Token;
    Column += Token.size();
  }
  Out += "\r\n";
}

} // namespace

TMailAddress ParseMailAddress(const std::string &Text) {
  const std::string Whole = Trim(Text);
  const size_t Open = Whole.find('<');
  if (Open == std::string::npos)
    return {"", Whole};
  const size_t Close = Whole.find('>', Open + 1);
  TMailAddress Result;
  Result.Address = Trim(
      Whole.substr(Open + 1, Close == std::string::npos ? std::string::npos : Close - Open - 1));
  std::string Name = Trim(Whole.substr(0, Open));
  if (Name.size() >= 2 && Name.front() == '"' && Name.back() == '"') {
    std::string Unquoted;
    for (size_t I = 1; I + 1 < Name.size(); ++I) {
      if (Name[I] == '\\' && I + 2 < Name.size())
        ++I;
      Unquoted.push_back(Name[I]);
    }
    Name = Unquoted;
  }
  Result.Name = Name;
  return Result;
}

std::vector<std::string> BodyLines(const std::string &Body) {
  std::vector<std::string> Lines;
  std::string Line;
  bool Open = false; // a line has begun and not ended
  for (size_t I = 0; I < Body.size(); ++I) {
    const char C = Body[I];
    if (C == '\r' || C == '\n') {
      if (C == '\r' && I + 1 < Body.size() && Body[I + 1] == '\n')
        ++I;
      Lines.push_back(std::move(Line));
      Line.clear();
      Open = false;
      continue;
    }
    Line.push_back(C);
    Open = true;
  }
  if (Open)
    Lines.push_back(std::move(Line));
  return Lines;
}

std::string BuildMailMessage(const TMailMessage &Message, std::time_t Now) {
  const std::vector<std::string> Lines = BodyLines(Message.Body);
  const bool QuotedPrintable = NeedsQuotedPrintable(Lines);

  std::string Out = HeaderField("From", HeaderAddress(Message.From));
  if (!Message.Recipients.empty()) {
    std::string To;
    for (const TMailAddress &Recipient : Message.Recipients)
      To += (To.empty() ? "" : ", ") + HeaderAddress(Recipient);
    Out += HeaderField("To", To);
  }
  Out += HeaderField("Subject", HeaderText(Message.Subject));
  Out += HeaderField("Date", DateHeader(Now));
  Out += HeaderField("Message-ID", MessageId(Now, Message.From.Address));
  Out += HeaderField("MIME-Version", "1.0");
  Out += HeaderField("Content-Type",
                     fmt::format("{}; charset=\"{}\"", Message.Html ? "text/html" : "text/plain",
                                 Charset(Message.Body)));
  Out += HeaderField("Content-Transfer-Encoding", QuotedPrintable ? "quoted-printable" : "7bit");
  Out += "\r\n";
  for (const std::string &Line : Lines) {
    if (QuotedPrintable) {
      AppendQuotedPrintable(Out, Line);
    } else {
      Out += Line;
      Out += "\r\n";
    }
  }
  return Out;
}

std::string Base64(std::string_view Bytes) {
  static const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string Out;
  for (size_t I = 0; I < Bytes.size(); I += 3) {
    unsigned N = static_cast<unsigned char>(Bytes[I]) << 16;
    if (I + 1 < Bytes.size())
      N |= static_cast<unsigned char>(Bytes[I + 1]) << 8;
    if (I + 2 < Bytes.size())
      N |= static_cast<unsigned char>(Bytes[I + 2]);
    Out.push_back(Alphabet[N >> 18]);
    Out.push_back(Alphabet[(N >> 12) & 63]);
    Out.push_back(I + 1 < Bytes.size() ? Alphabet[(N >> 6) & 63] : '=');
    Out.push_back(I + 2 < Bytes.size() ? Alphabet[N & 63] : '=');
  }
  return Out;
}

#include "notify/MailMessage.h"

#include "MailChecks.h"
#include "notify/LineConnection.h"
#include "support/PeerProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(MailMessage, ParsesAddressTexts) {
  struct TCase {
    const char *Text, *Name, *Address;
  } Cases[] = {
      {"joe@x.test", "", "joe@x.test"},
      {"  joe@x.test ", "", "joe@x.test"},
      {"<joe@x.test>", "", "joe@x.test"},
      {"Joe Bloggs <joe@x.test>", "Joe Bloggs", "joe@x.test"},
      {"\"Bloggs, Joe\" <joe@x.test>", "Bloggs, Joe", "joe@x.test"},
      {"\"Joe \\\"JB\\\" Bloggs\" < joe@x.test >", "Joe \"JB\" Bloggs", "joe@x.test"},
      {"Joe <joe@x.test", "Joe", "joe@x.test"}, // no closing bracket
      {"My Name", "", "My Name"},               // a display name alone is the address text
  };
  for (const TCase &Case : Cases) {
    const TMailAddress Parsed = ParseMailAddress(Case.Text);
    EXPECT_EQ(Parsed.Name, Case.Name) << Case.Text;
    EXPECT_EQ(Parsed.Address, Case.Address) << Case.Text;
  }
}

TEST(MailMessage, BodyLinesEndAtCrLfLoneLfAndLoneCr) {
  EXPECT_THAT(BodyLines(""), ElementsAre());
  EXPECT_THAT(BodyLines("one"), ElementsAre("one"));
  EXPECT_THAT(BodyLines("one\r\n"), ElementsAre("one"));
  EXPECT_THAT(BodyLines("a\r\nb\nc\rd"), ElementsAre("a", "b", "c", "d"));
  EXPECT_THAT(BodyLines("a\n\r\n"), ElementsAre("a", ""));
  EXPECT_THAT(BodyLines("\r\r\n"), ElementsAre("", ""));
}

TEST(MailMessage, PlainAsciiMessage) {
  TMailMessage Message;
  Message.From = {"Brisvane", "watch@x.test"};
  Message.Recipients = {{"", "one@x.test"}, {"Two", "two@x.test"}};
  Message.Subject = "New address";
  Message.Body = "<b>1.2.3.4</b>\nnext";
  const std::string Text = BuildMailMessage(Message, 0);
  EXPECT_EQ(Text.rfind("From: \"Brisvane\" <watch@x.test>\r\n"
                       "To: one@x.test, \"Two\" <two@x.test>\r\n"
                       "Subject: New address\r\n"
                       "Date: ",
                       0),
            0u)
      << Text;
  EXPECT_THAT(Text, HasSubstr("\r\nMessage-ID: <"));
  EXPECT_THAT(Text, HasSubstr("@x.test>\r\n"));
  EXPECT_THAT(Text, HasSubstr("\r\nMIME-Version: 1.0\r\n"
                              "Content-Type: text/plain; charset=\"utf-8\"\r\n"
                              "Content-Transfer-Encoding: 7bit\r\n"
                              "\r\n"
                              "<b>1.2.3.4</b>\r\nnext\r\n"));
  // Every line end is CR LF.
  for (size_t At = Text.find('\n'); At != std::string::npos; At = Text.find('\n', At + 1))
    ASSERT_EQ(Text[At - 1], '\r') << At;

  Message.Html = true;
  EXPECT_THAT(BuildMailMessage(Message, 0), HasSubstr("Content-Type: text/html; charset="));
  Message.Recipients.clear();
  EXPECT_THAT(BuildMailMessage(Message, 0), Not(HasSubstr("\r\nTo:")));
}

TEST(MailMessage, MessageIdsDiffer) {
  TMailMessage Message;
  Message.From = {"", "a@x.test"};
  auto Id = [&] {
    const std::string Text = BuildMailMessage(Message, 1000);
    const size_t At = Text.find("Message-ID: ");
    return Text.substr(At, Text.find("\r\n", At) - At);
  };
  EXPECT_NE(Id(), Id());
}

namespace {

// What Python's email package reads from a message, in parts: the subject,
// the sender as "name <address>", the charset, the transfer encoding, the
// header names, the recipients one a line, the number of defects found in
// the header, and the decoded body. The header is decoded as the SMTP
// recorder decodes what it receives.
std::vector<std::string> ParsedByPython(const TPeerFolder &Folder, const std::string &Text) {
  const std::string Script = R"(
import email, email.policy, sys
sys.dont_write_bytecode = True
sys.path.insert(0, sys.argv[2])
from smtp_recorder import decoded_header
raw = open(sys.argv[1], 'rb').read()
m = email.message_from_bytes(raw, policy=email.policy.default)
head = decoded_header(raw)
parts = [head[1], head[2], m.get_content_charset(), m['Content-Transfer-Encoding'],
         repr(m.keys()), '\n'.join(head[3:]), head[0]]
out = sys.stdout.buffer
out.write(b''.join(part.encode() + b'\n--\n' for part in parts))
out.write(m.get_payload(decode=True))
)";
  WriteWholeFile(Folder / "parse.py", Script);
  WriteWholeFile(Folder / "mail.eml", Text);
  const std::string Parsed = RunAndCapture({"/usr/bin/python3", (Folder / "parse.py").string(),
                                            (Folder / "mail.eml").string(), PeersDir().string()},
                                           Folder / "parsed.txt");
  std::vector<std::string> Parts;
  size_t Start = 0;
  for (; Parts.size() < 7; Start += 4) {
    const size_t End = Parsed.find("\n--\n", Start);
    if (End == std::string::npos)
      return {Parsed};
    Parts.push_back(Parsed.substr(Start, End - Start));
    Start = End;
  }
  Parts.push_back(Parsed.substr(Start));
  return Parts;
}

} // namespace

// A real MIME parser (Python's email package) reads back what was built:
// encoded words, quoted-printable, charsets and long lines.
TEST(MailMessage, PythonsMailParserReadsItBack) {
  struct TCase {
    std::string Subject, FromName, Body, Charset, Encoding;
    std::string ShownSubject = {}, ShownName = {}; // when they differ from the input
  } Cases[] = {
      {"Neue Adresse: Grüße", "Jörg", "Grüße\r\nZeile zwei", "utf-8", "quoted-printable"},
      {"Latin-1 \xe9t\xe9", "Ren\xe9", "caf\xe9", "iso-8859-1", "quoted-printable"},
      {std::string(300, 'x') + " ü", "A", std::string(1500, 'y') + "\r\n.leading dot", "utf-8",
       "quoted-printable"},
      {"line\r\nBcc: evil@x.test", "Name\nBcc: evil", "= sign\tand trailing blank ", "utf-8",
       "7bit", "line Bcc: evil@x.test", "Name Bcc: evil"},
      {"tab\there", "x", "= sign\tand trailing blank \x01", "utf-8", "quoted-printable"},
      {"plain", "Plain \"Quoted\" Name", "plain body", "utf-8", "7bit"},
      // Long texts: Latin-1 and UTF-8 in many encoded words (characters of
      // two, three and four bytes), plain words folded, and words too long
      // to fold encoded.
      {std::string(200, '\xe9') + " \xe0 la carte", Words("Ren\xe9", 300), "caf\xe9", "iso-8859-1",
       "quoted-printable"},
      {Words("ä€𝄞x", 400), Words("Jörg €", 300), "x", "utf-8", "7bit"},
      {Words("word", 2000), Words("Joe \"JB\" Bloggs", 1200), "x", "utf-8", "7bit"},
      {std::string(950, 'w'), std::string(950, 'n'), "x", "utf-8", "7bit"},
  };
  TPeerFolder Folder("brv-mime");
  for (const TCase &Case : Cases) {
    SCOPED_TRACE(Case.Subject.substr(0, 40));
    TMailMessage Message;
    Message.From = {Case.FromName, "a@x.test"};
    Message.Recipients = {{"", "b@x.test"}};
    Message.Subject = Case.Subject;
    Message.Body = Case.Body;
    const std::string Text = BuildMailMessage(Message, 0);
    for (const std::string &Line : SplitLines(Text))
      EXPECT_LE(Line.size(), 998u);
    ExpectWellFolded(Text);
    const std::vector<std::string> Parts = ParsedByPython(Folder, Text);
    ASSERT_EQ(Parts.size(), 8u) << Parts.back();
    auto Utf8 = [&](const std::string &Raw) {
      return Case.Charset == "utf-8" ? Raw : Latin1ToUtf8(Raw);
    };
    EXPECT_EQ(Parts[0], Utf8(Case.ShownSubject.empty() ? Case.Subject : Case.ShownSubject));
    EXPECT_EQ(Parts[1],
              Utf8(Case.ShownName.empty() ? Case.FromName : Case.ShownName) + " <a@x.test>");
    EXPECT_EQ(Parts[2], Case.Charset);
    EXPECT_EQ(Parts[3], Case.Encoding);
    // No header was smuggled in through a line break.
    EXPECT_THAT(Parts[4], Not(HasSubstr("Bcc")));
    EXPECT_EQ(Parts[5], " <b@x.test>");
    EXPECT_EQ(Parts[6], "0"); // defects
    std::string Body;
    for (const std::string &Line : BodyLines(Case.Body))
      Body += Line + "\r\n";
    EXPECT_EQ(Parts[7], Body);
  }
}

// A long list of recipients with names folds onto lines of 78 characters and
// reads back in order.
TEST(MailMessage, LongRecipientListFoldsAndReadsBack) {
  TMailMessage Message;
  Message.From = {"Brisvane", "watch@x.test"};
  std::string Expected;
  for (int I = 0; I < 60; ++I) {
    const std::string Name = I % 3 == 0   ? "Person " + std::to_string(I)
                             : I % 3 == 1 ? "Pérsön " + std::to_string(I)
                                          : "";
    const std::string Address = "p" + std::to_string(I) + "@x.test";
    Message.Recipients.push_back({Name, Address});
    Expected += (Expected.empty() ? "" : "\n") + Name + " <" + Address + ">";
  }
  Message.Subject = "New address";
  const std::string Text = BuildMailMessage(Message, 0);
  ExpectWellFolded(Text);
  for (const std::string &Line : HeaderLines(Text))
    EXPECT_LE(Line.size(), 78u) << Line;
  TPeerFolder Folder("brv-mime");
  const std::vector<std::string> Parts = ParsedByPython(Folder, Text);
  ASSERT_EQ(Parts.size(), 8u) << Parts.back();
  EXPECT_EQ(Parts[5], Expected);
  EXPECT_EQ(Parts[6], "0"); // defects
}

// The header as it reads once unfolded (each line end before a blank taken
// out), cut at its blank line.
std::string Unfolded(const std::string &Text) {
  std::string Out = Text.substr(0, Text.find("\r\n\r\n") + 2);
  for (size_t At = Out.find("\r\n "); At != std::string::npos; At = Out.find("\r\n ", At))
    Out.erase(At, 2);
  return Out;
}

// An address is one word: when it cannot fit a line of 998 characters the
// message is refused rather than sent with a broken header. A long run of
// blanks is shared between two lines, folded before a blank inside it, so
// it causes a refusal only when the words on both sides leave no room.
TEST(MailMessage, HeaderThatCannotFoldIsRefused) {
  const std::string Long915 = std::string(915, 'a') + std::string(88, ' ') + std::string(348, 'b');
  const std::string Quotes = std::string(495, '"');
  struct TCase {
    const char *What;
    TMailAddress From, To;
    const char *Refusal; // nullptr: folds
  } Cases[] = {
      {"long sender fits", {"", std::string(980, 'a') + "@x.test"}, {"", "b@x.test"}, nullptr},
      {"long sender", {"", std::string(1000, 'a') + "@x.test"}, {"", "b@x.test"}, "a part"},
      {"long sender with name",
       {"Name", std::string(1000, 'a') + "@x.test"},
       {"", "b@x.test"},
       "a part"},
      {"long recipient", {"", "a@x.test"}, {"Bob", std::string(1000, 'b') + "@x.test"}, "a part"},
      // A long word and then a run of blanks: the run goes to the next line.
      {"long word, then blanks", {std::string(21, '"') + "e", Long915}, {"", "b@x.test"}, nullptr},
      {"long word, then blanks, in To", {"", "a@x.test"}, {"", Long915}, nullptr},
      // Two words near a line's length: the run is split between their
      // lines; too long a run has no place.
      {"run split between lines",
       {"", std::string(990, 'a') + std::string(9, ' ') + std::string(990, 'b')},
       {"", "b@x.test"},
       nullptr},
      {"run too long for two lines",
       {"", std::string(990, 'a') + std::string(40, ' ') + std::string(990, 'b')},
       {"", "b@x.test"},
       "a run of 40 blanks"},
      // A name whose quoted form would not fold goes as encoded words.
      {"name of quotes and blanks",
       {Quotes + std::string(405, ' ') + Quotes, "a@x.test"},
       {"", "b@x.test"},
       nullptr},
      {"name of 520 quotes", {std::string(520, '"'), "a@x.test"}, {"", "b@x.test"}, nullptr},
  };
  for (const TCase &Case : Cases) {
    SCOPED_TRACE(Case.What);
    TMailMessage Message;
    Message.From = Case.From;
    Message.Recipients = {Case.To};
    if (Case.Refusal) {
      EXPECT_THROW(
          {
            try {
              BuildMailMessage(Message, 0);
            } catch (const ETransportError &Error) {
              EXPECT_THAT(Error.what(), HasSubstr("998"));
              EXPECT_THAT(Error.what(), HasSubstr(Case.Refusal));
              throw;
            }
          },
          ETransportError);
      continue;
    }
    const std::string Text = BuildMailMessage(Message, 0);
    for (const std::string &Line : HeaderLines(Text)) {
      EXPECT_LE(Line.size(), 998u) << Line.substr(0, 80);
      EXPECT_NE(Line.find_first_not_of(" \t"), std::string::npos) << "a line of blanks only";
    }
    // Folding only added line ends: the addresses are whole.
    const std::string Header = Unfolded(Text);
    EXPECT_THAT(Header, HasSubstr(Case.From.Address));
    EXPECT_THAT(Header, HasSubstr(Case.To.Address));
  }
}

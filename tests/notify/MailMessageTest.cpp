#include "notify/MailMessage.h"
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
                       "To: one@x.test,\r\n \"Two\" <two@x.test>\r\n"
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
  };
  TPeerFolder Folder("brv-mime");
  const std::string Script = R"(
import email, email.policy, sys
raw = open(sys.argv[1], 'rb').read()
m = email.message_from_bytes(raw, policy=email.policy.default)
out = sys.stdout.buffer
out.write(str(m['Subject']).encode() + b'\n--\n')
sender = m['From'].addresses[0]
out.write(('%s <%s>' % (sender.display_name, sender.username + '@' + sender.domain)).encode() + b'\n--\n')
out.write(m.get_content_charset().encode() + b'\n--\n')
out.write(m['Content-Transfer-Encoding'].encode() + b'\n--\n')
out.write(repr(m.keys()).encode() + b'\n--\n')
out.write(m.get_payload(decode=True))
)";
  WriteWholeFile(Folder / "parse.py", Script);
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
    WriteWholeFile(Folder / "mail.eml", Text);
    const std::string Parsed = RunAndCapture(
        {"/usr/bin/python3", (Folder / "parse.py").string(), (Folder / "mail.eml").string()},
        Folder / "parsed.txt");
    std::vector<std::string> Parts;
    for (size_t Start = 0;;) {
      const size_t End = Parsed.find("\n--\n", Start);
      Parts.push_back(Parsed.substr(Start, End - Start));
      if (End == std::string::npos)
        break;
      Start = End + 4;
    }
    ASSERT_EQ(Parts.size(), 6u) << Parsed;
    auto Utf8 = [&](const std::string &Raw) {
      if (Case.Charset == "utf-8")
        return Raw;
      std::string Out; // Latin-1 to UTF-8, as Python prints it
      for (unsigned char C : Raw) {
        if (C < 0x80) {
          Out.push_back(static_cast<char>(C));
        } else {
          Out.push_back(static_cast<char>(0xC0 | (C >> 6)));
          Out.push_back(static_cast<char>(0x80 | (C & 0x3F)));
        }
      }
      return Out;
    };
    EXPECT_EQ(Parts[0], Utf8(Case.ShownSubject.empty() ? Case.Subject : Case.ShownSubject));
    EXPECT_EQ(Parts[1],
              Utf8(Case.ShownName.empty() ? Case.FromName : Case.ShownName) + " <a@x.test>");
    EXPECT_EQ(Parts[2], Case.Charset);
    EXPECT_EQ(Parts[3], Case.Encoding);
    // No header was smuggled in through a line break.
    EXPECT_THAT(Parts[4], Not(HasSubstr("Bcc")));
    std::string Body;
    for (const std::string &Line : BodyLines(Case.Body))
      Body += Line + "\r\n";
    EXPECT_EQ(Parts[5], Body);
  }
}

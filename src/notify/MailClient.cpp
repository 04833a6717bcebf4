#include "notify/MailClient.h"

#include "notify/MailMessage.h"
#include "platform/AsciiText.h"
#include "settings/Util.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>

namespace {

// The mechanisms that an EHLO reply line offers for AUTH ("AUTH PLAIN
// LOGIN", or the old "AUTH=LOGIN"), upper case, each once; none for a line of
// another keyword.
void AddAuthMechanisms(const std::string &Line, std::vector<std::string> &Mechanisms) {
  const std::string Text = UpperCase(Line);
  if (Text.rfind("AUTH", 0) != 0 || Text.size() < 5 || (Text[4] != ' ' && Text[4] != '='))
    return;
  size_t At = 5;
  while (At < Text.size()) {
    size_t End = Text.find_first_of(" =", At);
    if (End == std::string::npos)
      End = Text.size();
    const std::string Name = Text.substr(At, End - At);
    if (!Name.empty() && std::find(Mechanisms.begin(), Mechanisms.end(), Name) == Mechanisms.end())
      Mechanisms.push_back(Name);
    At = End + 1;
  }
}

std::string LocalHostName() {
  char Name[256] = {};
  if (gethostname(Name, sizeof Name - 1) != 0 || Name[0] == '\0')
    return "localhost";
  return Name;
}

// Message with every line end as CR LF, lines that begin with a dot
// doubled, and the final line ended, followed by the lone dot.
std::string DataBlock(const std::string &Message) {
  std::string Out;
  Out.reserve(Message.size() + Message.size() / 40 + 8);
  bool LineStart = true;
  for (size_t I = 0; I < Message.size(); ++I) {
    const char C = Message[I];
    if (C == '\r' || C == '\n') {
      if (C == '\r' && I + 1 < Message.size() && Message[I + 1] == '\n')
        ++I;
      Out += "\r\n";
      LineStart = true;
      continue;
    }
    if (LineStart && C == '.')
      Out.push_back('.');
    Out.push_back(C);
    LineStart = false;
  }
  if (!LineStart)
    Out += "\r\n";
  Out += ".\r\n";
  return Out;
}

} // namespace

int TMailClient::ReadReply(std::string &Shown, std::vector<std::string> *Lines,
                           std::optional<std::chrono::milliseconds> Limit) {
  // A reply is "ddd-text" lines ended by one "ddd text" (or bare "ddd"). A
  // line of any other shape, text without a code among them, is none of a
  // reply's lines (RFC 5321), least of all its last.
  const auto IsLast = [](const std::string &Line) {
    if (!HasReplyCode(Line) || (Line.size() > 3 && Line[3] != ' ' && Line[3] != '-'))
      throw ETransportError(fmt::format("Unexpected reply from the server: {}", ShownReply(Line)));
    return Line.size() == 3 || Line[3] == ' ';
  };
  const std::vector<std::string> Reply =
      Limit ? FConnection.ReadReply(IsLast, *Limit) : FConnection.ReadReply(IsLast);
  // The whole reply is read: the next one starts where it should, unless
  // the server closes the session (421).
  FInStep = Reply.back().compare(0, 3, "421") != 0;
  Shown = ShownReply(Reply);
  // Every line of a reply carries the same code: one that does not is no
  // answer to rely on, whichever code its last line has.
  for (const std::string &Line : Reply)
    if (Line.compare(0, 3, Reply.front(), 0, 3) != 0)
      throw ETransportError("Inconsistent reply from the server: " + Shown);
  if (Lines)
    for (const std::string &Line : Reply)
      Lines->push_back(Line.size() > 4 ? Line.substr(4) : std::string());
  return std::stoi(Reply.back().substr(0, 3));
}

void TMailClient::WriteLine(const std::string &Line) {
  // Until the whole reply to it is read, the dialogue is out of step.
  FInStep = false;
  FConnection.WriteLine(Line);
}

std::string TMailClient::Command(const std::string &Line, std::initializer_list<int> Expected,
                                 bool NameCommand) {
  WriteLine(Line);
  std::string Shown;
  const int Code = ReadReply(Shown);
  if (std::find(Expected.begin(), Expected.end(), Code) == Expected.end())
    throw ETransportError(NameCommand ? Shown + " (" + EscapeControls(Line) + ")" : Shown);
  return Shown;
}

void TMailClient::Connect() {
  Close();
  FLoginOffered = false;
  FAuthMechanisms.clear();
  FStartTlsOffered = false;
  FAuthenticated = false;
  CheckSingleLine(FHeloName, "host name");
  FConnection.Open(FHost, FPort, FLimits);
  try {
    std::string Shown;
    if (ReadReply(Shown) != 220)
      throw ETransportError(Shown);
    const std::string Name = FHeloName.empty() ? LocalHostName() : FHeloName;
    WriteLine("EHLO " + Name);
    std::vector<std::string> Lines;
    const int Code = ReadReply(Shown, &Lines);
    if (Code == 250) {
      for (auto Line = Lines.begin() + 1; Line != Lines.end(); ++Line) {
        AddAuthMechanisms(*Line, FAuthMechanisms);
        FStartTlsOffered = FStartTlsOffered || Trim(UpperCase(*Line)) == "STARTTLS";
      }
      FLoginOffered = std::find(FAuthMechanisms.begin(), FAuthMechanisms.end(), "LOGIN") !=
                      FAuthMechanisms.end();
    } else if (Code >= 500) {
      Command("HELO " + Name, {250});
    } else {
      throw ETransportError(Shown);
    }
  } catch (...) {
    // A session that the server refused still ends with QUIT.
    EndSession();
    throw;
  }
}

void TMailClient::Authenticate() {
  CheckSingleLine(FUserName, "user name");
  CheckSingleLine(FPassword, "password");
  Command("AUTH LOGIN", {334});
  Command(Base64(FUserName), {334});
  Command(Base64(FPassword), {235});
  FAuthenticated = true;
}

void TMailClient::Send(const std::string &From, const std::vector<std::string> &Recipients,
                       const std::string &Message) {
  if (!Connected())
    throw ETransportError("Not connected");
  CheckSingleLine(From, "sender address");
  for (const std::string &Recipient : Recipients)
    CheckSingleLine(Recipient, "recipient address");
  if (FLoginAuthentication && FLoginOffered && !FAuthenticated)
    Authenticate();
  Command("MAIL FROM:<" + From + ">", {250});
  // With several recipients, the refusal says which one it refused.
  for (const std::string &Recipient : Recipients)
    Command("RCPT TO:<" + Recipient + ">", {250, 251}, true);
  Command("DATA", {354});
  FInStep = false;
  FConnection.Write(DataBlock(Message));
  std::string Shown;
  if (ReadReply(Shown) != 250)
    throw ETransportError(Shown);
}

void TMailClient::Close() {
  FConnection.Close();
  FInStep = false;
}

void TMailClient::Disconnect() {
  if (!Connected())
    return;
  // A dialogue out of step (a reply that did not come or did not end) has
  // no goodbye to wait for: an answer would be to an earlier command.
  if (!FInStep) {
    Close();
    return;
  }
  try {
    // The goodbye is worth a short wait only: whatever the server was to
    // take, it has taken or refused by now.
    WriteLine("QUIT");
    std::string Shown;
    if (ReadReply(Shown, nullptr, FQuitWait) != 221)
      throw ETransportError(Shown);
  } catch (...) {
    Close();
    throw;
  }
  Close();
}

void TMailClient::EndSession() noexcept {
  try {
    Disconnect();
  } catch (...) {
    // Closed all the same.
  }
}

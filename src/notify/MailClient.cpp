#include "notify/MailClient.h"

#include "notify/MailMessage.h"
#include "settings/Util.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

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

int TMailClient::ReadReply(std::string &Last, std::vector<std::string> *Lines,
                           std::optional<std::chrono::milliseconds> Limit) {
  // A reply is "ddd-text" lines ended by one "ddd text" (or bare "ddd").
  const auto IsLast = [](const std::string &Line) {
    if (Line.size() < 3 || !std::isdigit(static_cast<unsigned char>(Line[0])) ||
        !std::isdigit(static_cast<unsigned char>(Line[1])) ||
        !std::isdigit(static_cast<unsigned char>(Line[2])) ||
        (Line.size() > 3 && Line[3] != ' ' && Line[3] != '-'))
      throw ETransportError(fmt::format("Unexpected reply from the server: {}", ShownReply(Line)));
    return Line.size() == 3 || Line[3] == ' ';
  };
  const std::vector<std::string> Reply =
      Limit ? FConnection.ReadReply(IsLast, *Limit) : FConnection.ReadReply(IsLast);
  // Every line of a reply carries the same code: one that does not is no
  // answer to rely on, whichever code its last line has. The whole reply is
  // read first, so that the next one starts where it should.
  for (const std::string &Line : Reply)
    if (Line.compare(0, 3, Reply.front(), 0, 3) != 0)
      throw ETransportError(
          fmt::format("Inconsistent reply from the server: {}", ShownReply(Reply.front())));
  if (Lines)
    for (const std::string &Line : Reply)
      Lines->push_back(Line.size() > 4 ? Line.substr(4) : std::string());
  Last = ShownReply(Reply.back());
  return std::stoi(Reply.back().substr(0, 3));
}

std::string TMailClient::Command(const std::string &Line, std::initializer_list<int> Expected) {
  FConnection.WriteLine(Line);
  std::string Last;
  const int Code = ReadReply(Last);
  if (std::find(Expected.begin(), Expected.end(), Code) == Expected.end())
    throw ETransportError(Last);
  return Last;
}

void TMailClient::Connect() {
  FConnection.Close();
  FLoginOffered = false;
  FAuthMechanisms.clear();
  FStartTlsOffered = false;
  FAuthenticated = false;
  CheckSingleLine(FHeloName, "host name");
  FConnection.Open(FHost, FPort, FLimits);
  try {
    std::string Last;
    if (ReadReply(Last) != 220)
      throw ETransportError(Last);
    const std::string Name = FHeloName.empty() ? LocalHostName() : FHeloName;
    FConnection.WriteLine("EHLO " + Name);
    std::vector<std::string> Lines;
    const int Code = ReadReply(Last, &Lines);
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
      throw ETransportError(Last);
    }
  } catch (...) {
    FConnection.Close();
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
  for (const std::string &Recipient : Recipients)
    Command("RCPT TO:<" + Recipient + ">", {250, 251});
  Command("DATA", {354});
  FConnection.Write(DataBlock(Message));
  std::string Last;
  if (ReadReply(Last) != 250)
    throw ETransportError(Last);
}

void TMailClient::Disconnect() {
  if (!Connected())
    return;
  try {
    // The goodbye is worth a short wait only: whatever the server was to
    // take, it has taken or refused by now.
    FConnection.WriteLine("QUIT");
    std::string Last;
    if (ReadReply(Last, nullptr, FQuitWait) != 221)
      throw ETransportError(Last);
  } catch (...) {
    FConnection.Close();
    throw;
  }
  FConnection.Close();
}

/*
 * Starts the Python SMTP peer in its own folder with arguments built from the options, and reads
 * its port from a file it writes. Every query rereads events.log, so it sees what the peer has
 * recorded up to that call. Each line there holds a kind, then tab-separated base64 fields. Events
 * selects one kind and decodes the fields. Commands, Auths and Mails turn those rows into structs.
 */
#include "support/SmtpRecorder.h"

#include <stdexcept>

TSmtpRecorder::TSmtpRecorder(const TSmtpRecorderOptions &Options) {
  std::vector<std::string> Argv = {"/usr/bin/python3",
                                   (PeersDir() / "smtp_recorder.py").string(),
                                   "--dir",
                                   FFolder.Path().string(),
                                   "--auth",
                                   Options.AuthMechanisms,
                                   "--user",
                                   Options.User,
                                   "--password",
                                   Options.Password};
  // Each refused recipient gets its own --refuse pair.
  for (const std::string &Refused : Options.RefusedRecipients) {
    Argv.push_back("--refuse");
    Argv.push_back(Refused);
  }
  if (Options.RefuseEhlo)
    Argv.push_back("--no-ehlo");
  FProcess = TPeerProcess(Argv, FFolder / "peer.log");
  std::string Port = WaitForFile(FFolder / "port", FProcess);
  // An empty result counts as failure to start, and the exception carries the peer's own log.
  if (Port.empty())
    throw std::runtime_error("SMTP recorder did not start: " + ReadWholeFile(FFolder / "peer.log"));
  FPort = std::stoi(Port);
}

std::vector<std::vector<std::string>> TSmtpRecorder::Events(const std::string &Kind) const {
  std::vector<std::vector<std::string>> Result;
  for (const std::string &Line : SplitLines(ReadWholeFile(FFolder / "events.log"))) {
    std::vector<std::string> Fields = SplitFields(Line, '\t');
    if (Fields.empty() || Fields[0] != Kind)
      continue;
    // The kind is dropped and every remaining field is base64-decoded. A line "CMD<tab>x<tab>y"
    // yields {decode(x), decode(y)}.
    Fields.erase(Fields.begin());
    for (std::string &Field : Fields)
      Field = DecodeBase64(Field);
    Result.push_back(std::move(Fields));
  }
  return Result;
}

std::vector<TSmtpRecorder::TCommand> TSmtpRecorder::Commands() const {
  std::vector<TCommand> Result;
  for (auto &Fields : Events("CMD"))
    Result.push_back({Fields.at(0), Fields.size() > 1 ? Fields[1] : ""});
  return Result;
}

std::vector<std::string> TSmtpRecorder::Verbs() const {
  std::vector<std::string> Result;
  for (const TCommand &Command : Commands())
    Result.push_back(Command.Verb);
  return Result;
}

std::vector<TSmtpRecorder::TAuth> TSmtpRecorder::Auths() const {
  std::vector<TAuth> Result;
  for (auto &Fields : Events("AUTH"))
    Result.push_back({Fields.at(0), Fields.at(1), Fields.at(2), Fields.at(3) == "1"});
  return Result;
}

std::vector<TSmtpRecorder::TMail> TSmtpRecorder::Mails() const {
  std::vector<TMail> Result;
  const auto Headers = Events("HEAD");
  for (auto &Fields : Events("MAIL")) {
    TMail Mail;
    Mail.Data = Fields.at(0);
    Mail.MailFrom = Fields.at(1);
    Mail.RcptTos.assign(Fields.begin() + 2, Fields.end());
    // HEAD event n belongs to MAIL event n, by order in the log. at throws std::out_of_range when
    // fewer HEAD events were recorded.
    const std::vector<std::string> &Header = Headers.at(Result.size());
    Mail.Defects = std::stoi(Header.at(0));
    Mail.Subject = Header.at(1);
    Mail.From = Header.at(2);
    // Fields after the first three are the To addresses, if there are any.
    if (Header.size() > 3)
      Mail.To.assign(Header.begin() + 3, Header.end());
    Result.push_back(std::move(Mail));
  }
  return Result;
}

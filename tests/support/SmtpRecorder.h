// The SMTP recorder peer (tests/peers/smtp_recorder.py): a real aiosmtpd
// server on loopback that records the commands, the AUTH credentials and the
// messages it accepts.
#pragma once

#include "support/PeerProcess.h"

#include <string>
#include <vector>

struct TSmtpRecorderOptions {
  // Mechanisms offered after EHLO ("LOGIN PLAIN", "PLAIN"); empty offers no
  // AUTH at all.
  std::string AuthMechanisms = "LOGIN PLAIN";
  std::string User = "alice";
  std::string Password = "secret";
  // Recipients answered with 550.
  std::vector<std::string> RefusedRecipients;
  // Answer EHLO with 502, so that only HELO works.
  bool RefuseEhlo = false;
};

class TSmtpRecorder {
public:
  struct TCommand {
    std::string Verb; // upper case, as aiosmtpd dispatches it
    std::string Argument;
  };
  struct TAuth {
    std::string Mechanism, Login, Password;
    bool Accepted = false;
  };
  struct TMail {
    std::string Data; // the bytes after DATA, dot-stuffing undone
    std::string MailFrom;
    std::vector<std::string> RcptTos;
    // The header as Python's email package decodes it: the defects it
    // found, the subject, and the addresses as "display-name <address>".
    int Defects = 0;
    std::string Subject;
    std::string From;
    std::vector<std::string> To;
  };

  explicit TSmtpRecorder(const TSmtpRecorderOptions &Options = {});

  int Port() const { return FPort; }
  std::vector<TCommand> Commands() const;
  std::vector<std::string> Verbs() const; // just the verbs of Commands()
  std::vector<TAuth> Auths() const;
  std::vector<TMail> Mails() const;

private:
  std::vector<std::vector<std::string>> Events(const std::string &Kind) const;

  TPeerFolder FFolder{"brv-smtp"};
  TPeerProcess FProcess;
  int FPort = 0;
};

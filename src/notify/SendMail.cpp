// The mail action of the check: one SMTP mail to the recipients of
// Mail_ToAddr, after a POP3 login when the mail server wants one.
#include "notify/ActionLog.h"
#include "notify/CommaText.h"
#include "notify/ServiceNotify.h"
#include "settings/RegUnit.h"
#include "settings/Util.h"

#include <ctime>
#include <exception>

namespace {

// Why a mail goes out without the login that Mail_Authenticate asks for:
// the server's EHLO reply offered no AUTH LOGIN. A refusal of the sender or
// the recipients that follows then makes sense.
std::string NoLoginWarning(const TMailClient &Client) {
  std::string Offered;
  for (const std::string &Mechanism : Client.AuthMechanisms()) {
    if (!Offered.empty())
      Offered += ' ';
    Offered += ShownReply(Mechanism);
  }
  if (Offered.empty())
    Offered = "none";
  if (Client.StartTlsOffered())
    Offered += "; STARTTLS, which this program does not use";
  return "The mail server offers no AUTH LOGIN (offered: " + Offered +
         "): the mail goes out without a login.";
}

} // namespace

void TBRVNotify::POP3Login() {
  try {
    IdPOP31.SetHost(POP3_Server.Get());
    IdPOP31.SetPort(POP3_PortNum);
    IdPOP31.SetUserName(POP3_UserID.Get());
    IdPOP31.SetPassword(POP3_Password.Get());
    IdPOP31.Connect();
    IdPOP31.Disconnect();
  } catch (const std::exception &Error) {
    throw ETransportError(std::string("POP3 connection/authentication failed:  ") + Error.what());
  }
}

bool TBRVNotify::SendMail(const std::string &Body, const std::string &Subject,
                          std::string &ErrText) {
  ErrText = "Unknown mail error.";
  // A connection that an earlier failed attempt left open goes first.
  IdSMTP1.EndSession();

  const bool Sent = RunLoggingFailure("Mail exception:  ", [&] {
    if (POP3_Authenticate)
      POP3Login();

    ErrText = "Error setting mail host.";
    IdSMTP1.SetHost(Mail_Server.Get());
    ErrText = "Error setting mail port.";
    IdSMTP1.SetPort(Mail_PortNum);
    ErrText = "Error setting mail from name.";
    IdMessage1.From.Name = Mail_FromName.Get();
    ErrText = "Error setting mail from address.";
    IdMessage1.From.Address = Mail_FromAddr.Get();

    ErrText = "Error setting mail to address.";
    IdMessage1.Recipients.clear();
    for (const std::string &Item : ReadCommaText(Mail_ToAddr.Get()))
      if (!Trim(Item).empty())
        IdMessage1.Recipients.push_back(ParseMailAddress(Item));

    ErrText = "Error setting mail subject.";
    IdMessage1.Subject = Subject;
    ErrText = "Error setting mail user id.";
    IdSMTP1.SetLoginAuthentication(Mail_Authenticate);
    IdSMTP1.SetUserName(Mail_UserID.Get());
    IdSMTP1.SetPassword(Mail_Password.Get());
    ErrText = "Error setting mail type.";
    IdMessage1.Html = DoHTMLMail;
    ErrText = "Error setting mail body.";
    IdMessage1.Body = Body;

    ErrText = "Error connecting to mail server.";
    IdSMTP1.Connect();
    if (Mail_Authenticate && !IdSMTP1.LoginOffered())
      LogIt(NoLoginWarning(IdSMTP1), EVENTLOG_WARNING_TYPE);

    ErrText = "Error sending mail (SendMail failed).";
    std::vector<std::string> Envelope;
    for (const TMailAddress &Recipient : IdMessage1.Recipients)
      Envelope.push_back(Recipient.Address);
    IdSMTP1.Send(IdMessage1.From.Address, Envelope,
                 BuildMailMessage(IdMessage1, std::time(nullptr)));

    ErrText = "Error disconnecting from mail server.";
    try {
      IdSMTP1.Disconnect();
    } catch (const ETransportError &Error) {
      // The server accepted the mail with its reply to the end of the data:
      // the mail is sent, and a goodbye that fails after that undoes
      // nothing.
      LogIt(std::string("Mail sent, but disconnecting from mail server failed:  \"") +
                Error.what() + "\".",
            EVENTLOG_WARNING_TYPE);
    }
    ErrText.clear();
  });
  // A session that a refusal ended still says goodbye; its failure's reason
  // is the one logged.
  if (!Sent)
    IdSMTP1.EndSession();
  return Sent;
}

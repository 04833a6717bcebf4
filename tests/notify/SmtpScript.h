// A scripted SMTP server for what the real one (the SMTP recorder) does not
// do: refuse AUTH as a server that wants STARTTLS first, refuse the sender
// with a reply of several lines or one recipient of several, answer the end
// of the data with a reply whose lines disagree, or fail the goodbye.
#pragma once

#include "support/ScriptedPeer.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The verbs that a scripted server received, in order.
class TSmtpVerbs {
public:
  void Add(const std::string &Verb) {
    std::lock_guard Guard(FLock);
    FVerbs.push_back(Verb);
  }
  std::vector<std::string> Get() const {
    std::lock_guard Guard(FLock);
    return FVerbs;
  }

private:
  mutable std::mutex FLock;
  std::vector<std::string> FVerbs;
};

struct TSmtpScript {
  // The extension lines of the EHLO reply, after the greeting line.
  std::vector<std::string> Extensions = {"AUTH LOGIN PLAIN"};
  // The reply to AUTH (a refusal: the script takes no credentials).
  std::string AuthReply = "535 5.7.8 Authentication credentials invalid";
  // The replies to MAIL and to each RCPT in turn (the last one for any
  // further RCPT), line ends and all.
  std::string MailReply = "250 2.1.0 Ok\r\n";
  std::vector<std::string> RcptReplies = {"250 2.1.5 Ok\r\n"};
  // The reply to the end of the data, line ends and all.
  std::string DataEndReply = "250 2.0.0 Ok: queued\r\n";
  enum class TQuit {
    Bye,    // "221"
    Wrong,  // "250", a code that QUIT never gets
    Close,  // the connection closed without a word
    Silent, // no answer, the connection kept open
  } Quit = TQuit::Bye;
};

// The script of a server that greets, answers EHLO with Script.Extensions,
// and answers AUTH, MAIL, RCPT, the end of the data and QUIT as Script
// says. Verbs, when given, gets every verb received.
inline TScriptedPeer::TScript SmtpScript(TSmtpScript Script,
                                         std::shared_ptr<TSmtpVerbs> Verbs = nullptr) {
  return [Script, Verbs](TScriptedPeer::TConnection &Client) {
    if (!Client.Send("220 scripted.test ESMTP\r\n"))
      return;
    size_t Rcpts = 0;
    while (const std::optional<std::string> Line = Client.ReadLine()) {
      const std::string Verb = Line->substr(0, Line->find(' '));
      if (Verbs)
        Verbs->Add(Verb);
      if (Verb == "EHLO") {
        std::string Reply = "250";
        Reply += Script.Extensions.empty() ? " " : "-";
        Reply += "scripted.test\r\n";
        for (size_t I = 0; I < Script.Extensions.size(); ++I)
          Reply +=
              (I + 1 < Script.Extensions.size() ? "250-" : "250 ") + Script.Extensions[I] + "\r\n";
        Client.Send(Reply);
      } else if (Verb == "AUTH") {
        Client.Send(Script.AuthReply + "\r\n");
      } else if (Verb == "MAIL") {
        Client.Send(Script.MailReply);
      } else if (Verb == "RCPT") {
        Client.Send(Script.RcptReplies[std::min(Rcpts++, Script.RcptReplies.size() - 1)]);
      } else if (Verb == "DATA") {
        Client.Send("354 End data with <CR><LF>.<CR><LF>\r\n");
        std::optional<std::string> Data;
        while ((Data = Client.ReadLine()) && *Data != ".") {
        }
        if (!Data)
          return;
        Client.Send(Script.DataEndReply);
      } else if (Verb == "QUIT") {
        if (Script.Quit == TSmtpScript::TQuit::Bye)
          Client.Send("221 2.0.0 Bye\r\n");
        else if (Script.Quit == TSmtpScript::TQuit::Wrong)
          Client.Send("250 2.0.0 Ok\r\n");
        else if (Script.Quit == TSmtpScript::TQuit::Close)
          return;
        Client.WaitForClose();
        return;
      } else {
        Client.Send("502 5.5.2 Error: command not recognized\r\n");
      }
    }
  };
}

// The part of a scripted FTP server that every such server shares: it takes
// a client's login and set-up as a real server would.
#pragma once

#include "support/ScriptedPeer.h"

#include <string>
#include <utility>

// The verb of an FTP command line: its text up to the first space.
inline std::string FtpVerb(const std::string &Line) {
  return Line.substr(0, Line.find(' '));
}

// Answers Verb, a command of the client's login or set-up (USER, PASS, PWD,
// CWD, TYPE, PORT), as a server that takes it. False for any other verb:
// the caller's script answers that one.
inline bool AnswerFtpSetup(TScriptedPeer::TConnection &Connection, const std::string &Verb) {
  static const std::pair<const char *, const char *> Answers[] = {
      {"USER", "331 password\r\n"}, {"PASS", "230 in\r\n"},   {"PWD", "257 \"/\"\r\n"},
      {"CWD", "250 there\r\n"},     {"TYPE", "200 fine\r\n"}, {"PORT", "200 fine\r\n"},
  };
  for (const auto &[Command, Answer] : Answers)
    if (Verb == Command) {
      Connection.Send(Answer);
      return true;
    }
  return false;
}

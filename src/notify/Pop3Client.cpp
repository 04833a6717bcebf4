/*
 * Each exchange is one line through Expect, which sends a command and raises unless the reply
 * starts with "+OK". Connect checks the user name and password with CheckSingleLine before
 * opening, then takes the greeting, USER and PASS; any failure closes the connection.
 */
#include "notify/Pop3Client.h"

void TPop3Client::Expect(const std::string &Line) {
  if (!Line.empty())
    FConnection.WriteLine(Line);
  // Every reply this client asks for is one line.
  const std::string Reply = FConnection.ReadReply([](const std::string &) { return true; })[0];
  // rfind from position 0 matches only at the start, so "-ERR bad login" raises with that line
  // shown.
  if (Reply.rfind("+OK", 0) != 0)
    throw ETransportError(Reply.empty() ? "Empty reply from the server" : ShownReply(Reply));
}

void TPop3Client::Connect() {
  FConnection.Close();
  CheckSingleLine(FUserName, "user name");
  CheckSingleLine(FPassword, "password");
  FConnection.Open(FHost, FPort, FLimits);
  try {
    Expect("");
    Expect("USER " + FUserName);
    Expect("PASS " + FPassword);
  } catch (...) {
    FConnection.Close();
    throw;
  }
}

void TPop3Client::Disconnect() {
  if (!Connected())
    return;
  try {
    Expect("QUIT");
  } catch (...) {
    FConnection.Close();
    throw;
  }
  FConnection.Close();
}

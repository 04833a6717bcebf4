// The notify part of the service module: the notification actions of the
// check with the mail, POP3 and FTP clients they use. The HTTP action shares
// the lookup part's HTTP client, which the part is given. The service module
// (service/ServiceForm.h) is built on it; the check reaches it through
// BRVNotify. The operations live in SendMail.cpp, FTPUpload.cpp,
// FrontPage.cpp, HTTPSend.cpp and RunCommand.cpp.
#pragma once

#include "notify/FtpClient.h"
#include "notify/MailClient.h"
#include "notify/MailMessage.h"
#include "notify/Pop3Client.h"
#include "sources/HttpClient.h"

#include <cstdint>
#include <string>

class TBRVNotify {
public:
  explicit TBRVNotify(THttpClient &Http) : IdHTTP1(Http) {}
  TBRVNotify(const TBRVNotify &) = delete;
  TBRVNotify &operator=(const TBRVNotify &) = delete;

  // Notification actions of the check. Each sets ErrText before every step
  // that can fail and returns True with ErrText empty on success, False with
  // ErrText naming the failure.
  bool SendMail(const std::string &Body, const std::string &Subject, std::string &ErrText);
  // The POP3 login that SendMail makes first when POP3_Authenticate is on:
  // USER, PASS, QUIT. Raises ETransportError "POP3 connection/authentication
  // failed:  <reason>" on any failure.
  void POP3Login();
  bool FTPUpload(const std::string &Content, std::string &ErrText);
  // Publishes Text at the web-folder address (FrontPage.cpp). ErrText is
  // empty on a failure when the upload logged its own failure line.
  bool SendByFrontPage(const std::string &Text, std::string &ErrText);
  bool HTTPSend(const std::string &Params, std::string &ErrText);
  // Starts CommandLine (split by the Windows rules, no shell) and waits up to
  // WaitTime milliseconds for it (0: no wait). Raises ERangeError for an exit
  // status that does not fit ExitCode (a process ended by a signal).
  bool RunCommand(const std::string &CommandLine, uint32_t WaitTime, std::string &ErrText,
                  int32_t &ExitCode);

  // The network components; their settings are the module's from the start.
  THttpClient &IdHTTP1;    // the lookup part's client: HTTP notification
  TMailClient IdSMTP1;     // mail notification
  TMailMessage IdMessage1; // the mail of the mail notification
  TFtpClient IdFTP1;       // FTP notification
  TPop3Client IdPOP31;     // POP3 login before mail
};

// The notify part of the process-wide service module; null while there is
// none. Set and cleared with the service module.
extern TBRVNotify *BRVNotify;

// BRVNotify for an action; raises std::logic_error when there is no service
// module (a check's caller without one is at fault).
TBRVNotify &Notify();

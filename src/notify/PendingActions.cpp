// Stand-ins for the network notification actions until their clients are
// wired in: an enabled action fails with a text that says so, so that the
// check logs the failure and notifies again at the next check instead of
// treating the notification as sent.
#include "notify/FrontPage.h"
#include "service/ServiceForm.h"

bool TBRVService::SendMail(const std::string &, const std::string &, std::string &ErrText) {
  ErrText = "Mail notification is not available in this build.";
  return false;
}

bool TBRVService::FTPUpload(const std::string &, std::string &ErrText) {
  ErrText = "FTP notification is not available in this build.";
  return false;
}

bool TBRVService::HTTPSend(const std::string &, std::string &ErrText) {
  ErrText = "HTTP notification is not available in this build.";
  return false;
}

bool SendByFrontPage(const std::string &, std::string &ErrText) {
  ErrText = "Web-folder notification is not available in this build.";
  return false;
}

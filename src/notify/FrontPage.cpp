#include "notify/FrontPage.h"

#include "notify/ActionLog.h"
#include "notify/ServiceNotify.h"
#include "notify/WebDavClient.h"
#include "notify/WriteTempFile.h"
#include "platform/AsciiText.h"
#include "settings/RegUnit.h"

#include <unistd.h>

#include <string_view>

std::string FrontPageTarget(const std::string &URL) {
  if (StartsWithText(URL, "http://") || StartsWithText(URL, "https://"))
    return URL;
  return "http://" + URL;
}

bool FrontPageUpload(const std::string &LocalFile, const std::string &URL, const std::string &User,
                     const std::string &Password) {
  return RunLoggingFailure("FrontPage upload failed.  Error ", [&] {
    // A WebDAV PUT creates the resource or overwrites it, then holds the
    // file's bytes. The credentials go to the server as they are.
    TWebDavClient Client;
    Client.Put(FrontPageTarget(URL), User, Password, LocalFile);
  });
}

bool TBRVNotify::SendByFrontPage(const std::string &Text, std::string &ErrText) {
  std::string TempName;
  if (!WriteTempFile(Text, TempName, ErrText))
    return false;
  const bool Result = FrontPageUpload(TempName, FP_WebFileName.Get(), FP_User.Get(), FP_Pwd.Get());
  ::unlink(TempName.c_str());
  return Result;
}

// The FTP action of the check: the page, through a temporary file, stored as
// one file on the FTP server.
#include "notify/ActionLog.h"
#include "notify/ServiceNotify.h"
#include "notify/WriteTempFile.h"
#include "settings/RegUnit.h"
#include "settings/Util.h"

#include <unistd.h>

bool TBRVNotify::FTPUpload(const std::string &Content, std::string &ErrText) {
  std::string TempName;
  if (!WriteTempFile(Content, TempName, ErrText))
    return false;

  const bool Result = RunLoggingFailure("FTP exception:  ", [&] {
    ErrText = "Error setting FTP host.";
    IdFTP1.SetHost(FTP_Server.Get());
    ErrText = "Error setting FTP port.";
    IdFTP1.SetPort(FTP_PortNum);
    ErrText = "Error setting FTP user name.";
    IdFTP1.SetUserName(FTP_UserName.Get());
    ErrText = "Error setting FTP password.";
    IdFTP1.SetPassword(FTP_Pwd.Get());
    ErrText = "Error setting FTP passive parameter.";
    IdFTP1.SetPassive(DoPassiveFTP);

    ErrText = "Error connecting to FTP server.";
    IdFTP1.Connect();
    // The folder goes to the server as it is, blanks included; a blank one
    // means the folder that the login gives.
    const std::string Folder = FTP_DestDirName.Get();
    if (!Trim(Folder).empty()) {
      ErrText = "Error changing to FTP subdirectory.";
      IdFTP1.ChangeDir(Folder);
    }
    ErrText = "Error with FTP upload command.";
    IdFTP1.Put(TempName, FTP_DestFileName.Get());
    ErrText = "Error disconnecting from the FTP server.";
    IdFTP1.Disconnect();
    ErrText.clear();
  });

  // Whatever happened: no connection stays open, no temporary file stays.
  try {
    IdFTP1.Disconnect();
  } catch (...) {
  }
  ::unlink(TempName.c_str());
  return Result;
}

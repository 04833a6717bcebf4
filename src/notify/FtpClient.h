// TFtpClient: the FTP client of the FTP notification, on libcurl's FTP.
// Each step is a call of its own so that a caller can tell which one
// failed:
//   Connect     greeting, USER, PASS (libcurl also asks PWD)
//   ChangeDir   CWD with the folder exactly as given (on a connection used
//               before, libcurl first returns to the login folder with a
//               CWD to the folder that PWD named)
//   Put         TYPE I, PASV (passive) or PORT (active), STOR: the local
//               file's bytes replace a remote file of that name
//   Disconnect  QUIT, waiting a few seconds at most for the answer
// The steps run as separate libcurl transfers on the one connection that
// libcurl keeps open between them. Should the server have dropped that
// connection, libcurl logs in again and repeats the CWD before the STOR,
// so the file never lands in another folder. Each step ends within the
// limits, and at once when a stop is asked for (none starts then).
// Failures raise ETransportError; when the server refused a command, its
// message is the server's reply line (ShownReply). A reply is a first line,
// any lines of any text, and a last line "ddd text" (RFC 959); one whose
// last line carries another code than its first is a failure, named by both
// lines, whatever libcurl made of it.
#pragma once

#include "notify/LineConnection.h"
#include "sources/TransferRun.h"

#include <chrono>
#include <string>

class TFtpClient {
public:
  TFtpClient() = default;
  TFtpClient(TFtpClient &&) noexcept = default;
  TFtpClient &operator=(TFtpClient &&) noexcept = default;
  ~TFtpClient();

  void SetHost(std::string Value) { FHost = std::move(Value); }
  void SetPort(int Value) { FPort = Value; }
  void SetUserName(std::string Value) { FUserName = std::move(Value); }
  void SetPassword(std::string Value) { FPassword = std::move(Value); }
  // Passive: the client opens the data connection after PASV; active: the
  // server connects back to the address sent with PORT.
  void SetPassive(bool Value) { FPassive = Value; }
  void SetLimits(const TTransferLimits &Value) { FLimits = Value; }
  // How long the end of a session waits for the answer to QUIT.
  void SetQuitWait(std::chrono::seconds Value) { FQuitWait = Value; }

  // Connects and logs in. A connection still open is dropped first.
  void Connect();
  bool Connected() const { return static_cast<bool>(FEasy); }
  // CWD Folder, blanks and all.
  void ChangeDir(const std::string &Folder);
  // Stores the bytes of LocalFile as RemoteName in the current folder,
  // replacing a file of that name.
  void Put(const std::string &LocalFile, const std::string &RemoteName);
  // Sends QUIT and closes the connection; nothing when not connected.
  void Disconnect();

private:
  // Runs the transfer prepared on the handle; raises on failure.
  void Perform(const TTransferHooks &Hooks = {});
  // Drops the connection that libcurl keeps, with QUIT and a short wait.
  void EndSession() noexcept;
  static std::string FolderPath(const std::string &Folder);
  void PrepareHandle(const std::string &Path);

  std::string FHost;
  int FPort = 21;
  std::string FUserName;
  std::string FPassword;
  bool FPassive = true;
  TTransferLimits FLimits;
  std::chrono::seconds FQuitWait{5};

  // The reply lines of one transfer as libcurl reads them.
  struct TReplyLines {
    std::string Last;  // the last line of the last reply
    std::string First; // the first line of the reply being read
    bool InReply = false;
    size_t Between = 0; // lines read between First and the last line
    // The first and the last line of the first reply whose codes disagree,
    // as an error message shows them.
    std::string Inconsistent;
    void Add(std::string_view Line);
  };

  TCurlEasy FEasy;
  TReplyLines FReplies;
  std::string FFolderPath = "/"; // URL path of the folder set by ChangeDir
};

#include "support/DovecotPop3.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

TDovecotPop3::TDovecotPop3(const std::string &User, const std::string &Password) {
  const fs::path &Dir = FFolder.Path();
  // Run as root, dovecot drops to its own accounts and the mail user is
  // nobody; otherwise everything runs as the calling user.
  std::string LoginUser, InternalUser;
  uid_t MailUid = getuid();
  gid_t MailGid = getgid();
  if (getuid() == 0) {
    LoginUser = "dovenull";
    InternalUser = "dovecot";
    if (const passwd *Nobody = getpwnam("nobody")) {
      MailUid = Nobody->pw_uid;
      MailGid = Nobody->pw_gid;
    }
  } else {
    const passwd *Me = getpwuid(getuid());
    LoginUser = InternalUser = Me ? Me->pw_name : "nobody";
  }
  fs::create_directories(Dir / "home");
  chmod(Dir.c_str(), 0755); // the mail user walks through to its home
  if (chown((Dir / "home").c_str(), MailUid, MailGid) != 0 && getuid() == 0)
    throw std::runtime_error("cannot hand the mail folder to the mail user");
  WriteWholeFile(Dir / "passwd", User + ":{PLAIN}" + Password + "\n");
  chmod((Dir / "passwd").c_str(), 0644);

  const std::string Template = ReadWholeFile(PeersDir() / "dovecot-pop3.conf.in");
  // A port picked here can be taken by someone else before dovecot binds it:
  // then dovecot ends at once and another port is tried.
  for (int Attempt = 0; Attempt < 3 && FPort == 0; ++Attempt) {
    int Port = FreeLoopbackPort();
    WriteWholeFile(Dir / "dovecot.conf",
                   FillTemplate(Template, {{"DIR", Dir.string()},
                                           {"PORT", std::to_string(Port)},
                                           {"LOGIN_USER", LoginUser},
                                           {"INTERNAL_USER", InternalUser},
                                           {"MAIL_UID", std::to_string(MailUid)},
                                           {"MAIL_GID", std::to_string(MailGid)}}));
    FProcess = TPeerProcess({"/usr/sbin/dovecot", "-F", "-c", (Dir / "dovecot.conf").string()},
                            Dir / "peer.log");
    if (WaitForPort(Port, FProcess))
      FPort = Port;
    else
      FProcess.Stop();
  }
  if (FPort == 0)
    throw std::runtime_error("dovecot did not start: " + ReadWholeFile(Dir / "peer.log") + Log());
}

std::string TDovecotPop3::Log() const {
  return ReadWholeFile(FFolder / "dovecot.log");
}

bool TDovecotPop3::WaitForLog(const std::string &Text) const {
  return WaitUntil([&] { return Log().find(Text) != std::string::npos; });
}

/*
 * Sets up nginx and apache2 WebDAV servers for tests. Each constructor creates its folders and
 * writes a password file with openssl's help. StartOnFreePort then fills the config template with
 * DIR, PORT and any extra values and starts the server, trying up to three ports. FPort is set
 * through the out parameter only on success; after three failures the constructor throws with the
 * server's logs.
 */
#include "support/WebDavPeers.h"

#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// Starts Argv with a configuration made from Template for a free port;
// tries another port when the server ends at once (its port was taken).
TPeerProcess StartOnFreePort(const fs::path &Dir, const std::string &Template,
                             std::vector<std::pair<std::string, std::string>> Values,
                             const std::vector<std::string> &Argv, const fs::path &ConfFile,
                             int &Port) {
  // Values is a copy, so DIR is added once here without touching the caller's list; PORT goes on a
  // fresh copy for each attempt.
  Values.emplace_back("DIR", Dir.string());
  for (int Attempt = 0; Attempt < 3; ++Attempt) {
    int Candidate = FreeLoopbackPort();
    auto All = Values;
    All.emplace_back("PORT", std::to_string(Candidate));
    WriteWholeFile(ConfFile, FillTemplate(Template, All));
    // A process that fails the port wait goes out of scope at the end of the iteration, and the
    // next attempt picks a new port.
    TPeerProcess Process(Argv, Dir / "peer.log");
    if (WaitForPort(Candidate, Process)) {
      Port = Candidate;
      return Process;
    }
  }
  // Reached after three failures; the message joins both logs from the last attempt.
  throw std::runtime_error(Argv[0] + " did not start: " + ReadWholeFile(Dir / "peer.log") +
                           ReadWholeFile(Dir / "error.log"));
}

std::string TrimLine(std::string Text) {
  // Drops trailing line ends, so "abc\r\n" gives "abc" and the hash fits on its htpasswd line.
  while (!Text.empty() && (Text.back() == '\n' || Text.back() == '\r'))
    Text.pop_back();
  return Text;
}

} // namespace

TNginxDav::TNginxDav(const std::string &User, const std::string &Password) {
  const fs::path &Dir = FFolder.Path();
  fs::create_directories(Dir / "www");
  fs::create_directories(Dir / "tmp");
  std::string Hash = TrimLine(
      RunAndCapture({"/usr/bin/openssl", "passwd", "-apr1", Password}, Dir / "openssl.out"));
  WriteWholeFile(Dir / "htpasswd", User + ":" + Hash + "\n");
  FProcess =
      StartOnFreePort(Dir, ReadWholeFile(PeersDir() / "nginx-dav.conf.in"), {},
                      {"/usr/sbin/nginx", "-p", Dir.string(), "-c", (Dir / "nginx.conf").string()},
                      Dir / "nginx.conf", FPort);
}

std::string TNginxDav::Url(const std::string &Path) const {
  return "http://127.0.0.1:" + std::to_string(FPort) + Path;
}

TApacheDav::TApacheDav(const std::string &User, const std::string &Password) {
  const fs::path &Dir = FFolder.Path();
  fs::create_directories(Dir / "www");
  // htdigest's format: user:realm:md5(user:realm:password).
  const std::string Triple = User + ":" + Realm + ":" + Password;
  // Written without a newline so the digest covers exactly user:realm:password.
  WriteWholeFile(Dir / "digest.in", Triple);
  std::string Md5 =
      RunAndCapture({"/usr/bin/openssl", "dgst", "-md5", "-r", (Dir / "digest.in").string()},
                    Dir / "openssl.out");
  // openssl dgst -r prints the hex digest followed by the file name; the first 32 characters are
  // the MD5 in hex.
  WriteWholeFile(Dir / "digest", User + ":" + Realm + ":" + Md5.substr(0, 32) + "\n");
  // MODULES and REALM fill further placeholders in the Apache template; -X keeps apache2 as a
  // single process in the foreground.
  FProcess = StartOnFreePort(Dir, ReadWholeFile(PeersDir() / "apache-dav.conf.in"),
                             {{"MODULES", "/usr/lib/apache2/modules"}, {"REALM", Realm}},
                             {"/usr/sbin/apache2", "-X", "-f", (Dir / "httpd.conf").string()},
                             Dir / "httpd.conf", FPort);
}

std::string TApacheDav::Url(const std::string &Path) const {
  return "http://127.0.0.1:" + std::to_string(FPort) + Path;
}

// Real WebDAV servers for the tests, each in a temporary folder of its own
// on a free loopback port, files stored under Root():
// - TNginxDav: nginx-full from tests/peers/nginx-dav.conf.in, PUT behind
//   basic authentication (password file made with openssl passwd); every
//   path under /gone/ answers 404.
// - TApacheDav: apache2 -X with mod_dav from tests/peers/apache-dav.conf.in,
//   digest authentication; PUT into a missing folder answers 409.
#pragma once

#include "support/PeerProcess.h"

#include <filesystem>
#include <string>

class TNginxDav {
public:
  explicit TNginxDav(const std::string &User = "alice", const std::string &Password = "secret");

  int Port() const { return FPort; }
  std::filesystem::path Root() const { return FFolder / "www"; }
  std::string Url(const std::string &Path) const;
  std::string AccessLog() const { return ReadWholeFile(FFolder / "access.log"); }

private:
  TPeerFolder FFolder{"brv-nginx"};
  TPeerProcess FProcess;
  int FPort = 0;
};

class TApacheDav {
public:
  static constexpr const char *Realm = "Brisvane test";

  explicit TApacheDav(const std::string &User = "alice", const std::string &Password = "secret");

  int Port() const { return FPort; }
  std::filesystem::path Root() const { return FFolder / "www"; }
  std::string Url(const std::string &Path) const;

private:
  TPeerFolder FFolder{"brv-apache"};
  TPeerProcess FProcess;
  int FPort = 0;
};

/*
 * Tests the WebDAV upload client against two local WebDAV peers, TNginxDav and TApacheDav, each
 * serving files under its own root folder. A first Put of a path creates the file and answers 201,
 * and a second Put of the same path overwrites it and answers 204. Refusals surface as errors
 * whose text is the status line, and the tests check that refused uploads leave no file. An
 * unreachable port and a missing local file each give their own error. Each test gets a fresh
 * fixture, so Client, Scratch and the file counter start anew.
 */
#include "notify/WebDavClient.h"
#include "ErrorOf.h"
#include "support/WebDavPeers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::HasSubstr;

namespace {

class WebDavClientTest : public ::testing::Test {
protected:
  // The counter is bumped before use, so the files are named upload1, upload2 and so on; each call
  // gets a new file even when two contents are equal.
  std::string LocalFile(const std::string &Content) {
    const auto File = Scratch / ("upload" + std::to_string(++FCount));
    WriteWholeFile(File, Content);
    return File.string();
  }

  TPeerFolder Scratch{"brv-dav-local"};
  TWebDavClient Client;
  int FCount = 0;
};

} // namespace

TEST_F(WebDavClientTest, BasicAuthenticationCreatesThenOverwrites) {
  TNginxDav Peer;
  Client.Put(Peer.Url("/myaddress.htm"), "alice", "secret", LocalFile("first, longer page\r\n"));
  EXPECT_EQ(Client.ResponseCode(), 201);
  EXPECT_EQ(ReadWholeFile(Peer.Root() / "myaddress.htm"), "first, longer page\r\n");
  Client.Put(Peer.Url("/myaddress.htm"), "alice", "secret", LocalFile("second\r\n"));
  EXPECT_EQ(Client.ResponseCode(), 204);
  EXPECT_EQ(ReadWholeFile(Peer.Root() / "myaddress.htm"), "second\r\n");
}

TEST_F(WebDavClientTest, DigestAuthenticationCreatesThenOverwrites) {
  TApacheDav Peer;
  std::string Bytes;
  // All 256 byte values, NUL and high bytes included, so reading the root file back shows the body
  // went up byte for byte.
  for (int C = 0; C < 256; ++C)
    Bytes.push_back(static_cast<char>(C));
  Client.Put(Peer.Url("/myaddress.htm"), "alice", "secret", LocalFile(Bytes));
  EXPECT_EQ(Client.ResponseCode(), 201);
  EXPECT_EQ(ReadWholeFile(Peer.Root() / "myaddress.htm"), Bytes);
  Client.Put(Peer.Url("/myaddress.htm"), "alice", "secret", LocalFile("second\r\n"));
  EXPECT_EQ(ReadWholeFile(Peer.Root() / "myaddress.htm"), "second\r\n");
}

TEST_F(WebDavClientTest, RefusalsFailWithTheStatusLine) {
  TNginxDav Nginx;
  TApacheDav Apache;
  struct TCase {
    std::string Url, User, Password, Expected;
  } Cases[] = {
      {Nginx.Url("/page.htm"), "alice", "wrong", "HTTP/1.1 401 Unauthorized"},
      {Nginx.Url("/page.htm"), "", "", "HTTP/1.1 401 Unauthorized"},
      {Nginx.Url("/gone/page.htm"), "alice", "secret", "HTTP/1.1 404 Not Found"},
      {Apache.Url("/page.htm"), "alice", "wrong", "HTTP/1.1 401 Unauthorized"},
      {Apache.Url("/missing/page.htm"), "alice", "secret", "HTTP/1.1 409 Conflict"},
  };
  for (const TCase &Case : Cases) {
    SCOPED_TRACE(Case.Url + " as \"" + Case.User + "\"");
    // The thrown text must equal the status line exactly, not merely contain it.
    EXPECT_EQ(ErrorOf([&] { Client.Put(Case.Url, Case.User, Case.Password, LocalFile("x")); }),
              Case.Expected);
  }
  // Both peers' roots must still lack page.htm after every refusal.
  EXPECT_FALSE(std::filesystem::exists(Nginx.Root() / "page.htm"));
  EXPECT_FALSE(std::filesystem::exists(Apache.Root() / "page.htm"));
}

TEST_F(WebDavClientTest, UnreachableServerAndMissingFile) {
  // The test expects nothing to listen on this port, so the connect fails and ResponseCode stays 0
  // because no reply came.
  const std::string Url = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/page.htm";
  EXPECT_THAT(ErrorOf([&] { Client.Put(Url, "alice", "secret", LocalFile("x")); }),
              HasSubstr("connect"));
  EXPECT_EQ(Client.ResponseCode(), 0);
  // The URL is unreachable here too, yet the expected error is the open failure of the local file.
  EXPECT_THAT(ErrorOf([&] { Client.Put(Url, "", "", (Scratch / "none").string()); }),
              HasSubstr("Cannot open"));
}

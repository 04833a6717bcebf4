// THttpPeer: a real HTTP server for tests (tests/peers/http_recorder.py on
// Debian's python3). It serves the configured routes on a free port,
// records every request, and is stopped by its process id when the object
// goes.
#pragma once

#include "support/PeerProcess.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using THeaderList = std::vector<std::pair<std::string, std::string>>;

// The value of the first header of that name (case ignored); null when
// there is none.
const std::string *FindHeader(const THeaderList &Headers, std::string_view Name);

// One configured reply. A request takes the first route whose method (empty:
// any) and path (without the query) match and whose Times is not used up.
struct THttpRoute {
  std::string Path{};
  int Status = 200;
  std::string Body{};    // bytes, sent as they are
  THeaderList Headers{}; // names may repeat (Set-Cookie)
  std::string Method{};  // empty: any
  std::string Reason{};  // empty: the standard phrase
  std::string User{};    // non-empty: basic authentication required, else 401
  std::string Password{};
  int Times = 0;        // 0: no limit; n: answers only the first n requests
  bool Silent = false;  // read and record the request, never answer
  bool Endless = false; // answer with a chunked body that never ends (the peer
                        // stops after 64 MiB, or when the client goes)
};

struct THttpPeerOptions {
  std::string BindAddress = "127.0.0.1";
  // Both set: serve HTTPS with this certificate and key (PEM files).
  std::string CertFile;
  std::string KeyFile;
};

struct TRecordedRequest {
  std::string Method;
  std::string Target; // as sent: path and query
  std::string Path;
  std::string Query;
  std::string Version;
  THeaderList Headers; // in the order sent
  std::string Body;
  int ClientPort = 0;
  int Connection = 0; // TCP connections counted from 1 in the order accepted

  // The first header of that name (case ignored); empty when absent.
  std::string Header(std::string_view Name) const;
  bool HasHeader(std::string_view Name) const;
};

class THttpPeer {
public:
  // Starts the peer and waits for its port; raises std::runtime_error (with
  // what the peer wrote to stderr) when it does not come up.
  explicit THttpPeer(const std::vector<THttpRoute> &Routes, const THttpPeerOptions &Options = {});
  // The same for a braced list of routes: THttpPeer Peer({{.Path = "/", .Body = "x"}}).
  explicit THttpPeer(std::initializer_list<THttpRoute> Routes, const THttpPeerOptions &Options = {})
      : THttpPeer(std::vector<THttpRoute>(Routes), Options) {}
  THttpPeer(const THttpPeer &) = delete;
  THttpPeer &operator=(const THttpPeer &) = delete;
  ~THttpPeer();

  uint16_t Port() const { return FPeer.Port; }
  // "http://<bind address>:<port>" + Path ("https://..." with a certificate).
  std::string Url(std::string_view Path) const;
  // Every request received so far, oldest first.
  std::vector<TRecordedRequest> Requests() const;
  std::string Folder() const { return FFolder.Path().string(); }

private:
  TPeerFolder FFolder{"brv-httppeer"}; // setup, request log, stderr
  std::string FBase;
  TPortPeer FPeer;
};

// A self-signed certificate for 127.0.0.1 made with openssl into Folder;
// returns the certificate and key file paths.
std::pair<std::string, std::string> MakeLoopbackCertificate(const std::string &Folder);

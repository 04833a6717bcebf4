/*
 * Writes the routes into a JSON setup file, starts the Python recorder on it, and reads its
 * request log back, one JSON object per line, into TRecordedRequest values. Header names are
 * compared without regard to case. MakeLoopbackCertificate makes a certificate and key with
 * openssl, which the options can pass in for HTTPS.
 */
#include "support/HttpPeer.h"

#include "support/MiniJson.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>

namespace {

namespace fs = std::filesystem;

const char *const Python = "/usr/bin/python3";

// Builds {"routes": [...]} by hand, each string through JsonQuote. Method, reason and user appear
// only when set, so the peer falls back to its defaults; "headers" is always present, as a list of
// two-element arrays.
std::string SetupText(const std::vector<THttpRoute> &Routes) {
  std::string Text = "{\"routes\": [";
  for (size_t I = 0; I < Routes.size(); ++I) {
    const THttpRoute &R = Routes[I];
    // "{{" is fmt's escape for a literal brace; the object stays open so the optional keys can
    // follow.
    Text += fmt::format("{}{{\"path\": {}, \"status\": {}, \"body\": {}, \"times\": {}, "
                        "\"silent\": {}, \"endless\": {}",
                        I == 0 ? "" : ", ", JsonQuote(R.Path), R.Status, JsonQuote(R.Body), R.Times,
                        R.Silent ? "true" : "false", R.Endless ? "true" : "false");
    if (!R.Method.empty())
      Text += ", \"method\": " + JsonQuote(R.Method);
    if (!R.Reason.empty())
      Text += ", \"reason\": " + JsonQuote(R.Reason);
    // Password is written only together with User, so a password with no user is left out.
    if (!R.User.empty())
      Text +=
          fmt::format(", \"user\": {}, \"password\": {}", JsonQuote(R.User), JsonQuote(R.Password));
    Text += ", \"headers\": [";
    for (size_t H = 0; H < R.Headers.size(); ++H)
      Text += fmt::format("{}[{}, {}]", H == 0 ? "" : ", ", JsonQuote(R.Headers[H].first),
                          JsonQuote(R.Headers[H].second));
    Text += "]}";
  }
  return Text + "]}\n";
}

} // namespace

const std::string *FindHeader(const THeaderList &Headers, std::string_view Name) {
  for (const auto &[Key, Value] : Headers)
    if (Key.size() == Name.size() &&
        std::equal(Key.begin(), Key.end(), Name.begin(), [](char X, char Y) {
          return std::tolower(static_cast<unsigned char>(X)) ==
                 std::tolower(static_cast<unsigned char>(Y));
        }))
      return &Value;
  return nullptr;
}

std::string TRecordedRequest::Header(std::string_view Name) const {
  const std::string *Value = FindHeader(Headers, Name);
  return Value != nullptr ? *Value : std::string();
}

bool TRecordedRequest::HasHeader(std::string_view Name) const {
  return FindHeader(Headers, Name) != nullptr;
}

THttpPeer::THttpPeer(const std::vector<THttpRoute> &Routes, const THttpPeerOptions &Options) {
  WriteWholeFile(FFolder / "setup.json", SetupText(Routes));
  // Both files are needed; one alone leaves plain HTTP.
  const bool Tls = !Options.CertFile.empty() && !Options.KeyFile.empty();
  FBase = fmt::format("{}://{}", Tls ? "https" : "http", Options.BindAddress);

  std::vector<std::string> Args = {Python,    (PeersDir() / "http_recorder.py").string(),
                                   "--setup", (FFolder / "setup.json").string(),
                                   "--log",   (FFolder / "requests.jsonl").string(),
                                   "--bind",  Options.BindAddress};
  if (Tls)
    Args.insert(Args.end(), {"--cert", Options.CertFile, "--key", Options.KeyFile});
  FPeer = StartPortPeer(Args, FFolder / "stderr.txt", "the HTTP peer");
}

THttpPeer::~THttpPeer() = default;

std::string THttpPeer::Url(std::string_view Path) const {
  return fmt::format("{}:{}{}", FBase, FPeer.Port, Path);
}

std::vector<TRecordedRequest> THttpPeer::Requests() const {
  std::vector<TRecordedRequest> Requests;
  // The whole log is read again on each call, so each call returns every request so far; blank
  // lines are skipped.
  std::istringstream Lines(ReadWholeFile(FFolder / "requests.jsonl"));
  std::string Line;
  while (std::getline(Lines, Line)) {
    if (Line.empty())
      continue;
    const TJson Entry = TJson::Parse(Line);
    TRecordedRequest Request;
    Request.Method = Entry["method"].AsString();
    Request.Target = Entry["target"].AsString();
    Request.Path = Entry["path"].AsString();
    Request.Query = Entry["query"].AsString();
    Request.Version = Entry["version"].AsString();
    // Each header is a two-element array; at() throws on a shorter one.
    for (const TJson &Pair : Entry["headers"].AsArray())
      Request.Headers.emplace_back(Pair.AsArray().at(0).AsString(),
                                   Pair.AsArray().at(1).AsString());
    Request.Body = Entry["body"].AsString();
    Request.ClientPort = static_cast<int>(Entry["client_port"].AsNumber());
    Request.Connection = static_cast<int>(Entry["connection"].AsNumber());
    Requests.push_back(std::move(Request));
  }
  return Requests;
}

std::pair<std::string, std::string> MakeLoopbackCertificate(const std::string &Folder) {
  const std::string Cert = (fs::path(Folder) / "cert.pem").string();
  const std::string Key = (fs::path(Folder) / "key.pem").string();
  RunAndCapture({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                 "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", Key, "-out", Cert, "-days",
                 "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                fs::path(Folder) / "openssl.txt");
  return {Cert, Key};
}

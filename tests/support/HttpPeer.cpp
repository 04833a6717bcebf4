#include "support/HttpPeer.h"

#include "support/MiniJson.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

namespace fs = std::filesystem;

const char *const Python = "/usr/bin/python3";

fs::path PeersFolder() {
  return fs::path(__FILE__).parent_path().parent_path() / "peers";
}

std::string MakeTempFolder(const char *Stem) {
  const char *Base = std::getenv("TMPDIR");
  std::string Pattern =
      fmt::format("{}/{}-XXXXXX", Base != nullptr && *Base != '\0' ? Base : "/tmp", Stem);
  if (mkdtemp(Pattern.data()) == nullptr)
    throw std::runtime_error(fmt::format("mkdtemp: {}", std::strerror(errno)));
  return Pattern;
}

std::string ReadFile(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

std::string SpecText(const std::vector<THttpRoute> &Routes) {
  std::string Text = "{\"routes\": [";
  for (size_t I = 0; I < Routes.size(); ++I) {
    const THttpRoute &R = Routes[I];
    Text += fmt::format("{}{{\"path\": {}, \"status\": {}, \"body\": {}, \"times\": {}, "
                        "\"silent\": {}",
                        I == 0 ? "" : ", ", JsonQuote(R.Path), R.Status, JsonQuote(R.Body), R.Times,
                        R.Silent ? "true" : "false");
    if (!R.Method.empty())
      Text += ", \"method\": " + JsonQuote(R.Method);
    if (!R.Reason.empty())
      Text += ", \"reason\": " + JsonQuote(R.Reason);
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

bool SameText(std::string_view A, std::string_view B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
           return std::tolower(static_cast<unsigned char>(X)) ==
                  std::tolower(static_cast<unsigned char>(Y));
         });
}

// Owns a posix_spawn file-action list.
class TSpawnActions {
public:
  TSpawnActions() { posix_spawn_file_actions_init(&FActions); }
  TSpawnActions(const TSpawnActions &) = delete;
  TSpawnActions &operator=(const TSpawnActions &) = delete;
  ~TSpawnActions() { posix_spawn_file_actions_destroy(&FActions); }
  posix_spawn_file_actions_t *Get() { return &FActions; }

private:
  posix_spawn_file_actions_t FActions;
};

// Owns a file descriptor.
class TFd {
public:
  explicit TFd(int Fd = -1) : FFd(Fd) {}
  TFd(const TFd &) = delete;
  TFd &operator=(const TFd &) = delete;
  ~TFd() { Reset(); }
  int Get() const { return FFd; }
  void Reset() {
    if (FFd >= 0)
      ::close(FFd);
    FFd = -1;
  }

private:
  int FFd;
};

pid_t Spawn(const std::vector<std::string> &Args, TSpawnActions &Actions) {
  std::vector<char *> Argv;
  for (const std::string &Arg : Args)
    Argv.push_back(const_cast<char *>(Arg.c_str()));
  Argv.push_back(nullptr);
  pid_t Pid = -1;
  const int Result = posix_spawn(&Pid, Argv[0], Actions.Get(), nullptr, Argv.data(), environ);
  if (Result != 0)
    throw std::runtime_error(fmt::format("cannot start {}: {}", Args[0], std::strerror(Result)));
  return Pid;
}

void StopProcess(pid_t Pid) {
  ::kill(Pid, SIGKILL);
  while (::waitpid(Pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

} // namespace

std::string TRecordedRequest::Header(std::string_view Name) const {
  for (const auto &[Key, Value] : Headers)
    if (SameText(Key, Name))
      return Value;
  return {};
}

bool TRecordedRequest::HasHeader(std::string_view Name) const {
  return std::any_of(Headers.begin(), Headers.end(),
                     [&](const auto &Header) { return SameText(Header.first, Name); });
}

THttpPeer::THttpPeer(const std::vector<THttpRoute> &Routes, const THttpPeerOptions &Options)
    : FFolder(MakeTempFolder("brv-httppeer")) {
  const fs::path Folder(FFolder);
  std::ofstream(Folder / "spec.json", std::ios::binary) << SpecText(Routes);
  const bool Tls = !Options.CertFile.empty() && !Options.KeyFile.empty();
  FBase = fmt::format("{}://{}", Tls ? "https" : "http", Options.BindAddress);

  std::vector<std::string> Args = {Python,   (PeersFolder() / "http_recorder.py").string(),
                                   "--spec", (Folder / "spec.json").string(),
                                   "--log",  (Folder / "requests.jsonl").string(),
                                   "--bind", Options.BindAddress};
  if (Tls)
    Args.insert(Args.end(), {"--cert", Options.CertFile, "--key", Options.KeyFile});

  int Ends[2];
  if (::pipe2(Ends, O_CLOEXEC) != 0)
    throw std::runtime_error(fmt::format("pipe: {}", std::strerror(errno)));
  TFd ReadEnd(Ends[0]);
  TFd WriteEnd(Ends[1]);
  const std::string ErrorFile = (Folder / "stderr.txt").string();
  {
    TSpawnActions Actions;
    posix_spawn_file_actions_addopen(Actions.Get(), 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(Actions.Get(), WriteEnd.Get(), 1);
    posix_spawn_file_actions_addopen(Actions.Get(), 2, ErrorFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    FPid = Spawn(Args, Actions);
  }
  WriteEnd.Reset();

  // The first line on stdout is the port. Wait a bounded time for it.
  std::string Line;
  for (int Round = 0; Round < 300 && Line.find('\n') == std::string::npos; ++Round) {
    pollfd Waiting{ReadEnd.Get(), POLLIN, 0};
    if (::poll(&Waiting, 1, 100) <= 0)
      continue;
    char Buffer[64];
    const ssize_t Got = ::read(ReadEnd.Get(), Buffer, sizeof Buffer);
    if (Got <= 0)
      break;
    Line.append(Buffer, static_cast<size_t>(Got));
  }
  const int Port = std::atoi(Line.c_str());
  if (Line.find('\n') == std::string::npos || Port <= 0 || Port > 65535) {
    StopProcess(FPid);
    const std::string Errors = ReadFile(ErrorFile);
    fs::remove_all(Folder);
    throw std::runtime_error("the HTTP peer did not start: " + Errors);
  }
  FPort = static_cast<uint16_t>(Port);
}

THttpPeer::~THttpPeer() {
  StopProcess(FPid);
  std::error_code Ignored;
  fs::remove_all(FFolder, Ignored);
}

std::string THttpPeer::Url(std::string_view Path) const {
  return fmt::format("{}:{}{}", FBase, FPort, Path);
}

std::vector<TRecordedRequest> THttpPeer::Requests() const {
  std::vector<TRecordedRequest> Requests;
  std::istringstream Lines(ReadFile(fs::path(FFolder) / "requests.jsonl"));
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
  const std::string Log = (fs::path(Folder) / "openssl.txt").string();
  TSpawnActions Actions;
  posix_spawn_file_actions_addopen(Actions.Get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(Actions.Get(), 1, Log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_adddup2(Actions.Get(), 1, 2);
  const pid_t Pid =
      Spawn({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
             "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", Key, "-out", Cert, "-days", "2",
             "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
            Actions);
  int Status = 0;
  while (::waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0)
    throw std::runtime_error("openssl could not make a certificate: " + ReadFile(Log));
  return {Cert, Key};
}

#include "support/UPnPGateway.h"

#include "platform/UniqueFd.h"
#include "support/MiniJson.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace fs = std::filesystem;

namespace {

const char *const Python = "/usr/bin/python3";

fs::path PeersFolder() {
  return fs::path(__FILE__).parent_path().parent_path() / "peers";
}

bool SameText(std::string_view A, std::string_view B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
           return std::tolower(static_cast<unsigned char>(X)) ==
                  std::tolower(static_cast<unsigned char>(Y));
         });
}

std::string ReadFile(const fs::path &File) {
  std::ifstream Stream(File, std::ios::binary);
  std::ostringstream Text;
  Text << Stream.rdbuf();
  return Text.str();
}

std::string SpecText(const TGatewaySpec &Spec) {
  std::string Text = "{\"ssdp_replies\": [";
  for (size_t I = 0; I < Spec.SsdpReplies.size(); ++I)
    Text += (I ? ", " : "") + JsonQuote(Spec.SsdpReplies[I]);
  Text += "], \"routes\": [";
  for (size_t I = 0; I < Spec.Routes.size(); ++I) {
    const TGatewayRoute &Route = Spec.Routes[I];
    Text += fmt::format("{}{{\"path\": {}, \"body\": {}, \"status\": {}, \"content_type\": {}, "
                        "\"method\": {}",
                        I ? ", " : "", JsonQuote(Route.Path), JsonQuote(Route.Body), Route.Status,
                        JsonQuote(Route.ContentType), JsonQuote(Route.Method));
    if (Route.NeedsAuth)
      Text += fmt::format(", \"user\": {}, \"password\": {}", JsonQuote(Route.User),
                          JsonQuote(Route.Password));
    Text += "}";
  }
  return Text + "]}";
}

void StopProcess(pid_t Pid) {
  ::kill(Pid, SIGKILL);
  while (::waitpid(Pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

} // namespace

std::string TGatewayEvent::Header(std::string_view Name) const {
  for (const auto &[Key, Value] : Headers)
    if (SameText(Key, Name))
      return Value;
  return {};
}

bool TGatewayEvent::HasHeader(std::string_view Name) const {
  return std::any_of(Headers.begin(), Headers.end(),
                     [&](const auto &Header) { return SameText(Header.first, Name); });
}

TUPnPGateway::TUPnPGateway(const TNetNs &Ns, const std::string &Host, const TGatewaySpec &Spec)
    : FHost(Host) {
  std::string Folder = (fs::temp_directory_path() / "brv-upnpgw-XXXXXX").string();
  if (::mkdtemp(Folder.data()) == nullptr)
    throw std::runtime_error("cannot create the gateway's folder");
  FFolder = Folder;
  std::ofstream(fs::path(Folder) / "spec.json", std::ios::binary) << SpecText(Spec);

  std::vector<std::string> Args = Ns.ExecPrefix();
  Args.insert(Args.end(), {Python, (PeersFolder() / "upnp_gateway.py").string(), "--spec",
                           (fs::path(Folder) / "spec.json").string(), "--log",
                           (fs::path(Folder) / "events.jsonl").string(), "--host", Host});
  std::vector<char *> Argv;
  for (std::string &Arg : Args)
    Argv.push_back(Arg.data());
  Argv.push_back(nullptr);

  int Ends[2];
  if (::pipe2(Ends, O_CLOEXEC) != 0)
    throw std::runtime_error(fmt::format("pipe: {}", std::strerror(errno)));
  UniqueFd ReadEnd(Ends[0]);
  UniqueFd WriteEnd(Ends[1]);
  const std::string ErrorFile = (fs::path(Folder) / "stderr.txt").string();
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&Actions, WriteEnd.Get(), 1);
  posix_spawn_file_actions_addopen(&Actions, 2, ErrorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  const int Spawned = posix_spawnp(&FPid, Argv[0], &Actions, nullptr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  WriteEnd.Reset();
  if (Spawned != 0) {
    fs::remove_all(Folder);
    throw std::runtime_error(fmt::format("cannot start the gateway: {}", std::strerror(Spawned)));
  }

  // The first line on stdout is the HTTP port. Wait a bounded time for it.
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
    throw std::runtime_error("the UPnP gateway did not start: " + Errors);
  }
  FPort = static_cast<uint16_t>(Port);
}

TUPnPGateway::~TUPnPGateway() {
  StopProcess(FPid);
  std::error_code Ignored;
  fs::remove_all(FFolder, Ignored);
}

std::string TUPnPGateway::Url(std::string_view Path) const {
  return fmt::format("http://{}:{}{}", FHost, FPort, Path);
}

std::vector<TGatewayEvent> TUPnPGateway::Events(std::string_view Kind) const {
  std::vector<TGatewayEvent> Events;
  std::istringstream Lines(ReadFile(fs::path(FFolder) / "events.jsonl"));
  std::string Line;
  while (std::getline(Lines, Line)) {
    if (Line.empty())
      continue;
    const TJson Entry = TJson::Parse(Line);
    TGatewayEvent Event;
    Event.Kind = Entry["kind"].AsString();
    if (!Kind.empty() && Event.Kind != Kind)
      continue;
    const auto Text = [&Entry](const char *Name) {
      const TJson &Value = Entry[Name];
      return Value.IsNull() ? std::string() : Value.AsString();
    };
    Event.Data = Text("data");
    Event.Source = Text("source");
    Event.Destination = Text("destination");
    Event.Method = Text("method");
    Event.Target = Text("target");
    Event.Path = Text("path");
    Event.Body = Text("body");
    if (!Entry["headers"].IsNull())
      for (const TJson &Pair : Entry["headers"].AsArray())
        Event.Headers.emplace_back(Pair.AsArray().at(0).AsString(),
                                   Pair.AsArray().at(1).AsString());
    Events.push_back(std::move(Event));
  }
  return Events;
}

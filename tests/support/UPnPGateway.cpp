/*
 * Drives the Python UPnP gateway. SetupText turns the setup into JSON, which is written to
 * setup.json. The constructor starts the script inside the namespace with that file and an
 * event-log path. Events parses that JSON-lines log from scratch on each call, so a later call
 * also sees what has arrived since.
 */
#include "support/UPnPGateway.h"

#include "support/MiniJson.h"

#include <fmt/format.h>

#include <sstream>

namespace {

const char *const Python = "/usr/bin/python3";

std::string SetupText(const TGatewaySetup &Setup) {
  std::string Text = "{\"ssdp_replies\": [";
  for (size_t I = 0; I < Setup.SsdpReplies.size(); ++I)
    Text += (I ? ", " : "") + JsonQuote(Setup.SsdpReplies[I]);
  Text += "], \"routes\": [";
  for (size_t I = 0; I < Setup.Routes.size(); ++I) {
    const TGatewayRoute &Route = Setup.Routes[I];
    // In fmt, {{ gives a literal brace; Status goes in as a bare JSON number, and the other fields
    // are quoted.
    Text += fmt::format("{}{{\"path\": {}, \"body\": {}, \"status\": {}, \"content_type\": {}, "
                        "\"method\": {}",
                        I ? ", " : "", JsonQuote(Route.Path), JsonQuote(Route.Body), Route.Status,
                        JsonQuote(Route.ContentType), JsonQuote(Route.Method));
    // The user and password keys appear only for routes with NeedsAuth.
    if (Route.NeedsAuth)
      Text += fmt::format(", \"user\": {}, \"password\": {}", JsonQuote(Route.User),
                          JsonQuote(Route.Password));
    Text += "}";
  }
  return Text + "]}";
}

} // namespace

std::string TGatewayEvent::Header(std::string_view Name) const {
  // An absent header and an empty one both give an empty string; HasHeader tells them apart.
  const std::string *Value = FindHeader(Headers, Name);
  return Value != nullptr ? *Value : std::string();
}

bool TGatewayEvent::HasHeader(std::string_view Name) const {
  return FindHeader(Headers, Name) != nullptr;
}

TUPnPGateway::TUPnPGateway(const TNetNs &Ns, const std::string &Host, const TGatewaySetup &Setup)
    : FHost(Host) {
  // Written before the start, because the script is only given its path.
  WriteWholeFile(FFolder / "setup.json", SetupText(Setup));
  std::vector<std::string> Args = Ns.ExecPrefix();
  Args.insert(Args.end(), {Python, (PeersDir() / "upnp_gateway.py").string(), "--setup",
                           (FFolder / "setup.json").string(), "--log",
                           (FFolder / "events.jsonl").string(), "--host", Host});
  FPeer = StartPortPeer(Args, FFolder / "stderr.txt", "the UPnP gateway");
}

TUPnPGateway::~TUPnPGateway() = default;

std::string TUPnPGateway::Url(std::string_view Path) const {
  return fmt::format("http://{}:{}{}", FHost, FPeer.Port, Path);
}

std::vector<TGatewayEvent> TUPnPGateway::Events(std::string_view Kind) const {
  std::vector<TGatewayEvent> Events;
  std::istringstream Lines(ReadWholeFile(FFolder / "events.jsonl"));
  std::string Line;
  while (std::getline(Lines, Line)) {
    if (Line.empty())
      continue;
    const TJson Entry = TJson::Parse(Line);
    TGatewayEvent Event;
    Event.Kind = Entry["kind"].AsString();
    // Filtered before the other fields are read; an empty Kind keeps every event.
    if (!Kind.empty() && Event.Kind != Kind)
      continue;
    const auto Text = [&Entry](const char *Name) {
      const TJson &Value = Entry[Name];
      // A null field gives an empty string, so ssdp events have empty HTTP fields and the other
      // way round.
      return Value.IsNull() ? std::string() : Value.AsString();
    };
    Event.Data = Text("data");
    Event.Source = Text("source");
    Event.Destination = Text("destination");
    Event.Method = Text("method");
    Event.Target = Text("target");
    Event.Path = Text("path");
    Event.Body = Text("body");
    // Each header is a two-item array of name and value; at() throws when a pair is shorter.
    if (!Entry["headers"].IsNull())
      for (const TJson &Pair : Entry["headers"].AsArray())
        Event.Headers.emplace_back(Pair.AsArray().at(0).AsString(),
                                   Pair.AsArray().at(1).AsString());
    Events.push_back(std::move(Event));
  }
  return Events;
}

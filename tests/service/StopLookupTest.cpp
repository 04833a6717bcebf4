// A stop while a transfer waits for its name lookup. The real executable runs
// in a network namespace of the test's own and a mount namespace of its own,
// whose resolver asks only a name server on the namespace's loopback: a UDP
// socket of the test that takes the queries and never answers, with the
// longest time-out the resolver allows. SIGTERM ends /runit within seconds
// all the same, and the process ends cleanly (no sanitizer report). No query
// leaves the namespace.
#include "service/BrvServFixture.h"

#include "platform/StopRequest.h"
#include "platform/UniqueFd.h"
#include "support/NetNs.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

using namespace brvserv;

namespace {

const std::string Stopped = "\"Brisvane\" stopped.";

// The settings that make the check's one action name the silent host.
struct TLookupCase {
  const char *Name;
  std::vector<std::pair<std::string, std::string>> Strings;
  std::vector<std::pair<std::string, int32_t>> Ints;
};

void PrintTo(const TLookupCase &Case, std::ostream *Out) {
  *Out << Case.Name;
}

// Binds the mount points of the resolver's files to the test's own and runs
// the rest of the command line: $1 resolv.conf, $2 nsswitch.conf. A name
// service cache daemon would ask the machine's own name servers: its socket
// folder is hidden too.
constexpr const char *OwnResolver = "set -e\n"
                                    "mount --bind \"$1\" /etc/resolv.conf\n"
                                    "mount --bind \"$2\" /etc/nsswitch.conf\n"
                                    "if [ -d /run/nscd ]; then mount -t tmpfs none /run/nscd; fi\n"
                                    "shift 2\n"
                                    "exec \"$@\"\n";

class StopLookupTest : public TBrvServTest, public ::testing::WithParamInterface<TLookupCase> {
protected:
  void SetUp() override {
    try {
      FNs = std::make_unique<TNetNs>();
      FFar = std::make_unique<TNetNs>();
    } catch (const TNetNsUnavailable &Error) {
      GTEST_SKIP() << Error.what();
    }
    // A card with an address: the check finds one and notifies.
    FNs->AddVeth("brv0", "brv0f", FFar.get());
    FNs->AddAddress("brv0", "192.0.2.10/24");
    const TNetNs::TInside Inside = FNs->Enter();
    FNameServer.Reset(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(FNameServer);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_port = htons(53);
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(FNameServer.Get(), reinterpret_cast<sockaddr *>(&Address), sizeof Address), 0);
    WriteWholeFile(Dir.File("resolv.conf"),
                   "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
    WriteWholeFile(Dir.File("nsswitch.conf"), "hosts: files dns\n");
  }

  // /runit inside both namespaces (the process keeps its id through the
  // execs).
  std::unique_ptr<TBrvProcess> StartInside() {
    const TNetNs::TInside Inside = FNs->Enter();
    Exe = "/usr/bin/unshare";
    return Start({"-m", "--", "/bin/sh", "-c", OwnResolver, "sh", Dir.File("resolv.conf"),
                  Dir.File("nsswitch.conf"), ExePath(), "/runit"});
  }

  // Whether a query reached the silent name server within Wait.
  bool QueryCame(std::chrono::milliseconds Wait) const {
    pollfd P{FNameServer.Get(), POLLIN, 0};
    return poll(&P, 1, static_cast<int>(Wait.count())) == 1;
  }

  std::unique_ptr<TNetNs> FNs, FFar;
  UniqueFd FNameServer;
};

TEST_P(StopLookupTest, SigtermEndsTheRunWhileTheNameServerIsSilent) {
  SetInt("DoForceUpdate", 1);
  for (const auto &[Name, Value] : GetParam().Strings)
    SetString(Name, Value);
  for (const auto &[Name, Value] : GetParam().Ints)
    SetInt(Name, Value);
  auto RunIt = StartInside();
  ASSERT_TRUE(QueryCame(std::chrono::seconds(20))) << RunIt->Err();

  const auto Asked = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(RunIt->Pid(), SIGTERM), 0);
  // A bound well short of the resolver's 30 s, so that a hang fails fast.
  EXPECT_EQ(RunIt->Wait(10000), 0) << RunIt->Err();
  EXPECT_LT(std::chrono::steady_clock::now() - Asked, std::chrono::seconds(5));
  EXPECT_EQ(RunIt->Err().find("Sanitizer"), std::string::npos) << RunIt->Err();
  EXPECT_EQ(Count(Stopped), 1);
  const std::vector<std::string> Logged = Messages();
  EXPECT_TRUE(std::any_of(Logged.begin(), Logged.end(), [](const std::string &Line) {
    return Line.find(StoppedText) != std::string::npos;
  })) << ::testing::PrintToString(Logged);
}

INSTANTIATE_TEST_SUITE_P(Transfers, StopLookupTest,
                         ::testing::Values(TLookupCase{"Mail",
                                                       {{"Mail_Server", "mail.invalid.test"},
                                                        {"Mail_FromAddr", "brisvane@localhost"},
                                                        {"Mail_ToAddr", "admin@localhost"}},
                                                       {{"DoMail", 1}, {"DoHTMLMail", 0}}},
                                           TLookupCase{
                                               "Http",
                                               {{"HttpURL", "http://web.invalid.test/update"}},
                                               {{"DoHTTP", 1}}}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

} // namespace

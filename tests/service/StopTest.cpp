// A stop of the real executable while its check waits for a command that
// hangs: the foreground run, the one-check run and the service end within a
// few seconds, whatever the command does, the command is killed, and every
// watched address is marked for another try.
#include "service/BrvServFixture.h"

#include "platform/StopRequest.h"
#include "support/ProcessStat.h"
#include "support/RawListener.h"
#include "support/ScriptedPeer.h"
#include "support/StopHelpers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>

using namespace brvserv;

namespace {

const std::string Stopped = "\"Brisvane\" stopped.";
const std::string CommandFailed = "Running command with new IPs *** Failed ***.";
const std::string SavedIPsKey = "\\SOFTWARE\\Tamsorin\\Brisvane\\SavedIPs";

enum class TRun { RunIt, RunOnce, Service };
const char *const RunNames[] = {"RunIt", "RunOnce", "Service"};

// How the stop reaches the program: a signal, or the command /stop.
struct TStopCase {
  TRun Run;
  int Signal; // 0: the command /stop
};

void PrintTo(const TStopCase &Case, std::ostream *Out) {
  *Out << RunNames[static_cast<int>(Case.Run)] << ", "
       << (Case.Signal != 0 ? sigabbrev_np(Case.Signal) : "/stop");
}

std::string PrintStop(const ::testing::TestParamInfo<TStopCase> &Info) {
  return std::string(RunNames[static_cast<int>(Info.param.Run)]) + "_" +
         (Info.param.Signal != 0 ? sigabbrev_np(Info.param.Signal) : "StopCommand");
}

// The state letter of a process; none once it is gone.
char ProcessState(pid_t Pid) {
  const std::vector<std::string> Fields = ProcessStatFields(Pid);
  return Fields.empty() ? 0 : Fields[0][0];
}

// The parent of a process; 0 when it cannot be read.
pid_t ParentOf(pid_t Pid) {
  const std::vector<std::string> Fields = ProcessStatFields(Pid);
  return Fields.size() > 1 ? static_cast<pid_t>(std::stol(Fields[1])) : 0;
}

bool Gone(pid_t Pid) {
  const char State = ProcessState(Pid);
  return State == 0 || State == 'Z';
}

class StopTest : public TBrvServTest, public ::testing::WithParamInterface<TStopCase> {
protected:
  StopTest() {
    // Every check notifies through a command that writes its process id and
    // then hangs far beyond any stop time.
    SetInt("DoForceUpdate", 1);
    SetInt("DoCommand", 1);
    SetString("CommandString", "/bin/sh -c \"echo $$ > '" + PidFile() + ".tmp'; mv '" + PidFile() +
                                   ".tmp' '" + PidFile() + "'; exec /bin/sleep 60\"");
    SetInt("CommandTime", 120000);
  }
  ~StopTest() override {
    if (FService > 0 && !Gone(FService))
      kill(FService, SIGKILL);
    if (FCommand > 0 && !Gone(FCommand))
      kill(FCommand, SIGKILL);
  }

  std::string PidFile() const { return Dir.File("command.pid"); }

  // The hanging command, once it runs, and the program that started it.
  void WaitForCommand() {
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(PidFile()); }));
    FCommand = std::stoi(ReadWholeFile(PidFile()));
    FProgram = ParentOf(FCommand);
    ASSERT_GT(FProgram, 0);
  }

  std::vector<int32_t> SavedValues() const {
    TRegistry Reg;
    std::vector<int32_t> Values;
    if (!Reg.OpenKey(SavedIPsKey, false))
      return Values;
    std::vector<std::string> Names;
    Reg.GetValueNames(Names);
    for (const auto &Name : Names)
      Values.push_back(Reg.ReadInteger(Name));
    return Values;
  }

  pid_t FService = -1; // the service process, killed if a test leaves it
  pid_t FCommand = -1;
  pid_t FProgram = -1;
};

TEST_P(StopTest, EndsWithinSecondsAndMarksEveryAddressForRetry) {
  const TStopCase &Case = GetParam();
  const bool Service = Case.Run == TRun::Service;
  std::unique_ptr<TBrvProcess> RunIt;
  if (Service) {
    ASSERT_EQ(Run({"/install", "/silent"}).ExitCode, 0);
    ASSERT_EQ(Run({"/start", "/silent"}).ExitCode, 0);
  } else {
    RunIt = Start({Case.Run == TRun::RunIt ? "/runit" : "/runonce"});
  }
  WaitForCommand();
  if (Service) {
    FService = FProgram;
  } else {
    ASSERT_EQ(FProgram, RunIt->Pid());
  }

  const auto Asked = std::chrono::steady_clock::now();
  if (Case.Signal != 0) {
    ASSERT_EQ(kill(FProgram, Case.Signal), 0);
  } else {
    Run({"/stop", "/silent"});
  }
  if (Service) {
    EXPECT_TRUE(WaitUntil([&] { return Gone(FProgram); }));
  } else {
    // The one-check run's check failed: its command was stopped.
    EXPECT_EQ(RunIt->Wait(), Case.Run == TRun::RunOnce ? 1 : 0) << RunIt->Err();
  }
  const auto Took = std::chrono::steady_clock::now() - Asked;
  EXPECT_LT(Took, std::chrono::seconds(5));

  EXPECT_TRUE(WaitUntil([&] { return Gone(FCommand); }));
  EXPECT_EQ(Count(std::string(StoppedText) + "  The command had to be killed."), 1);
  EXPECT_EQ(Count(CommandFailed), 1);
  EXPECT_EQ(Count(Stopped), 1);
  const std::vector<int32_t> Saved = SavedValues();
  EXPECT_FALSE(Saved.empty());
  for (int32_t Value : Saved)
    EXPECT_EQ(Value, -1);

  if (Service) {
    EXPECT_EQ(Run({"/uninstall", "/silent"}).ExitCode, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stops, StopTest,
    ::testing::Values(TStopCase{TRun::RunIt, SIGTERM}, TStopCase{TRun::RunIt, SIGINT},
                      TStopCase{TRun::RunIt, SIGHUP}, TStopCase{TRun::RunIt, 0},
                      TStopCase{TRun::RunOnce, SIGTERM}, TStopCase{TRun::RunOnce, 0},
                      TStopCase{TRun::Service, SIGTERM}, TStopCase{TRun::Service, 0}),
    PrintStop);

// The peers that held a stop for minutes: a mail server that never answers
// the end of the message, and an HTTP server that takes the request and
// never answers. SIGTERM ends /runit within seconds all the same, no action
// starts after the stop, and every watched address is marked for another
// try.
class HangingPeerStopTest : public TBrvServTest {
protected:
  HangingPeerStopTest() {
    SetInt("DoForceUpdate", 1);
    // The HTTP peer is a listener that never accepts: the connection is
    // made and the request sent, and no byte comes back.
    SetInt("DoHTTP", 1);
    SetString("HttpURL", "http://127.0.0.1:" + std::to_string(FHttp.Port()) + "/update");
  }

  // Runs /runit until Hanging says that a peer holds the check, sends
  // SIGTERM and checks the end.
  void StopWhile(const std::function<bool()> &Hanging) {
    auto RunIt = Start({"/runit"});
    ASSERT_TRUE(WaitUntil(Hanging)) << RunIt->Err();
    const auto Asked = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(RunIt->Pid(), SIGTERM), 0);
    EXPECT_EQ(RunIt->Wait(), 0) << RunIt->Err();
    EXPECT_LT(std::chrono::steady_clock::now() - Asked, std::chrono::seconds(5));
    EXPECT_EQ(Count(Stopped), 1);
    const std::vector<std::string> Logged = Messages();
    EXPECT_TRUE(std::any_of(Logged.begin(), Logged.end(), [](const std::string &Line) {
      return Line.find(StoppedText) != std::string::npos;
    }));
    TRegistry Reg;
    ASSERT_TRUE(Reg.OpenKey(SavedIPsKey, false));
    std::vector<std::string> Names;
    Reg.GetValueNames(Names);
    EXPECT_FALSE(Names.empty());
    for (const auto &Name : Names)
      EXPECT_EQ(Reg.ReadInteger(Name), -1) << Name;
  }

  TRawListener FHttp{8};
  TStopRequestGuard FGuard;
};

TEST_F(HangingPeerStopTest, MailServerSilentAfterTheMessage) {
  std::atomic<bool> MessageSent{false};
  TScriptedPeer Mail([&](TScriptedPeer::TConnection &Client) {
    if (!Client.Send("220 hangs after the message\r\n"))
      return;
    while (const std::optional<std::string> Line = Client.ReadLine()) {
      if (Line->starts_with("DATA")) {
        Client.Send("354 go on\r\n");
        for (std::optional<std::string> Text; (Text = Client.ReadLine()) && *Text != ".";) {
        }
        MessageSent = true;
        Client.WaitForClose();
        return;
      }
      Client.Send("250 ok\r\n");
    }
  });
  SetInt("DoMail", 1);
  SetInt("DoHTMLMail", 0);
  SetString("Mail_Server", "127.0.0.1");
  SetInt("Mail_PortNum", Mail.Port());
  SetString("Mail_FromAddr", "brisvane@localhost");
  SetString("Mail_ToAddr", "admin@localhost");
  StopWhile([&] { return MessageSent.load(); });
  // The HTTP request, next in line, was never started.
  EXPECT_FALSE(FHttp.HasClient());
}

TEST_F(HangingPeerStopTest, HttpServerSilent) {
  StopWhile([&] { return FHttp.HasClient(); });
}

// How a stop reaches a run: a signal, or the command /stop (0).
std::string StopName(const ::testing::TestParamInfo<int> &Info) {
  return Info.param != 0 ? sigabbrev_np(Info.param) : "StopCommand";
}

// A /recheck during the one-check run's check wakes the monitor thread again
// once the check has ended: the run lets that second check run to its end.
// A stop meanwhile (a signal, /stop) stops it: the run ends within seconds,
// failed, as a stopped check fails. The HTTP peer answers the first request
// once the recheck is asked for and never answers the second.
class RunOnceSecondCheckStopTest : public TBrvServTest,
                                   public ::testing::WithParamInterface<int> {};

TEST_P(RunOnceSecondCheckStopTest, StopEndsTheSecondCheck) {
  SetInt("DoForceUpdate", 1);
  SetInt("DoHTTP", 1);
  // The run's own end may win the race with the recheck's wake, and then
  // ends the run without a second check: another try. Each starts without
  // notified addresses, as the first: the first check then finds a change
  // and has more to do at its end.
  for (int Try = 0; Try < 20; ++Try) {
    TRegistry().DeleteKey(SavedIPsKey);
    std::atomic<bool> Rechecked{false}, SecondCame{false};
    std::atomic<int> Requests{0};
    TScriptedPeer Http([&](TScriptedPeer::TConnection &Client) {
      if (!Client.ReadRequest())
        return;
      ++Requests;
      if (Rechecked) {
        SecondCame = true;
        Client.WaitForClose();
        return;
      }
      for (int I = 0; I < 2000 && !Rechecked && Client.Pause(std::chrono::milliseconds(10)); ++I) {
      }
      Client.Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    });
    SetString("HttpURL", Http.Url("/update"));
    auto RunOnce = Start({"/runonce"});
    ASSERT_TRUE(WaitUntil([&] { return Requests > 0; })) << RunOnce->Err();
    ASSERT_EQ(Run({"/recheck", "/silent"}).ExitCode, 0);
    Rechecked = true;
    ASSERT_TRUE(WaitUntil([&] { return SecondCame || Gone(RunOnce->Pid()); }));
    if (!SecondCame)
      continue;

    const int StoppedBefore = Count(Stopped);
    const auto Asked = std::chrono::steady_clock::now();
    if (GetParam() != 0) {
      ASSERT_EQ(kill(RunOnce->Pid(), GetParam()), 0);
    } else {
      EXPECT_EQ(Run({"/stop", "/silent"}).ExitCode, 0);
    }
    EXPECT_EQ(RunOnce->Wait(10000), 1) << RunOnce->Err();
    EXPECT_LT(std::chrono::steady_clock::now() - Asked, std::chrono::seconds(5));
    EXPECT_EQ(Count(Stopped), StoppedBefore + 1);
    EXPECT_EQ(Requests, 2);
    return;
  }
  FAIL() << "the second check never started";
}

INSTANTIATE_TEST_SUITE_P(Stops, RunOnceSecondCheckStopTest,
                         ::testing::Values(SIGTERM, SIGINT, SIGHUP, 0), StopName);

// Stop signals close behind one another (a second SIGTERM while the first
// ends the run, or a SIGTERM after /stop) end /runit as the first one does:
// exit code 0, not the signal's default end. SIGTERM comes without pause
// until the process has gone, so that one comes in every moment of its end.
class StopSignalStormTest : public TBrvServTest, public ::testing::WithParamInterface<int> {};

TEST_P(StopSignalStormTest, EndsTheRunAsTheFirstStopDoes) {
  for (int Round = 0; Round < 3; ++Round) {
    SCOPED_TRACE(Round);
    const int StoppedBefore = Count(Stopped);
    auto RunIt = Start({"/runit"});
    ASSERT_TRUE(WaitForLog("\"Brisvane\" started.", Round + 1)) << RunIt->Err();
    std::unique_ptr<TBrvProcess> Stop;
    if (GetParam() != 0)
      ASSERT_EQ(kill(RunIt->Pid(), GetParam()), 0);
    else
      Stop = Start({"/stop", "/silent"});
    const auto Asked = std::chrono::steady_clock::now();
    while (!Gone(RunIt->Pid()) &&
           std::chrono::steady_clock::now() - Asked < std::chrono::seconds(5))
      for (int I = 0; I < 100; ++I)
        kill(RunIt->Pid(), SIGTERM);
    EXPECT_EQ(RunIt->Wait(), 0) << RunIt->Err();
    EXPECT_EQ(Count(Stopped), StoppedBefore + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(FirstStops, StopSignalStormTest, ::testing::Values(SIGTERM, 0), StopName);
} // namespace

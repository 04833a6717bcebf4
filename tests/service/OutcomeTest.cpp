// What a script or a person sees of each outcome: the exit codes of the
// commands, the one-check run and install, a registry file that does not
// parse, and the stop signals of the foreground runs.
#include "service/BrvServFixture.h"

#include "platform/UniqueFd.h"
#include "support/FileSizeLimit.h"

#include <filesystem>
#include <sys/socket.h>
#include <sys/un.h>

using namespace brvserv;

namespace {

const std::string Stopped = "\"Brisvane\" stopped.";
const std::string FirstCheck = "should be checking IP's - Recheck";

class OutcomeTest : public TBrvServTest {
protected:
  std::string Windows() const { return Dir.File("run/windows"); }

  // The files of the window bus.
  std::vector<std::string> WindowFiles() const {
    std::vector<std::string> Names;
    std::error_code Error;
    for (const auto &Entry : std::filesystem::directory_iterator(Windows(), Error))
      Names.push_back(Entry.path().filename());
    return Names;
  }
};

struct TStep {
  std::vector<std::string> Args;
  int ExitCode;
  std::string Out, Err;
};

// Every step of a service's life as a script sees it: 0 when the command did
// what it was asked, 1 when it failed, 2 for the list of parameters.
TEST_F(OutcomeTest, ExitCodesTellSuccessFromFailure) {
  const std::string NotInstalled = "The service does not appear to be installed correctly.\n";
  const std::string NotRunning =
      "Couldn't control the service. (The service has not been started. (0x426))\n";
  const TStep Steps[] = {
      {{"/bogus"},
       2,
       "Parameters are:  \"/install\", \"/uninstall\", \"/config\", \"/runit\", \"/reset\", "
       "\"/recheck\", \"/runonce\", \"/silent\", \"/start\", and \"/stop\".\n",
       ""},
      {{"/stop"}, 1, "", NotInstalled},
      {{"/start", "/silent"}, 1, "", ""},
      {{"/uninstall", "/testifinstalled"}, 0, "", ""},
      {{"/uninstall", "/silent"},
       1,
       "",
       "Service \"Brisvane\" failed to uninstall with error: \"The specified service does not "
       "exist as an installed service.\"\n"},
      {{"/install"}, 0, "Service installed successfully\n", ""},
      {{"/install", "/silent"},
       1,
       "",
       "Service \"Brisvane\" failed to install with error: \"The specified service already "
       "exists.\"\n"},
      {{"/stop"}, 1, "", NotRunning},
      {{"/recheck"}, 1, "", NotRunning},
      {{"/reset", "/silent"}, 1, "", ""},
      {{"/uninstall"}, 0, "Service uninstalled successfully\n", ""},
  };
  for (const TStep &Step : Steps) {
    const TRunResult Result = Run(Step.Args);
    SCOPED_TRACE(Step.Args[0] + (Step.Args.size() > 1 ? " " + Step.Args[1] : ""));
    EXPECT_EQ(Result.ExitCode, Step.ExitCode);
    EXPECT_EQ(Result.Out, Step.Out);
    EXPECT_EQ(Result.Err, Step.Err);
  }
}

// The one-check run fails when an action of its check failed; a check with
// nothing to do is no failure.
TEST_F(OutcomeTest, OneCheckRunFailsWhenItsActionFailed) {
  EXPECT_EQ(Run({"/runonce"}).ExitCode, 0);
  SetInt("DoForceUpdate", 1);
  SetInt("DoCommand", 1);
  SetString("CommandString", Dir.File("no-such-program"));
  EXPECT_EQ(Run({"/runonce"}).ExitCode, 1);
  EXPECT_EQ(Count("Running command with new IPs *** Failed ***."), 1);
  SetString("CommandString", "/bin/true");
  EXPECT_EQ(Run({"/runonce"}).ExitCode, 0);
}

// A registry file that does not parse: the check does not run on the
// defaults but ends with its error line, naming the file and line, and
// notifies and saves nothing; the commands and install name the same error
// instead of a missing service, and fail. With the settings unreadable the
// log goes to the default log file beside the executable: the test runs a
// copy of its own.
TEST_F(OutcomeTest, UnparsableRegistryFileNotifiesNothingAndIsNamed) {
  Exe = CopyProgram(Dir.Path());
  const std::string Marker = Dir.File("notified");
  SetInt("DoForceUpdate", 1);
  SetInt("DoCommand", 1);
  SetString("CommandString", "/usr/bin/touch " + Marker);
  ASSERT_EQ(Run({"/runonce"}).ExitCode, 0);
  ASSERT_TRUE(std::filesystem::exists(Marker));
  std::filesystem::remove(Marker);

  const std::string Store = Dir.File("registry.reg");
  WriteWholeFile(Store, ReadWholeFile(Store) + "\"DoMail\"=dword:1\r\nnot a value line\r\n");
  const std::string Text = ReadWholeFile(Store);
  const std::string Error = "The registry file has an error: " + Store + ":";

  EXPECT_EQ(Run({"/runonce"}).ExitCode, 1);
  EXPECT_FALSE(std::filesystem::exists(Marker));
  EXPECT_EQ(ReadWholeFile(Store), Text);
  std::vector<std::string> Lines;
  for (const auto &Entry : ReadLogEntries(Dir.File("BRVServ.log")))
    Lines.push_back(std::to_string(Entry.Level) + " " + Entry.Message);
  // On the defaults the error goes to the event log too, which the test
  // leaves missing: its loss is said last.
  ASSERT_EQ(Lines.size(), 4u) << ::testing::PrintToString(Lines);
  EXPECT_EQ(Lines[0], "1 \"Brisvane\" started.");
  EXPECT_EQ(Lines[1].rfind("3 CompareIPs error \"" + Error, 0), 0u) << Lines[1];
  EXPECT_EQ(Lines[2], "1 " + Stopped);
  EXPECT_EQ(Lines[3], "3 1 entry for the system log was lost.");
  const std::string Named = Lines[1].substr(std::string("3 CompareIPs error \"").size());
  EXPECT_NE(Named.find(".reg:" + std::to_string(std::count(Text.begin(), Text.end(), '\n')) + ": "),
            std::string::npos)
      << Named;

  const std::string Reason = Named.substr(0, Named.size() - 2) + "\n"; // without "\"."
  for (const auto &Args :
       std::vector<std::vector<std::string>>{{"/stop"}, {"/recheck"}, {"/reset"}, {"/start"}}) {
    const TRunResult Result = Run(Args);
    EXPECT_EQ(Result.ExitCode, 1) << Args[0];
    EXPECT_EQ(Result.Err, Reason) << Args[0];
  }
  for (const auto &Args : std::vector<std::vector<std::string>>{
           {"/install"}, {"/uninstall"}, {"/uninstall", "/testifinstalled"}}) {
    const TRunResult Result = Run(Args);
    EXPECT_EQ(Result.ExitCode, 1) << Args[0];
    EXPECT_NE(Result.Err.find("with error: \"" + Reason.substr(0, Reason.size() - 1) + "\""),
              std::string::npos)
        << Result.Err;
  }
  EXPECT_EQ(ReadWholeFile(Store), Text);
}

// A one-check run asked to reset, whose deletion of the notified addresses
// cannot be written (the file size limit, below the registry file's size):
// the write fails rather than SIGXFSZ ending the process, the log says why,
// and the run exits 1 although its check itself found nothing to do.
TEST_F(OutcomeTest, OneCheckRunWhoseResetCannotBeWrittenFails) {
  SetString("Filler", std::string(40000, 'x'));
  {
    TRegistry Reg;
    ASSERT_TRUE(Reg.OpenKey("\\SOFTWARE\\Tamsorin\\Brisvane\\SavedIPs", true));
    Reg.WriteInteger("1", 0x0100A8C0);
  }
  const std::string Before = ReadWholeFile(Dir.File("registry.reg"));
  TRunResult Result;
  {
    TFileSizeLimit Limit(20000);
    Result = Run({"/runonce", "/reset"});
  }
  EXPECT_EQ(Result.ExitCode, 1) << Result.Err;
  EXPECT_EQ(Count("Failed to set data for 'SOFTWARE\\Tamsorin\\Brisvane\\SavedIPs': cannot write "
                  "the registry file " +
                  Dir.File("registry.reg") + ": File too large"),
            1)
      << ::testing::PrintToString(Messages());
  EXPECT_EQ(Count("Nothing to do - mail, FTP, FrontPage, HTTP, and Command are all turned off."),
            1);
  EXPECT_EQ(ReadWholeFile(Dir.File("registry.reg")), Before);
}

class StopSignalTest : public OutcomeTest, public ::testing::WithParamInterface<int> {};

// Ctrl-C, a closed terminal or a plain kill end a foreground run as Exit
// does: the stop line, exit code 0, and no file left on the window bus. The
// files of a window whose process died are gone once the next run starts.
TEST_P(StopSignalTest, EndsTheForegroundRunAsExitDoes) {
  std::filesystem::create_directories(Windows());
  const std::string Stale = Windows() + "/999999999-1";
  {
    UniqueFd Fd(socket(AF_UNIX, SOCK_DGRAM, 0));
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    std::snprintf(Address.sun_path, sizeof Address.sun_path, "%s.sock", Stale.c_str());
    ASSERT_EQ(bind(Fd.Get(), reinterpret_cast<sockaddr *>(&Address), sizeof Address), 0);
  }
  WriteWholeFile(Stale + ".text", "BRVRunIt");
  ASSERT_EQ(WindowFiles().size(), 2u);
  auto RunIt = Start({"/runit"});
  ASSERT_TRUE(WaitForLog(FirstCheck)) << RunIt->Err();
  const std::vector<std::string> Own = WindowFiles();
  EXPECT_EQ(Own.size(), 2u);
  for (const std::string &Name : Own)
    EXPECT_EQ(Name.find("999999999-"), std::string::npos) << Name;
  ASSERT_EQ(kill(RunIt->Pid(), GetParam()), 0);
  EXPECT_EQ(RunIt->Wait(), 0) << RunIt->Err();
  EXPECT_EQ(Count(Stopped), 1);
  EXPECT_EQ(WindowFiles(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest, ::testing::Values(SIGINT, SIGHUP, SIGTERM),
                         [](const auto &Info) { return std::string(sigabbrev_np(Info.param)); });

// Ctrl-C during the one-check run's check: the check stops (its command is
// killed or never starts), so the run fails, and it ends as Exit ends it.
TEST_F(OutcomeTest, InterruptedOneCheckRunEndsCleanlyAndStaleWindowsGo) {

  SetInt("DoForceUpdate", 1);
  SetInt("DoCommand", 1);
  SetString("CommandString", "/bin/sleep 60");
  SetInt("CommandTime", 120000);
  auto RunOnce = Start({"/runonce"});
  ASSERT_TRUE(WaitForLog(FirstCheck)) << RunOnce->Err();
  ASSERT_EQ(kill(RunOnce->Pid(), SIGINT), 0);
  EXPECT_EQ(RunOnce->Wait(), 1) << RunOnce->Err();
  EXPECT_EQ(Count(Stopped), 1);
  EXPECT_EQ(WindowFiles(), std::vector<std::string>{});
}

} // namespace

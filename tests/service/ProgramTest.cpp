// The program entry through the real executable: the switches and what each
// leads to, one instance per mode, the one-check run and commands reaching a
// running tray window.
#include "service/BrvServFixture.h"

#include "platform/Mutex.h"
#include "support/FolderWatch.h"
#include "support/ForeignFolder.h"
#include "support/HttpPeer.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <regex>
#include <sys/inotify.h>
#include <unistd.h>

using namespace brvserv;

namespace {

const std::string Parameters =
    "Parameters are:  \"/install\", \"/uninstall\", \"/config\", \"/runit\", \"/reset\", "
    "\"/recheck\", \"/runonce\", \"/silent\", \"/start\", and \"/stop\".\n";
const std::string NotInstalled = "The service does not appear to be installed correctly.\n";
// Without a display the GUI module cannot show the configuration window.
const std::string NoConfig = "BRVServ: no display to show the configuration window on.\n";

struct TSwitchCase {
  std::vector<std::string> Args;
  bool Win9x;
  int ExitCode;
  std::string Out, Err;
};

void PrintTo(const TSwitchCase &Case, std::ostream *Out) {
  *Out << (Case.Win9x ? "9x:" : "NT:");
  for (const auto &Arg : Case.Args)
    *Out << " " << Arg;
}

class SwitchTest : public TBrvServTest, public ::testing::WithParamInterface<TSwitchCase> {};

TEST_P(SwitchTest, EndsWithItsText) {
  const TSwitchCase &Case = GetParam();
  TScopedEnv Platform("BRV_PLATFORM", Case.Win9x ? std::optional<std::string>("9x") : std::nullopt);
  const TRunResult Result = Run(Case.Args);
  EXPECT_EQ(Result.ExitCode, Case.ExitCode);
  EXPECT_EQ(Result.Out, Case.Out);
  EXPECT_EQ(Result.Err, Case.Err);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, SwitchTest,
    ::testing::Values(
        // No mode: the list of parameters, whatever else is given.
        TSwitchCase{{"/bogus"}, false, 2, Parameters, ""},
        TSwitchCase{{"runit"}, false, 2, Parameters, ""},
        TSwitchCase{{"/runit2"}, false, 2, Parameters, ""},
        TSwitchCase{{"/silent"}, false, 2, Parameters, ""},
        TSwitchCase{{"-startonexit"}, false, 2, Parameters, ""},
        TSwitchCase{{"/testifinstalled", "/allowtestfromfile"}, false, 2, Parameters, ""},
        // The configuration window comes before the run modes.
        TSwitchCase{{"/config"}, false, 1, "", NoConfig},
        TSwitchCase{{"-ShowDefaults"}, false, 1, "", NoConfig},
        TSwitchCase{{"/CONFIG", "/runit"}, false, 1, "", NoConfig},
        // Commands: without the service, the window path reaches nobody and
        // the service path reports that it is missing, and fails; /silent
        // shows nothing but still fails.
        TSwitchCase{{"/reset"}, false, 1, "", NotInstalled},
        TSwitchCase{{"-RECHECK"}, false, 1, "", NotInstalled},
        TSwitchCase{{"/Start"}, false, 1, "", NotInstalled},
        TSwitchCase{{"/stop", "/silent"}, false, 1, "", ""},
        // Uninstall of a service that is not there.
        TSwitchCase{{"/uninstall", "/testifinstalled"}, false, 0, "", ""},
        TSwitchCase{{"/uninstall"},
                    false,
                    1,
                    "",
                    "Service \"Brisvane\" failed to uninstall with error: \"The specified service "
                    "does not exist as an installed service.\"\n"},
        // Windows 9x: commands only go to windows; uninstall removes the
        // start-up entry, which is not there.
        TSwitchCase{{"/reset"}, true, 0, "\"Reset\" command sent.\n", ""},
        TSwitchCase{{"/start"}, true, 0, "\"Start\" command sent.\n", ""},
        TSwitchCase{{"/uninstall"}, true, 1, "", "Service uninstall failed.\n"},
        TSwitchCase{{"/uninstall", "/silent"}, true, 1, "", "Service uninstall failed.\n"},
        TSwitchCase{{"/uninstall", "/silent", "-TestIfInstalled"}, true, 0, "", ""}));

// The executable looks for its libraries where the system keeps them and
// beside itself, never in the folder it is started from: files there that
// are named like its libraries change nothing.
TEST_F(TBrvServTest, StartsWhateverTheCurrentFolderHolds) {
  const std::string Folder = Dir.File("current");
  std::filesystem::create_directories(Folder);
  for (const char *Name : {"libc.so.6", "libstdc++.so.6"})
    WriteWholeFile(Folder + "/" + Name, "not a library\n");
  const std::filesystem::path Before = std::filesystem::current_path();
  std::filesystem::current_path(Folder);
  const TRunResult Result = Run({"/bogus"});
  std::filesystem::current_path(Before);
  EXPECT_EQ(Result.ExitCode, 2) << Result.Err;
  EXPECT_EQ(Result.Out, Parameters);
  EXPECT_EQ(Result.Err, "");
}

// The messages of the log that are one of Wanted, in order.
std::vector<std::string> Only(const std::vector<std::string> &Messages,
                              const std::vector<std::string> &Wanted) {
  std::vector<std::string> Out;
  for (const auto &Message : Messages)
    if (std::find(Wanted.begin(), Wanted.end(), Message) != Wanted.end())
      Out.push_back(Message);
  return Out;
}

struct TRunOnceCase {
  std::vector<std::string> Args;
  std::vector<std::string> Lines; // the run's lines among those below
};

void PrintTo(const TRunOnceCase &Case, std::ostream *Out) {
  for (const auto &Arg : Case.Args)
    *Out << Arg << " ";
}

class RunOnceTest : public TBrvServTest, public ::testing::WithParamInterface<TRunOnceCase> {};

TEST_P(RunOnceTest, ChecksOnceAndEndsByItself) {
  const TRunResult Result = Run(GetParam().Args);
  EXPECT_EQ(Result.ExitCode, 0);
  EXPECT_EQ(Result.Out, "");
  EXPECT_EQ(Result.Err, "");
  const std::vector<std::string> Lines = {"\"Brisvane\" started.",
                                          "Resetting.",
                                          "should be checking IP's - Recheck",
                                          "should be checking IP's - Reset",
                                          "should be checking IP's - timeout",
                                          "Terminating",
                                          "\"Brisvane\" stopped."};
  EXPECT_EQ(Only(Messages(), Lines), GetParam().Lines);
  // No tray icon in the one-check run, so no word about its absence either.
  for (const auto &Message : Messages())
    EXPECT_EQ(Message.rfind("No tray icon", 0), std::string::npos) << Message;
}

INSTANTIATE_TEST_SUITE_P(Modes, RunOnceTest,
                         ::testing::Values(TRunOnceCase{{"/runonce"},
                                                        {"\"Brisvane\" started.",
                                                         "should be checking IP's - Recheck",
                                                         "Terminating", "\"Brisvane\" stopped."}},
                                           TRunOnceCase{{"-RunOnce", "/reset"},
                                                        {"\"Brisvane\" started.", "Resetting.",
                                                         "should be checking IP's - Reset",
                                                         "Terminating", "\"Brisvane\" stopped."}}));

// The log's time stamps follow the user's date and time formats: a German
// locale, built for the test, writes the date as dd.mm.yyyy.
TEST_F(RunOnceTest, LogTimeStampsFollowTheUsersFormats) {
  const std::string Locales = Dir.File("locale");
  std::filesystem::create_directory(Locales);
  const std::string Build =
      "localedef -i de_DE -f UTF-8 " + Locales + "/de_DE.UTF-8 >/dev/null 2>&1";
  if (std::system(Build.c_str()) != 0)
    GTEST_SKIP() << "localedef cannot build de_DE.UTF-8 here (package locales missing?)";
  TScopedEnv LocPath{"LOCPATH", Locales};
  TScopedEnv Time{"LC_TIME", std::string("de_DE.UTF-8")};
  TScopedEnv All{"LC_ALL", std::nullopt};

  ASSERT_EQ(Run({"/runonce"}).ExitCode, 0);
  const std::string Log = ReadWholeFile(LogFile());
  EXPECT_TRUE(std::regex_search(Log, std::regex(R"(^\d:  \d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d:  )")))
      << Log.substr(0, 200);
}

// A run mode or the configuration window whose runtime folder is not this
// user's own does not start: its mutex cannot be created, the message names
// the folder and says why, and the process fails.
TEST_F(TBrvServTest, RefusesARuntimeFolderNotItsOwn) {
  for (const brvtest::TForeignFolder &Case : brvtest::ForeignFolders) {
    if (!brvtest::CanMake(Case))
      continue;
    SCOPED_TRACE(Case.Name);
    const std::string Folder = Dir.File(std::string("run-") + Case.Name);
    ASSERT_TRUE(Case.Make(Folder));
    TScopedEnv Here{"BRV_RUNTIME_DIR", Folder};
    for (const auto &[Mode, Mutex] :
         {std::pair{"/runonce", "BRVServ - Run"}, std::pair{"/config", "BRVServ - Config"}}) {
      const TRunResult Result = Run({Mode});
      EXPECT_EQ(Result.ExitCode, 1) << Mode;
      EXPECT_EQ(Result.Err, fmt::format("The mutex \"{}\" cannot be created: {}.\n", Mutex,
                                        Case.Fault(Folder)));
    }
  }
  EXPECT_EQ(Count("\"Brisvane\" started."), 0);
}

class RunItTest : public TBrvServTest {
protected:
  // Starts /runit and waits until its first check has run.
  std::unique_ptr<TBrvProcess> StartRunIt() {
    auto Process = Start({"/runit"});
    EXPECT_TRUE(WaitForLog("should be checking IP's - Recheck")) << Process->Err();
    return Process;
  }
};

TEST_F(RunItTest, TakesCommandsAndRefusesASecondRun) {
  auto RunIt = StartRunIt();

  // Both run modes share one mutex.
  for (const std::vector<std::string> &Args :
       {std::vector<std::string>{"/runit"}, std::vector<std::string>{"/runonce"}}) {
    const TRunResult Second = Run(Args);
    EXPECT_EQ(Second.ExitCode, 1) << Args[0];
    EXPECT_EQ(Second.Err, "BRVServ is already running.\n") << Args[0];
  }

  // A reset reaches the window although no service is installed: the
  // command worked, and the box says where it went.
  TRunResult Reset = Run({"/reset"});
  EXPECT_EQ(Reset.ExitCode, 0);
  EXPECT_EQ(Reset.Out, NotInstalled + "The running \"/runit\" received the command.\n");
  EXPECT_EQ(Reset.Err, "");
  EXPECT_TRUE(WaitForLog("should be checking IP's - Reset"));
  EXPECT_EQ(Count("Resetting."), 1);
  Run({"-recheck", "/silent"});
  EXPECT_TRUE(WaitForLog("should be checking IP's - Recheck", 2));

  // The window took it, though the service path failed: done.
  TRunResult Stop = Run({"/stop", "/silent"});
  EXPECT_EQ(Stop.ExitCode, 0);
  EXPECT_EQ(Stop.Out + Stop.Err, "");
  EXPECT_EQ(RunIt->Wait(), 0);
  EXPECT_EQ(Count("\"Brisvane\" stopped."), 1);
  EXPECT_EQ(Count("should be checking IP's - Recheck"), 2);
  // The mutex went with the process.
  EXPECT_EQ(Run({"/runonce"}).ExitCode, 0);
}

// The libraries that a process has mapped whose file names hold Part.
int MappedLibraries(pid_t Pid, const std::string &Part) {
  std::ifstream Maps("/proc/" + std::to_string(Pid) + "/maps");
  int Count = 0;
  for (std::string Line; std::getline(Maps, Line);)
    Count += Line.find(Part) != std::string::npos;
  return Count;
}

TEST_F(RunItTest, LoadsTheTransferAndTlsLibrariesOnlyForItsFirstTransfer) {
  auto RunIt = StartRunIt();
  for (const char *Library : {"libcurl", "libssl", "libcrypto", "libgnutls"})
    EXPECT_EQ(MappedLibraries(RunIt->Pid(), Library), 0) << Library;

  // The next check notifies by HTTP.
  THttpPeer Peer({{.Path = "/update", .Body = "good"}});
  SetInt("DoHTTP", 1);
  SetInt("DoForceUpdate", 1);
  SetString("HttpURL", Peer.Url("/update"));
  SetString("HttpParameters", "checked=1");
  Run({"/recheck", "/silent"});
  ASSERT_TRUE(WaitForLog("New IPs sent using HTTP.")) << ReadWholeFile(LogFile());
  ASSERT_EQ(Peer.Requests().size(), 1u);
  EXPECT_EQ(Peer.Requests()[0].Query, "checked=1");
  EXPECT_GT(MappedLibraries(RunIt->Pid(), "libcurl"), 0);

  Run({"/stop", "/silent"});
  EXPECT_EQ(RunIt->Wait(), 0);
}

struct TNoIconCase {
  std::optional<std::string> Display, QtPlatform;
  std::string Line;
};

void PrintTo(const TNoIconCase &Case, std::ostream *Out) {
  *Out << "DISPLAY=" << Case.Display.value_or("")
       << " QT_QPA_PLATFORM=" << Case.QtPlatform.value_or("");
}

class NoTrayIconTest : public RunItTest, public ::testing::WithParamInterface<TNoIconCase> {};

TEST_P(NoTrayIconTest, RunsWithoutIconAndSaysWhy) {
  TScopedEnv Display("DISPLAY", GetParam().Display);
  TScopedEnv Qt("QT_QPA_PLATFORM", GetParam().QtPlatform);
  auto RunIt = StartRunIt();
  EXPECT_EQ(Count(GetParam().Line), 1);
  Run({"/stop", "/silent"});
  EXPECT_EQ(RunIt->Wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Environments, NoTrayIconTest,
    ::testing::Values(TNoIconCase{std::nullopt, std::nullopt, "No tray icon: no display."},
                      TNoIconCase{":0", "offscreen",
                                  "No tray icon: the offscreen platform has no system tray."}));

} // namespace

// /config opens the window from the GUI module (offscreen here) and holds the
// configuration mutex: a second /config is refused while a run mode may still
// start beside it. The window writes nothing by itself.
TEST_F(TBrvServTest, ConfigWindowOneAtATime) {
  TScopedEnv Offscreen{"QT_QPA_PLATFORM", "offscreen"};
  const std::string Stored = ReadWholeFile(Dir.File("registry.reg"));
  auto Config = Start({"/config"});
  ASSERT_TRUE(WaitUntil([] {
    THandle Probe(CreateMutex(nullptr, true, "BRVServ - Config"));
    return GetLastError() == ERROR_ALREADY_EXISTS;
  }));
  const TRunResult Second = Run({"/ShowDefaults"});
  EXPECT_EQ(Second.ExitCode, 1);
  EXPECT_EQ(Second.Err, "BRVServ is already running.\n");
  EXPECT_EQ(ReadWholeFile(Dir.File("registry.reg")), Stored);
  EXPECT_EQ(Run({"/runonce"}).ExitCode, 0);
  // The window is still open.
  EXPECT_EQ(kill(Config->Pid(), 0), 0);
}

// One copy of the program's layers in a /config process: the executable's
// start-up is the only one, so the help layer makes its log once (and probes
// its folder once for each of its two checks), as the executable, and the
// window's help writes to that same log. The window is open once its help
// system has logged its creation; the test then ends it.
TEST_F(TBrvServTest, ConfigModeStartsTheHelpLayerOnce) {
  if (!std::filesystem::exists(std::string(BRV_BINARY_DIR) + "/src/libbrvgui.so"))
    GTEST_SKIP() << "no GUI module in this build";
  TScopedEnv Offscreen{"QT_QPA_PLATFORM", "offscreen"};
  Exe = CopyProgram(Dir.File("bin"));
  const std::string Log = Dir.File("bin/HHDebug.txt");
  // Deletions are watched too, so that no two creations of one name come in
  // a row (inotify would merge them).
  brvtest::TFolderWatch Watch(Dir.File("bin"), IN_CREATE | IN_DELETE);
  ASSERT_TRUE(Watch);
  auto Config = Start({"/config", "/debug"});
  ASSERT_TRUE(WaitUntil([&] {
    return ReadWholeFile(Log).find("THookHelpSystem.Create(") != std::string::npos;
  })) << ReadWholeFile(Log);
  ASSERT_EQ(kill(Config->Pid(), SIGTERM), 0);
  EXPECT_EQ(Config->Wait(), 128 + SIGTERM);

  std::map<std::string, int> Made = Watch.Names(IN_CREATE);
  EXPECT_EQ(Made["HHDebug.txt"], 1);
  EXPECT_EQ(Made["$_Temp_$.$$$"], 2);
  const std::string Text = ReadWholeFile(Log);
  const auto Count = [&](const std::string &Line) {
    int N = 0;
    for (size_t At = Text.find(Line); At != std::string::npos; At = Text.find(Line, At + 1))
      ++N;
    return N;
  };
  EXPECT_EQ(Count("Log File:"), 1) << Text;
  EXPECT_EQ(Count("_ModuleName =       \tBRVServ\r\n"), 1) << Text;
  EXPECT_EQ(Count("THookHelpSystem.Create("), 1) << Text;
}

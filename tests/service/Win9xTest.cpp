// The hidden service of Windows 9x (the layer's platform set to 9x): the
// start-up entry, the process registered as a service process (out of the
// starter's session, SIGHUP ignored) and its hidden run without tray icon,
// ended by the stop command.
#include "service/BrvServFixture.h"

#include "service/Win9xService.h"
#include "support/ProcessStat.h"

#include <fstream>

using namespace brvserv;

namespace {

struct THiddenCase {
  std::vector<std::string> Args;
  std::string Out;   // what the start shows
  bool EntryWritten; // the start-up entry exists afterwards
};

void PrintTo(const THiddenCase &Case, std::ostream *Out) {
  *Out << "args:";
  for (const auto &Arg : Case.Args)
    *Out << " " << Arg;
}

class Win9xTest : public TBrvServTest, public ::testing::WithParamInterface<THiddenCase> {
protected:
  TScopedEnv Platform{"BRV_PLATFORM", "9x"};

  static std::optional<std::string> Entry() {
    TRegistry Reg;
    if (!Reg.OpenKey(RunServicesKey, false) || !Reg.ValueExists(RunServicesValue))
      return std::nullopt;
    return Reg.ReadString(RunServicesValue);
  }

  // Field Index (from 1) of /proc/<pid>/stat after the command name.
  static long StatField(pid_t Pid, int Index) {
    return std::stol(ProcessStatFields(Pid).at(Index - 3));
  }
};

TEST_P(Win9xTest, StartsTheHiddenRunAsAServiceProcess) {
  auto Hidden = Start(GetParam().Args);
  ASSERT_TRUE(WaitForLog("should be checking IP's - Recheck")) << Hidden->Err();
  EXPECT_EQ(Hidden->Out(), GetParam().Out);
  EXPECT_EQ(Count("Win9xService succeeded."), 1);
  // Registered: no tray icon at all, so not even a word about one.
  for (const auto &Message : Messages())
    EXPECT_EQ(Message.rfind("No tray icon", 0), std::string::npos) << Message;
  // A session of its own (field 6 of stat) and SIGHUP ignored.
  EXPECT_EQ(StatField(Hidden->Pid(), 6), Hidden->Pid());
  std::ifstream Status("/proc/" + std::to_string(Hidden->Pid()) + "/status");
  std::string Line;
  unsigned long long Ignored = 0;
  while (std::getline(Status, Line))
    if (Line.rfind("SigIgn:", 0) == 0)
      Ignored = std::stoull(Line.substr(7), nullptr, 16);
  EXPECT_TRUE(Ignored & (1ULL << (SIGHUP - 1)));

  if (GetParam().EntryWritten)
    EXPECT_EQ(Entry(), ExePath());
  else
    EXPECT_FALSE(Entry());

  // A second hidden run is refused; the stop command ends the first.
  const TRunResult Second = Run({});
  EXPECT_EQ(Second.ExitCode, 1);
  EXPECT_EQ(Second.Err, "BRVServ is already running.\n");
  EXPECT_EQ(Run({"/stop"}).Out, "\"Stop\" command sent.\n");
  EXPECT_EQ(Hidden->Wait(), 0);
  EXPECT_EQ(Count("\"Brisvane\" stopped."), 1);

  if (GetParam().EntryWritten) {
    const TRunResult Uninstall = Run({"-UNINSTALL"});
    EXPECT_EQ(Uninstall.ExitCode, 0);
    EXPECT_EQ(Uninstall.Out, "Service uninstalled successfully.\n");
    EXPECT_FALSE(Entry());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Starts, Win9xTest,
    ::testing::Values(THiddenCase{{"/install"}, "Service installed successfully.\n", true},
                      THiddenCase{{"/install", "/silent"}, "", true},
                      THiddenCase{
                          {"/install", "/uninstall"}, "Service installed successfully.\n", true},
                      // As at boot: no parameters, whether or not the entry exists.
                      THiddenCase{{}, "", false}));

} // namespace

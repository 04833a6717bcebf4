// Running the real BRVServ executable in a test: a folder of the test's own
// with its registry file (log settings sending every line to a log file, no
// action on), runtime folder and event-log socket path; the executable run to
// its end with its output captured, or started in the background and stopped
// by its process id.
#pragma once

#include "platform/Registry.h"
#include "settings/RegUnit.h"
#include "support/LogFile.h"
#include "support/PeerProcess.h"
#include "support/ProgramCopy.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace brvserv {

inline std::string ExePath() {
  return std::string(BRV_BINARY_DIR) + "/src/BRVServ";
}

using brvtest::CopyProgram;
using brvtest::ProgramFiles;

struct TRunResult {
  int ExitCode = -1; // -1: it did not end within the bound and was killed
  std::string Out, Err;
};

// A BRVServ process (Exe) started in the background, its input from InFile;
// killed when the object goes while it still runs. The stop signals and
// SIGXFSZ have their default actions in it, whatever the test's own are.
class TBrvProcess {
public:
  TBrvProcess(const std::vector<std::string> &Args, const std::string &OutFile,
              const std::string &ErrFile, const std::string &Exe = ExePath(),
              const std::string &InFile = "/dev/null")
      : FOutFile(OutFile), FErrFile(ErrFile) {
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, 0, InFile.c_str(), O_RDWR | O_NOCTTY, 0);
    posix_spawn_file_actions_addopen(&Actions, 1, OutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&Actions, 2, ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<std::string> Argv{Exe};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    std::vector<char *> Ptrs;
    for (auto &Arg : Argv)
      Ptrs.push_back(Arg.data());
    Ptrs.push_back(nullptr);
    posix_spawnattr_t Attr;
    posix_spawnattr_init(&Attr);
    sigset_t Defaults;
    sigemptyset(&Defaults);
    for (int Signal : {SIGINT, SIGHUP, SIGTERM, SIGXFSZ})
      sigaddset(&Defaults, Signal);
    posix_spawnattr_setsigdefault(&Attr, &Defaults);
    posix_spawnattr_setflags(&Attr, POSIX_SPAWN_SETSIGDEF);
    if (posix_spawn(&FPid, Ptrs[0], &Actions, &Attr, Ptrs.data(), environ) != 0)
      FPid = -1;
    posix_spawnattr_destroy(&Attr);
    posix_spawn_file_actions_destroy(&Actions);
  }
  ~TBrvProcess() {
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
  }
  TBrvProcess(const TBrvProcess &) = delete;
  TBrvProcess &operator=(const TBrvProcess &) = delete;

  pid_t Pid() const { return FPid; }

  // Waits for the end (a generous bound, so that a hang fails instead of
  // holding the suite); the exit code, -1 when it had to be killed.
  int Wait(int BoundMs = 60000) {
    if (FPid <= 0)
      return -1;
    int Status = 0;
    int PidFd = static_cast<int>(syscall(SYS_pidfd_open, FPid, 0));
    if (PidFd >= 0) {
      pollfd P{PidFd, POLLIN, 0};
      while (poll(&P, 1, BoundMs) < 0 && errno == EINTR) {
      }
      close(PidFd);
    }
    if (waitpid(FPid, &Status, WNOHANG) != FPid) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
      FPid = -1;
      return -1;
    }
    FPid = -1;
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
  }

  std::string Out() const { return ReadWholeFile(FOutFile); }
  std::string Err() const { return ReadWholeFile(FErrFile); }

private:
  pid_t FPid = -1;
  std::string FOutFile, FErrFile;
};

// systemd as the machines that run the tests cannot have it: a folder of
// units (BRV_SYSTEMD_UNIT_DIR) and a stand-in systemctl first on PATH that
// logs its calls, all in Dir.
class TFakeSystemd {
public:
  explicit TFakeSystemd(const TTempDir &Dir)
      : FUnits(Dir.File("units")), FBin(Dir.File("bin")), FCalls(Dir.File("systemctl.log")) {
    std::filesystem::create_directories(FUnits);
    std::filesystem::create_directories(FBin);
    WriteWholeFile(FBin + "/systemctl", "#!/bin/sh\nexec /usr/bin/python3 " BRV_TEST_PEERS_DIR
                                        "/fake_systemctl.py \"$@\"\n");
    std::filesystem::permissions(FBin + "/systemctl", std::filesystem::perms::owner_all);
  }
  std::string Unit() const { return ReadWholeFile(FUnits + "/brvservice.service"); }
  bool HasUnit() const { return std::filesystem::exists(FUnits + "/brvservice.service"); }
  std::string Calls() const { return ReadWholeFile(FCalls); }

private:
  std::string FUnits, FBin, FCalls;
  TScopedEnv FUnitDir{"BRV_SYSTEMD_UNIT_DIR", FUnits};
  TScopedEnv FPath{"PATH", FBin + ":" + std::getenv("PATH")};
  TScopedEnv FCallLog{"BRV_TEST_SYSTEMCTL_LOG", FCalls};
};

// The fixture: every BRV_ variable of the executable points into the test's
// folder; no systemd, the NT family, no display.
class TBrvServTest : public ::testing::Test {
protected:
  TBrvServTest() {
    SetInt("LogToFile", 0);
    SetInt("LogToEvent", 4);
    SetString("LogFileName", LogFile());
    SetInt("DoMail", 0);
    SetInt("ChkIPDelay", 3600);
  }

  std::string LogFile() const { return Dir.File("brv.log"); }

  // The messages of the log file so far.
  std::vector<std::string> Messages() const {
    std::vector<std::string> Out;
    for (const auto &Entry : ReadLogEntries(LogFile()))
      Out.push_back(Entry.Message);
    return Out;
  }
  int Count(const std::string &Message) const {
    int N = 0;
    for (const auto &Got : Messages())
      N += Got == Message;
    return N;
  }
  bool WaitForLog(const std::string &Message, int Times = 1) const {
    return WaitUntil([&] { return Count(Message) >= Times; });
  }

  static void SetInt(const std::string &Name, int32_t Value) {
    TRegistry Reg;
    ASSERT_TRUE(Reg.OpenKey(SettingsKey, true));
    Reg.WriteInteger(Name, Value);
  }
  static void SetString(const std::string &Name, const std::string &Value) {
    TRegistry Reg;
    ASSERT_TRUE(Reg.OpenKey(SettingsKey, true));
    Reg.WriteString(Name, Value);
  }

  std::unique_ptr<TBrvProcess> Start(const std::vector<std::string> &Args) {
    ++FRuns;
    return std::make_unique<TBrvProcess>(Args, Dir.File("out" + std::to_string(FRuns)),
                                         Dir.File("err" + std::to_string(FRuns)), Exe, Input);
  }
  TRunResult Run(const std::vector<std::string> &Args) {
    auto Process = Start(Args);
    TRunResult Result;
    Result.ExitCode = Process->Wait();
    Result.Out = Process->Out();
    Result.Err = Process->Err();
    return Result;
  }

  // The executable that Start runs, and its input.
  std::string Exe = ExePath();
  std::string Input = "/dev/null";

  TTempDir Dir;
  TScopedEnv Registry{"BRV_REGISTRY", Dir.File("registry.reg")};
  TScopedEnv Runtime{"BRV_RUNTIME_DIR", Dir.File("run")};
  TScopedEnv EventLog{"BRV_EVENTLOG_SOCKET", Dir.File("no-eventlog")};
  TScopedEnv NoSystemd{"BRV_SYSTEMD_UNIT_DIR", ""};
  TScopedEnv NoPlatform{"BRV_PLATFORM", std::nullopt};
  TScopedEnv NoConnect{"BRV_SERVICE_CONNECT", std::nullopt};
  TScopedEnv NoDisplay{"DISPLAY", std::nullopt};
  TScopedEnv NoWayland{"WAYLAND_DISPLAY", std::nullopt};
  TScopedEnv NoQtPlatform{"QT_QPA_PLATFORM", std::nullopt};

private:
  int FRuns = 0;
};

} // namespace brvserv

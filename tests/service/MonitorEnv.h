// What the monitor thread and the request server need around them in a test:
// a registry file of their own (the log settings, the check interval, the
// actions off), the log file it names, the run-mode flags back at their start
// values afterwards, and waits on the main thread that serve the threads'
// synchronised log calls meanwhile.
#pragma once

#include "platform/MessageLoop.h"
#include "service/ThreadUnit.h"
#include "settings/RegUnit.h"
#include "support/LogFile.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

class TMonitorEnv {
public:
  // Settings values beyond the log ones: lines like "\"ChkIPDelay\"=dword:0000000a".
  explicit TMonitorEnv(const std::vector<std::string> &Values = {})
      : FRegistry("BRV_REGISTRY", FDir.File("registry.reg")),
        FRuntime("BRV_RUNTIME_DIR", FDir.File("run")) {
    std::ofstream File(FDir.File("registry.reg"), std::ios::binary);
    File << "Windows Registry Editor Version 5.00\r\n\r\n"
         << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tamsorin\\Brisvane]\r\n"
         << "\"LogToFile\"=dword:00000000\r\n"
         << "\"LogToEvent\"=dword:00000004\r\n"
         << "\"LogFileName\"=\"" << LogFile() << "\"\r\n"
         << "\"DoMail\"=dword:00000000\r\n";
    for (const auto &Value : Values)
      File << Value << "\r\n";
    File.close();
    LoadSettings();
  }
  ~TMonitorEnv() {
    RecheckInitial = true;
    ResetInitial = false;
    RunOnceMode = false;
    SetDefaults();
  }
  TMonitorEnv(const TMonitorEnv &) = delete;
  TMonitorEnv &operator=(const TMonitorEnv &) = delete;

  const TTempDir &Dir() const { return FDir; }
  std::string LogFile() const { return FDir.File("brv.log"); }

  // The messages of the log file, oldest first.
  std::vector<std::string> Messages() const {
    std::vector<std::string> Out;
    for (const auto &Entry : ReadLogEntries(LogFile()))
      Out.push_back(Entry.Message);
    return Out;
  }
  std::vector<TLogEntry> Entries() const { return ReadLogEntries(LogFile()); }

private:
  TTempDir FDir;
  TScopedEnv FRegistry;
  TScopedEnv FRuntime;
};

// Waits on the main thread until Fd is readable, serving the synchronised
// calls of other threads meanwhile. False when nothing came for so long that
// the test has gone wrong (a guard against hanging, not a measure of speed).
inline bool WaitServing(int Fd) {
  return TMessageLoop::Main().WaitServing(Fd, 30000);
}

// Serves the synchronised calls of other threads on the main thread, a
// millisecond a round, until Done is true or Rounds have gone by; Done's last
// result.
inline bool ServeUntil(const std::function<bool()> &Done, int Rounds = 5000) {
  for (int I = 0; I < Rounds; ++I) {
    if (Done())
      return true;
    TMessageLoop::Main().WaitServing(-1, 1);
  }
  return Done();
}

// The messages of List that begin with one of Prefixes, in order.
inline std::vector<std::string> Only(const std::vector<std::string> &List,
                                     const std::vector<std::string> &Prefixes) {
  std::vector<std::string> Out;
  for (const auto &Line : List)
    for (const auto &Prefix : Prefixes)
      if (Line.rfind(Prefix, 0) == 0) {
        Out.push_back(Line);
        break;
      }
  return Out;
}

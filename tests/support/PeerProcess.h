// Groundwork for the real protocol peers that tests start on loopback: a
// temporary folder of their own, the peer process stopped by its process id,
// free ports and small file helpers.
#pragma once

#include "support/WaitUntil.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

// A new folder under $TMPDIR (or /tmp), removed with its content on
// destruction.
class TPeerFolder {
public:
  explicit TPeerFolder(const std::string &Prefix = "brv-peer");
  ~TPeerFolder();
  TPeerFolder(TPeerFolder &&Other) noexcept;
  TPeerFolder &operator=(TPeerFolder &&Other) noexcept;
  TPeerFolder(const TPeerFolder &) = delete;
  TPeerFolder &operator=(const TPeerFolder &) = delete;

  const std::filesystem::path &Path() const { return FPath; }
  std::filesystem::path operator/(const std::string &Name) const { return FPath / Name; }

private:
  std::filesystem::path FPath;
};

struct TPortPeer;

// A peer process started with posix_spawn, its standard output and error
// appended to LogFile. Stop (also the destructor) sends SIGTERM to its
// process id, waits a bounded while for it to end, then sends SIGKILL.
class TPeerProcess {
public:
  TPeerProcess() = default;
  TPeerProcess(const std::vector<std::string> &Argv, const std::filesystem::path &LogFile);
  ~TPeerProcess();
  TPeerProcess(TPeerProcess &&Other) noexcept;
  TPeerProcess &operator=(TPeerProcess &&Other) noexcept;
  TPeerProcess(const TPeerProcess &) = delete;
  TPeerProcess &operator=(const TPeerProcess &) = delete;

  pid_t Pid() const { return FPid; }
  // Whether the process still runs; an ended one is reaped.
  bool Running();
  void Stop();
  // Forgets a process that the caller has reaped itself.
  void Release() { FPid = -1; }

private:
  friend TPortPeer StartPortPeer(const std::vector<std::string> &, const std::filesystem::path &,
                                 const std::string &);
  explicit TPeerProcess(pid_t Pid) : FPid(Pid) {}

  pid_t FPid = -1;
};

// A peer process that names the TCP port it serves on in the first line of
// its standard output.
struct TPortPeer {
  TPeerProcess Process;
  uint16_t Port = 0;
};

// Starts Argv (a path, or a name looked up on PATH) with its standard output
// on a pipe and its standard error in ErrorFile, and waits a bounded time for
// the port line. Raises std::runtime_error ("<What> did not start: " and what
// the peer wrote to ErrorFile) when none comes; the process is stopped then.
TPortPeer StartPortPeer(const std::vector<std::string> &Argv,
                        const std::filesystem::path &ErrorFile, const std::string &What);

// The folder of the peer scripts and configuration templates (tests/peers).
std::filesystem::path PeersDir();

// A TCP port of 127.0.0.1 that nothing listens on right now.
int FreeLoopbackPort();

// Waits until a TCP connection to 127.0.0.1:Port succeeds. False when the
// process ends first or the bounded number of attempts runs out.
bool WaitForPort(int Port, TPeerProcess &Process);

// Waits until File exists; its content, or empty when the process ended
// first or the attempts ran out.
std::string WaitForFile(const std::filesystem::path &File, TPeerProcess &Process);

// Runs Argv to its end with its standard output going to OutputFile; that
// output. Raises std::runtime_error when it cannot start or exits non-zero.
std::string RunAndCapture(const std::vector<std::string> &Argv,
                          const std::filesystem::path &OutputFile);

// Runs Argv to its end, its output thrown away. Its exit code, or -1 when
// it did not exit normally.
int RunForExitCode(const std::vector<std::string> &Argv);

std::string ReadWholeFile(const std::filesystem::path &File);
void WriteWholeFile(const std::filesystem::path &File, const std::string &Content);
// A shell script: "#!/bin/sh", Body and a line end, with the mode Mode.
void WriteScript(const std::filesystem::path &File, const std::string &Body, mode_t Mode = 0755);

// Text with every "@KEY@" replaced by its value.
std::string FillTemplate(std::string Text,
                         const std::vector<std::pair<std::string, std::string>> &Values);

// Standard base64 decoding; characters outside the alphabet are skipped.
std::string DecodeBase64(const std::string &Text);

// Lines of a text, without their line ends.
std::vector<std::string> SplitLines(const std::string &Text);
// Fields of a line separated by Separator.
std::vector<std::string> SplitFields(const std::string &Line, char Separator);

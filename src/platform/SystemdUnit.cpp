/*
 * Installs a service as a systemd unit and drives systemctl. Runs and UnitDir decide whether units
 * are used and where they live, following BRV_SYSTEMD_UNIT_DIR. UnitText renders a TUnit into unit
 * text, escaping every supplied word for systemd's specifier and quoting rules. Write puts that
 * text in place through a temporary file and a rename. Systemctl starts systemctl as a child
 * process, waits for it until a deadline and turns the outcome into a last error and a readable
 * Failure.
 */
#include "platform/SystemdUnit.h"

#include "platform/AsciiText.h"
#include "platform/Events.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/ServiceChannel.h"
#include "platform/ServiceControl.h"
#include "platform/SysError.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

extern char **environ;

namespace SystemdUnit {

namespace {

std::string EnvDir() {
  const char *Dir = getenv("BRV_SYSTEMD_UNIT_DIR");
  return Dir != nullptr ? Dir : "";
}

// Specifiers ("%") are doubled everywhere in a unit.
std::string EscapeSpecifiers(std::string_view Text) {
  std::string Out;
  for (char C : Text) {
    if (C == '%')
      Out += '%';
    Out += C;
  }
  return Out;
}

// One word of a command line or an assignment list: double-quoted, with
// backslash and double quote escaped; "$" doubled where variables expand.
std::string Quote(std::string_view Text, bool InCommand) {
  // Example: a$b"c gives "a$$b\"c" inside ExecStart and "a$b\"c" inside Environment=.
  std::string Out = "\"";
  for (char C : EscapeSpecifiers(Text)) {
    if (C == '\\' || C == '"')
      Out += '\\';
    else if (C == '$' && InCommand)
      Out += '$';
    Out += C;
  }
  return Out + "\"";
}

} // namespace

bool Runs() {
  if (const char *Dir = getenv("BRV_SYSTEMD_UNIT_DIR"))
    return *Dir != '\0';
  struct stat St {};
  return lstat("/run/systemd/system", &St) == 0 && S_ISDIR(St.st_mode);
}

std::string UnitDir() {
  std::string Dir = EnvDir();
  return Dir.empty() ? "/etc/systemd/system" : Dir;
}

std::string UnitName(std::string_view ServiceName) {
  return ServiceChannel::FileStem(ServiceName) + ".service";
}

std::string UnitPath(std::string_view ServiceName) {
  return UnitDir() + "/" + UnitName(ServiceName);
}

std::string UnitText(const TUnit &Unit) {
  std::string Exec;
  for (const std::string &Arg : SplitCommandLine(Unit.ImagePath)) {
    if (!Exec.empty())
      Exec += ' ';
    Exec += Quote(Arg, true);
  }
  std::string Environment =
      Quote(std::string(ServiceChannel::ConnectVar) + "=" + ServiceChannel::ConnectSystemd, false);
  for (char **Var = environ; *Var != nullptr; ++Var) {
    std::string_view Entry = *Var;
    if (Entry.rfind("BRV_", 0) == 0 &&
        Entry.rfind(std::string(ServiceChannel::ConnectVar) + "=", 0) != 0 &&
        Entry.find('\n') == std::string_view::npos) {
      Environment += ' ';
      Environment += Quote(Entry, false);
    }
  }
  std::string Text = "# The service \"" + EscapeSpecifiers(Unit.ServiceName) +
                     "\", written when it was installed.\n"
                     "[Unit]\n"
                     "Description=" +
                     EscapeSpecifiers(Unit.DisplayName) + "\n";
  if (Unit.AfterNetwork)
    Text += "After=network.target\n";
  Text += "\n[Service]\n"
          "Type=notify\n"
          "NotifyAccess=main\n"
          "Restart=on-failure\n"
          "ExecStart=" +
          Exec +
          "\n"
          "Environment=" +
          Environment +
          "\n"
          "\n[Install]\n"
          "WantedBy=multi-user.target\n";
  return Text;
}

bool Write(const TUnit &Unit) {
  std::string Path = UnitPath(Unit.ServiceName);
  std::string Temp = Path + ".tmp";
  std::string Text = UnitText(Unit);
  // O_NOFOLLOW refuses to open through a symbolic link at the temporary name; O_TRUNC drops
  // whatever an earlier failed run left there.
  UniqueFd Fd(open(Temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!Fd) {
    SetLastError(WinErrorFromErrno(errno));
    return false;
  }
  // fchmod sets 0644 whatever umask narrowed the open mode, and fsync puts the text on disk before
  // the rename makes it the unit.
  bool Written = WriteAll(Fd.Get(), Text) && fchmod(Fd.Get(), 0644) == 0 && fsync(Fd.Get()) == 0;
  // Saved before Reset, since closing the descriptor may change errno.
  int Error = errno;
  Fd.Reset();
  // The rename replaces the old unit in one step, so systemd never reads a half-written file. On
  // any failure the temporary file is removed and the first error is reported; when the writes
  // succeeded, that is the rename's own errno.
  if (!Written || rename(Temp.c_str(), Path.c_str()) != 0) {
    if (Written)
      Error = errno;
    unlink(Temp.c_str());
    SetLastError(WinErrorFromErrno(Error));
    return false;
  }
  return true;
}

bool Systemctl(const std::vector<std::string> &Args, DWORD TimeoutMs, std::string &Failure) {
  std::string Command = "systemctl";
  std::string Shown = "systemctl";
  for (const std::string &Arg : Args) {
    // Command quotes each argument for the process start; Shown is the unquoted form used only in
    // the Failure texts.
    Command += " \"" + Arg + "\"";
    Shown += " " + Arg;
  }
  Failure.clear();
  STARTUPINFO Startup;
  PROCESS_INFORMATION Info;
  if (!CreateProcess(nullptr, Command.c_str(), nullptr, nullptr, false, CREATE_IN_CALLER_GROUP,
                     nullptr, nullptr, &Startup, &Info)) {
    Failure = "\"systemctl\" could not be run.";
    return false;
  }
  THandle Process(Info.hProcess);
  DWORD Code = 0;
  if (WaitForSingleObject(Process.Get(), TimeoutMs) != WAIT_OBJECT_0) {
    TerminateProcess(Process.Get(), 1);
    Failure = fmt::format("\"{}\" did not end within {} s and was killed.", EscapeControls(Shown),
                          (TimeoutMs + 999) / 1000);
    SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
    return false;
  }
  if (!GetExitCodeProcess(Process.Get(), &Code))
    Code = 0xC0000000u; // collected elsewhere: its status is lost
  if (Code == 0)
    return true;
  // Exit codes 0..255 are reported as numbers; any larger value, including the marker set above
  // when the status is lost, reads as an abnormal end.
  Failure = Code <= 255
                ? fmt::format("\"{}\" ended with exit code {}.", EscapeControls(Shown), Code)
                : fmt::format("\"{}\" did not end normally.", EscapeControls(Shown));
  SetLastError(ERROR_PROCESS_ABORTED);
  return false;
}

} // namespace SystemdUnit

// The Control page (the background monitor's status and its four commands)
// and the Log page (the log file shown, and reset with an optional numbered
// archive).
#include "config/ConfigBindings.h"
#include "config/ConfigForm.h"

#include "platform/Files.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "platform/Platform.h"
#include "platform/UniqueFd.h"
#include "service/BRVUtil.h"
#include "service/Program.h"
#include "settings/RegUnit.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char *ServiceStatusText(int32_t Status) {
  switch (Status) {
  case 1:
    return "The service is not running.";
  case 2:
    return "The service is starting.";
  case 3:
    return "The service is stopping.";
  case 4:
    return "The service is running.";
  case 5:
    return "The service continue is pending.";
  case 6:
    return "The service pause is pending.";
  case 7:
    return "The service is paused.";
  case -2:
    return "Unknown - couldn't open Service Control Manager.";
  case -1:
    return "Unknown - couldn't open service.";
  default:
    return "Unknown status returned.";
  }
}

void LogBox(const std::string &Text, bool Failure = false) {
  MessageBox(Text, "BRVServ", MB_OK, Failure ? TMessageKind::Error : TMessageKind::Information);
}

// The permission bits of the file at Path; Otherwise when it has none.
mode_t ModeOf(const std::string &Path, mode_t Otherwise) {
  struct stat Info;
  return ::stat(Path.c_str(), &Info) == 0 ? (Info.st_mode & 07777) : Otherwise;
}

} // namespace

// --- Control page -----------------------------------------------------------

void TBRVConfig::btnRefreshStatClick() {
  if (IsWinNT()) {
    txtServiceStat->setText(ServiceStatusText(GetServiceStatus()));
    return;
  }
  // The hidden run holds its mutex while it runs. A mutex that cannot be
  // made throws; the handler's error box says why and the status stays.
  txtServiceStat->setText(OneInstance("BRVServ - Run", true)
                              ? "\"Brisvane\" appears to be stopped."
                              : "\"Brisvane\" appears to be running.");
}

void TBRVConfig::btnRecheckClick() {
  SendServiceCommand(CommandRecheck, "Recheck", false);
}

void TBRVConfig::btnResetClick() {
  SendServiceCommand(CommandReset, "Reset", false);
}

void TBRVConfig::btnStopClick() {
  SendServiceCommand(CommandStop, "Stop", false);
  btnRefreshStatClick();
}

void TBRVConfig::btnStartClick() {
  SendServiceCommand(CommandStart, "Start", false);
  btnRefreshStatClick();
}

// --- Log page ---------------------------------------------------------------

void TBRVConfig::btnRefreshLogClick() {
  std::string Text;
  if (ReadWholeFile(::LogFileName, Text)) {
    QString Lines = MemoShown(Text);
    if (Lines.endsWith('\n'))
      Lines.chop(1);
    txtLogFileContents->setPlainText(Lines);
  } else {
    LogBox("Reading the log file failed.", true);
  }
  // The newest lines in view, from their start: a long last line does not
  // take the level and the time out of view.
  txtLogFileContents->moveCursor(QTextCursor::End);
  txtLogFileContents->moveCursor(QTextCursor::StartOfBlock);
  txtLogFileContents->ensureCursorVisible();
  QScrollBar *Bar = txtLogFileContents->verticalScrollBar();
  Bar->setValue(Bar->maximum());
  txtLogFileContents->horizontalScrollBar()->setValue(0);
}

void TBRVConfig::btnResetLogClick() {
  const std::string Log = ::LogFileName;
  if (!FileExists(Log)) {
    LogBox("The log file does not exist.  Reset is unnecessary.");
    return;
  }
  const int Answer =
      MessageBox("Save the log file first?", "BRVServ", MB_YESNOCANCEL | MB_ICONQUESTION);
  if (Answer != IDYES && Answer != IDNO)
    return;
  // The log's lines carry server names and credentials: a new log is for its
  // owner only, unless the log it follows was made readable to more.
  mode_t Mode = 0600;
  if (Answer == IDYES) {
    std::string Archive;
    for (int Number = 0; Number <= 999 && Archive.empty(); ++Number) {
      const std::string Name = fmt::format("{}.{:03d}", Log, Number);
      if (!FileExists(Name))
        Archive = Name;
    }
    if (Archive.empty()) {
      MessageBox("Please clean up LMHosts archives before proceeding.", "BRVServ", MB_OK);
      return;
    }
    Mode = ModeOf(Log, Mode);
    if (std::rename(Log.c_str(), Archive.c_str()) != 0) {
      LogBox("Backup failed.  Reset cancelled.", true);
      return;
    }
  }
  // Made (or cut to nothing) and closed at once.
  if (!UniqueFd(::open(Log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, Mode))) {
    LogBox("Log file creation failed.", true);
    return;
  }
  btnRefreshLogClick();
}

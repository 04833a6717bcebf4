// Help through the real program: BRVServ /config runs offscreen from a copy
// of the build's program folder (so that its help log, HHDebug.txt beside the
// executable, is the test's own), with its own registry file and runtime
// folder. The test presses the window's Help button with Alt+H, typed on a
// keyboard that Qt's own evdev keyboard input reads from a pipe of the test
// (QT_QPA_GENERIC_PLUGINS; nothing in the program knows of it). The help log
// of /debug then shows the page's context id reaching the help control, and
// the control answering with its window.
#include "platform/UniqueFd.h"
#include "support/PeerProcess.h"
#include "support/ProgramCopy.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <QLibraryInfo>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A pipe whose read end the program opens as its keyboard ("/dev/fd/N");
// key presses go in as evdev input events.
class TKeyboardPipe {
public:
  TKeyboardPipe() {
    int Fds[2];
    if (::pipe(Fds) != 0)
      throw std::system_error(errno, std::generic_category(), "pipe");
    FRead.Reset(Fds[0]);
    FWrite.Reset(Fds[1]);
    // Only the read end is inherited; a full pipe drops a key, never blocks
    // the test.
    if (::fcntl(FWrite.Get(), F_SETFD, FD_CLOEXEC) != 0 ||
        ::fcntl(FWrite.Get(), F_SETFL, O_NONBLOCK) != 0)
      throw std::system_error(errno, std::generic_category(), "fcntl");
  }

  std::string Device() const { return "/dev/fd/" + std::to_string(FRead.Get()); }
  // The started program holds the read end; the test's copy goes.
  void CloseReadEnd() { FRead.Reset(); }
  // Modifier held while Key is pressed and released.
  bool Chord(uint16_t Modifier, uint16_t Key) {
    return Send(Modifier, 1) && Send(Key, 1) && Send(Key, 0) && Send(Modifier, 0);
  }

private:
  bool Send(uint16_t Code, int32_t Value) {
    input_event Events[2] = {};
    Events[0].type = EV_KEY;
    Events[0].code = Code;
    Events[0].value = Value;
    Events[1].type = EV_SYN;
    Events[1].code = SYN_REPORT;
    return ::write(FWrite.Get(), Events, sizeof Events) == static_cast<ssize_t>(sizeof Events);
  }

  UniqueFd FRead, FWrite;
};

TEST(HelpEndToEnd, TheHelpButtonOfTheRealWindowShowsThePagesTopic) {
  const fs::path Keyboard = fs::path(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString()) /
                            "generic" / "libqevdevkeyboardplugin.so";
  if (!fs::exists(Keyboard))
    GTEST_SKIP() << "Qt's evdev keyboard input is not installed: " << Keyboard;

  TTempDir Dir;
  const fs::path Program = fs::path(Dir.Path()) / "brisvane";
  brvtest::CopyProgram(Program.string());
  fs::create_directories(Dir.File("tmp"));
  TKeyboardPipe Keys;
  const std::string HelpLog = (Program / "HHDebug.txt").string();
  const std::string HelpFile = (Program / "BRVServ.chm").string();

  TPeerProcess Config;
  {
    TScopedEnv Offscreen("QT_QPA_PLATFORM", "offscreen");
    TScopedEnv Input("QT_QPA_GENERIC_PLUGINS", "evdevkeyboard:" + Keys.Device());
    TScopedEnv NoDisplay("DISPLAY", nullptr);
    TScopedEnv NoWayland("WAYLAND_DISPLAY", nullptr);
    TScopedEnv Registry("BRV_REGISTRY", Dir.File("registry.reg"));
    TScopedEnv Runtime("BRV_RUNTIME_DIR", Dir.File("run"));
    TScopedEnv EventLog("BRV_EVENTLOG_SOCKET", Dir.File("no-eventlog"));
    TScopedEnv NoSystemd("BRV_SYSTEMD_UNIT_DIR", "");
    TScopedEnv Temp("TMPDIR", Dir.File("tmp"));
    Config =
        TPeerProcess({(Program / "BRVServ").string(), "/config", "/debug"}, Dir.File("config.out"));
  }
  Keys.CloseReadEnd();
  ASSERT_GT(Config.Pid(), 0);

  // Keys reach the window once it is shown and active: press Help until the
  // log shows the request (a press that finds the help window in front
  // presses its Home button instead, which asks the help layer nothing).
  const auto Requested = [&] {
    return ReadWholeFile(HelpLog).find("HHHelpContext(") != std::string::npos;
  };
  int Polls = 0;
  ASSERT_TRUE(WaitUntil([&] {
    if (Requested())
      return true;
    if (Polls++ % 20 == 0) // about five presses a second
      Keys.Chord(KEY_LEFTALT, KEY_H);
    return false;
  })) << "no help request in the log:\n"
      << ReadWholeFile(HelpLog) << "\nprogram output:\n"
      << ReadWholeFile(Dir.File("config.out"));
  ASSERT_TRUE(
      WaitUntil([&] { return ReadWholeFile(HelpLog).find("returned - ") != std::string::npos; }));
  const std::string Log = ReadWholeFile(HelpLog);
  const std::string Request = "HHHelpContext(\"" + HelpFile + "\", 1002, \"\", 0)";
  const std::size_t At = Log.find("HHHelpContext(");
  ASSERT_EQ(Log.compare(At, Request.size(), Request), 0) << Log;
  // The help control showed its window for the General page's id, and nothing
  // was reported as failed.
  const std::size_t Shown = Log.find("  HtmlHelp - window shown", At);
  const std::size_t Returned = Log.find("  returned - 0", At);
  EXPECT_NE(Shown, std::string::npos) << Log;
  EXPECT_LT(Shown, Returned) << Log;
  EXPECT_EQ(Log.find("HHShowError"), std::string::npos) << Log;
  EXPECT_TRUE(Config.Running()) << "the window is still open";
  Config.Stop();
}

} // namespace

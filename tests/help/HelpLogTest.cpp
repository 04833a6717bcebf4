// The help layer's diagnostic log: its line forms, the error line's box, the
// old log's removal, the fall-back to the temporary folder, and the start-up
// of the real program with its debug switches and the 27-line header.
#include "HelpTestEnv.h"

#include "help/HelpLog.h"
#include "help/hh_funcs.h"

#include "support/PeerProcess.h"
#include "support/ProgramCopy.h"

#include <regex>
#include <unistd.h>

using namespace helptest;

namespace {

// The log sits in the test folder; LogLines splits it back into lines for the checks.
class HelpLogTest : public HelpTest {
protected:
  std::string LogPath() const { return Dir.File("HHDebug.txt"); }
  std::vector<std::string> LogLines() const { return SplitLines(ReadWholeFile(LogPath())); }
};

// With debug on and no stamps: a lone "-" or "=" becomes a 79-character rule, and a leading "-",
// "!" or "=" is dropped from longer text. Arguments fill the format, a text without arguments
// stays as it is (so "100%" survives), and every line, even an empty debug line, ends in "\r\n".
TEST_F(HelpLogTest, LineForms) {
  TDLogFile Log(LogPath(), true, false, false, false);
  Log.WriteLine("-");
  Log.WriteLine("=");
  Log.WriteLine("-abc");
  Log.WriteLine("!x");
  Log.WriteLine("=y");
  Log.WriteLine("plain %d and %s", 42, std::string("text"));
  Log.WriteLine("100% as it stands");
  Log.DebugLine("");
  EXPECT_EQ(ReadWholeFile(LogPath()), std::string(79, '-') + "\r\n" + std::string(79, '=') +
                                          "\r\nabc\r\nx\r\ny\r\nplain 42 and text\r\n" +
                                          "100% as it stands\r\n\r\n");
}

// A stamped line is the time, three blanks, then the text; a leading "!" writes the line without a
// stamp.
TEST_F(HelpLogTest, StampedLinesBeginWithTheTimeAndThreeBlanks) {
  TDLogFile Log(LogPath(), true, true, false, false);
  Log.WriteLine("hello");
  Log.WriteLine("");
  Log.WriteLine("!unstamped");
  std::vector<std::string> Lines = LogLines();
  ASSERT_EQ(Lines.size(), 3u);
  // Written with empty text, this line is the bare stamp; its length then cuts the stamp off the
  // first line, on the premise that both stamps are equally long.
  const std::string Stamp = Lines[1];
  ASSERT_GE(Stamp.size(), 4u);
  EXPECT_EQ(Stamp.substr(Stamp.size() - 3), "   ");
  EXPECT_TRUE(std::regex_search(Stamp, std::regex("[0-9]"))) << Stamp;
  EXPECT_EQ(Lines[0].substr(Stamp.size()), "hello");
  EXPECT_EQ(Lines[2], "unstamped");
}

// With debug mode off, the constructor deletes the old log even when it is read-only, and later
// lines never recreate it; ErrorLine still shows its box.
TEST_F(HelpLogTest, DebugModeOffDeletesTheOldLogAndWritesNothing) {
  WriteText(LogPath(), "old lines\r\n", 0444);
  TDLogFile Log(LogPath(), false, true, true, false);
  EXPECT_FALSE(std::filesystem::exists(LogPath()));
  Log.DebugLine("nothing %d", 1);
  Log.ErrorLine("Problem with %s", std::string("x"));
  EXPECT_FALSE(std::filesystem::exists(LogPath()));
  ASSERT_EQ(Boxes.size(), 1u) << "the error box shows in every mode";
  EXPECT_EQ(Boxes[0].Text, "Problem with x");
  EXPECT_EQ(Boxes[0].Flags, 48u);
}

// With the last flag set, the old content stays and new lines are appended after it.
TEST_F(HelpLogTest, AppendingKeepsTheOldLog) {
  WriteText(LogPath(), "old\r\n");
  TDLogFile Log(LogPath(), true, false, false, true);
  Log.WriteLine("new");
  EXPECT_EQ(ReadWholeFile(LogPath()), "old\r\nnew\r\n");
}

// Arguments are substituted once and never read as formats, so their "%d" and "%s" reach the box
// and the file unchanged. The inner "\r" stays as well, and only the end gets "\r\n".
TEST_F(HelpLogTest, ErrorLineWritesItsTextUnchanged) {
  TDLogFile Log(LogPath(), true, false, false, false);
  Log.ErrorLine("Function %s\rReturned: %s", std::string("x%d, y"), std::string("[Error:2] 5%s"));
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, "Function x%d, y\rReturned: [Error:2] 5%s");
  EXPECT_EQ(ReadWholeFile(LogPath()), "Function x%d, y\rReturned: [Error:2] 5%s\r\n");
}

// A mismatched argument throws and writes nothing, and the log still takes later lines, so "after"
// is its only content.
TEST_F(HelpLogTest, AFormatThatDoesNotFitRaisesAndClosesTheFile) {
  TDLogFile Log(LogPath(), true, false, false, false);
  EXPECT_ANY_THROW(Log.WriteLine("%d", std::string("not a number")));
  Log.WriteLine("after");
  EXPECT_EQ(ReadWholeFile(LogPath()), "after\r\n");
}

TEST_F(HelpLogTest, AFolderThatCannotBeWrittenSendsTheLogToTheTemporaryFolder) {
  // Root writes into any folder with mode 0555; /proc takes no file from
  // anyone.
  std::string ReadOnly = Dir.File("readonly");
  std::filesystem::create_directories(ReadOnly);
  chmod(ReadOnly.c_str(), 0555);
  if (geteuid() == 0)
    ReadOnly = "/proc";
  // The probe creates a file named "$_Temp_$.$$$" and removes it afterwards; a trailing slash is
  // accepted, and a missing folder counts as not writable.
  EXPECT_FALSE(FolderIsWritable(ReadOnly));
  EXPECT_TRUE(FolderIsWritable(Dir.Path() + "/"));
  EXPECT_FALSE(std::filesystem::exists(Dir.File("$_Temp_$.$$$"))) << "the probe is deleted";
  EXPECT_FALSE(FolderIsWritable(Dir.File("missing")));

  // A log in an unwritable or missing folder moves, under the same name, to the temporary folder;
  // for the missing folder this happens even with debug off.
  TDLogFile Log(ReadOnly + "/HHDebug.txt", true, false, false, false);
  EXPECT_EQ(Log.LogPath(), TempFolder() + "/HHDebug.txt");
  Log.WriteLine("here");
  EXPECT_EQ(ReadWholeFile(TempFolder() + "/HHDebug.txt"), "here\r\n");
  TDLogFile Missing(Dir.File("missing/HHDebug.txt"), false, false, false, false);
  EXPECT_EQ(Missing.LogPath(), TempFolder() + "/HHDebug.txt");
}

// The probe's name already taken, by a link to someone's file or by a file
// left behind: the probe neither follows nor changes nor removes it, and the
// folder's own rights answer.
TEST_F(HelpLogTest, TheProbeLeavesAFileOrLinkOfItsNameAlone) {
  const std::string Probe = Dir.File("$_Temp_$.$$$");
  const std::string Victim = Dir.File("victim");
  WriteWholeFile(Victim, "keep");
  std::filesystem::create_symlink(Victim, Probe);
  // The folder's rights decide the answer: the link is kept and its target is left untouched.
  EXPECT_TRUE(FolderIsWritable(Dir.Path()));
  EXPECT_EQ(ReadWholeFile(Victim), "keep");
  EXPECT_TRUE(std::filesystem::is_symlink(Probe));

  // A plain file of the probe's name is neither overwritten nor removed.
  std::filesystem::remove(Probe);
  WriteWholeFile(Probe, "left behind");
  EXPECT_TRUE(FolderIsWritable(Dir.Path()));
  EXPECT_EQ(ReadWholeFile(Probe), "left behind");
}

// The real program in a folder of the test's own: its start-up runs the help
// layer in every mode; "/bogus" ends it right after.
class HelpStartUpTest : public HelpTest {
protected:
  // The program and the help control are copied into bin, so the program's own folder, where its
  // log lands, belongs to the test.
  HelpStartUpTest() {
    brvtest::CopyProgram(Bin(), brvtest::ExecutableFiles);
    std::filesystem::copy_file(ControlPath(), Bin() + "/" + HelpControlFileName);
  }
  std::string Bin() const { return Dir.File("bin"); }
  std::string Log() const { return Bin() + "/HHDebug.txt"; }

  int Run(std::vector<std::string> Args) {
    Args.insert(Args.begin(), Bin() + "/BRVServ");
    return RunForExitCode(Args);
  }

  // The program gets the test's runtime folder and neither display variable.
  TScopedEnv Runtime{"BRV_RUNTIME_DIR", Dir.File("run")};
  TScopedEnv NoDisplay{"DISPLAY", std::nullopt};
  TScopedEnv NoWayland{"WAYLAND_DISPLAY", std::nullopt};
};

// "/bogus" makes the program exit with 2. The switch counts with "/" or "-" in any case, and a
// debug.debug file beside the program turns debug on as well; every start without debug removes
// the previous log, and no probe file is left behind.
TEST_F(HelpStartUpTest, DebugSwitchesInAnyCaseAndTheDebugFile) {
  EXPECT_EQ(Run({"/bogus", "debug"}), 2);
  EXPECT_FALSE(std::filesystem::exists(Log())) << "the bare word is no switch";

  EXPECT_EQ(Run({"/bogus", "/DEBUG"}), 2);
  EXPECT_TRUE(std::filesystem::exists(Log()));
  EXPECT_EQ(Run({"/bogus"}), 2);
  EXPECT_FALSE(std::filesystem::exists(Log())) << "an old log goes at every start";

  EXPECT_EQ(Run({"/bogus", "-Debug"}), 2);
  EXPECT_TRUE(std::filesystem::exists(Log()));

  WriteText(Bin() + "/debug.debug", "");
  EXPECT_EQ(Run({"/bogus"}), 2);
  EXPECT_TRUE(std::filesystem::exists(Log()));
  EXPECT_FALSE(std::filesystem::exists(Bin() + "/$_Temp_$.$$$"));
}

// 27 lines: equals rules first and last, and minus rules closing the system block, the program and
// module block, and the help control block.
TEST_F(HelpStartUpTest, DebugModeWritesTheHeader) {
  EXPECT_EQ(Run({"/bogus", "/debug", "two words"}), 2);
  std::vector<std::string> Lines = SplitLines(ReadWholeFile(Log()));
  ASSERT_EQ(Lines.size(), 27u) << ReadWholeFile(Log());
  const std::string Equals(79, '='), Minus(79, '-');
  EXPECT_EQ(Lines[0], Equals);
  EXPECT_EQ(Lines[26], Equals);
  EXPECT_EQ(Lines[8], Minus);
  EXPECT_EQ(Lines[18], Minus);
  EXPECT_EQ(Lines[22], Minus);
  const std::string Exe = Bin() + "/BRVServ";
  const std::string Version = BRV_PROJECT_VERSION;
  // The parameters are joined with " | ", while the actual command line quotes the argument that
  // has a blank. The control counts as installed, its version text is the project version, named
  // "< 1.0", and no browser is found.
  const std::pair<int, std::string> Expected[] = {
      {1, "Log File:             \t" + Log()},
      {9, "EXE Path =          \t" + Exe},
      {10, "EXE Version =       \t" + Version},
      {11, "Cmdline Param(s) =  \t/bogus | /debug | two words"},
      {12, "Actual CmdLine =  \t" + Exe + " /bogus /debug \"two words\""},
      {13, "_RunDir =           \t" + Bin()},
      {14, "_ModuleName =       \tBRVServ"},
      {15, "_ModuleDir =        \t" + Bin()},
      {16, "_ModulePath =        \t" + Exe},
      {17, "Module Version =       \t" + Version},
      {19, "_hhInstalled =      \tYES"},
      {20, "_hhVerStr =         \t" + Version},
      {21, "_hhFriendlyVerStr = \t< 1.0"},
      {23, "_ieInstalled =      \tNO"},
      {24, "_ieVerStr =         \t"},
      {25, "_ieFriendlyVerStr = \t"},
  };
  for (const auto &[Index, Line] : Expected)
    EXPECT_EQ(Lines[Index], Line) << "line " << Index + 1;
  // The date, the system, the locale ids (four hex digits with the decimal value in parentheses)
  // and the decimal separator depend on the machine, so only their forms are checked.
  const std::pair<int, std::string> Patterns[] = {
      {2, "Date:                 \t.+ .+"},
      {3, "Operating System:      \t\\S+ [0-9]+\\.[0-9]+ \\(Build [0-9]+\\) .+"},
      {4, "SysLocale\\.DefaultLCID: \t0x[0-9A-F]{4} \\([0-9]+\\)"},
      {5, "SysLocale\\.PriLangID:   \t0x[0-9A-F]{4} \\([0-9]+\\)"},
      {6, "SysLocale\\.SubLangID:   \t0x[0-9A-F]{4} \\([0-9]+\\)"},
      {7, "DecimalSeparator:      \t.+"},
  };
  for (const auto &[Index, Pattern] : Patterns)
    EXPECT_TRUE(std::regex_match(Lines[Index], std::regex(Pattern))) << Lines[Index];
}

} // namespace

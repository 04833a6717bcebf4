// The help layer's small routines: texts, folders, versions and their
// release names, and starting a program.
#include "HelpTestEnv.h"

#include "help/hh_funcs.h"
#include "support/WaitUntil.h"

using namespace helptest;

namespace {

// ReplaceAll returns how many replacements it made. ReplaceFirst returns the 1-based position
// where it replaced, here 3 for "b" in "a b c ", or 0 when nothing is found.
TEST(HelpText, ReplaceAndStripRoutines) {
  std::string Text = "a%20b%20c%20";
  EXPECT_EQ(ReplaceAll(Text, "%20", " "), 3);
  EXPECT_EQ(Text, "a b c ");
  EXPECT_EQ(ReplaceFirst(Text, "zz", "y"), 0);
  EXPECT_EQ(Text, "a b c ");
  EXPECT_EQ(ReplaceFirst(Text, "b", "BB"), 3);
  EXPECT_EQ(Text, "a BB c ");

  // StrPosition counts bytes from 1 and is case-sensitive; it gives 0 for no match and for an
  // empty part. "ä" takes two bytes, so "b" is at 3, and a byte from inside "ä" never matches.
  struct TPos {
    std::string Text, Sub;
    int Position;
  } Positions[] = {
      {"abcabc", "ca", 3}, {"abc", "C", 0}, {"", "a", 0},
      {"abc", "", 0},      {"äb", "b", 3},  {"xäy", "\xA4", 0}, // never inside a character
  };
  for (const TPos &Case : Positions)
    EXPECT_EQ(StrPosition(Case.Text, Case.Sub), Case.Position) << Case.Text << " / " << Case.Sub;

  // Every backslash becomes a slash, in place.
  std::string Path = "html\\sub\\intro.htm";
  ForwardSlashes(Path);
  EXPECT_EQ(Path, "html/sub/intro.htm");

  // StripTrailing drops every trailing copy, not just one; an empty text stays empty, and
  // StripBoth on blanks alone leaves nothing.
  std::string Trailing = "dir\\\\\\";
  StripTrailing(Trailing, '\\');
  EXPECT_EQ(Trailing, "dir");
  std::string Empty;
  StripTrailing(Empty, '\\');
  StripLeading(Empty, ' ');
  EXPECT_EQ(Empty, "");
  std::string Blanks = "    ";
  StripBoth(Blanks, ' ');
  EXPECT_EQ(Blanks, "");
  std::string Both = "  a b  ";
  StripBoth(Both, ' ');
  EXPECT_EQ(Both, "a b");

  // Zero and negative counts give an empty text.
  EXPECT_EQ(RepeatChar('-', 80), std::string(80, '-'));
  EXPECT_EQ(RepeatChar('-', 0), "");
  EXPECT_EQ(RepeatChar('-', -3), "");
  EXPECT_EQ(YesNo(true), "YES");
  EXPECT_EQ(YesNo(false), "NO");
}

// The parts are compared in order, each as a full 16-bit number, so 5.10 beats 5.9.65535.65535 and
// 65535 is never taken as negative.
TEST(HelpVersions, CompareVersionsPartByPart) {
  struct TCase {
    uint16_t V1[4], V2[4];
    int Order;
  } Cases[] = {
      {{5, 2, 3669, 0}, {5, 2, 3669, 0}, 0},   {{5, 2, 3669, 1}, {5, 2, 3669, 0}, 1},
      {{4, 74, 9273, 0}, {5, 2, 3626, 0}, -1}, {{5, 10, 0, 0}, {5, 9, 65535, 65535}, 1},
      {{65535, 0, 0, 0}, {1, 0, 0, 0}, 1},     {{0, 0, 0, 1}, {0, 0, 1, 0}, -1},
  };
  // The order is -1, 0 or 1, for first older, equal or newer.
  for (const TCase &C : Cases)
    EXPECT_EQ(
        CompareVersions(C.V1[0], C.V1[1], C.V1[2], C.V1[3], C.V2[0], C.V2[1], C.V2[2], C.V2[3]),
        C.Order);
}

// Builds a version together with its dotted text, the form the naming routines receive.
TFileVersion V(uint16_t A, uint16_t B, uint16_t C, uint16_t D) {
  return {A, B, C, D,
          std::to_string(A) + "." + std::to_string(B) + "." + std::to_string(C) + "." +
              std::to_string(D)};
}

// Each name begins at its listed version, so 5.2.3668.9 is still "1.4" and 4.74.8856 is still
// "1.31". Below 4.72.7290 the name is "< 1.0", and a later build such as 5.2.3790 gives "> 1.4a".
TEST(HelpVersions, HelpControlReleaseNames) {
  struct TCase {
    TFileVersion Version;
    const char *Name;
  } Cases[] = {
      {V(5, 2, 3790, 0), "> 1.4a"}, {V(5, 2, 3669, 0), "1.4a"},   {V(5, 2, 3668, 9), "1.4"},
      {V(5, 2, 3626, 0), "1.4"},    {V(4, 74, 9273, 0), "1.33"},  {V(4, 74, 8857, 0), "1.32"},
      {V(4, 74, 8856, 0), "1.31"},  {V(4, 74, 8702, 0), "1.3"},   {V(4, 73, 8561, 0), "1.22"},
      {V(4, 73, 8474, 0), "1.21a"}, {V(4, 73, 8412, 0), "1.21"},  {V(4, 73, 8252, 0), "1.2"},
      {V(4, 72, 8164, 0), "1.1b"},  {V(4, 72, 7325, 0), "1.1a"},  {V(4, 72, 7323, 0), "1.1"},
      {V(4, 72, 7290, 0), "1.0"},   {V(4, 72, 7289, 0), "< 1.0"}, {V(1, 0, 0, 1), "< 1.0"},
  };
  for (const TCase &Case : Cases)
    EXPECT_EQ(HelpControlReleaseName(Case.Version), Case.Name) << Case.Version.Text;
}

// The fourth part matters too: 6.0.2900.2180 is XP SP2 but .2179 is "SP1". The newest release gets
// ">= " and its text, and anything under 4.40.308 gets "< " before the oldest name.
TEST(HelpVersions, BrowserReleaseNames) {
  struct TCase {
    TFileVersion Version;
    std::string Name;
  } Cases[] = {
      {V(7, 0, 5730, 13), ">= Internet Explorer 7.0.5730.13"},
      {V(6, 0, 3790, 0), "Internet Explorer 6 (Windows Server 2003)"},
      {V(6, 0, 2900, 2180), "Internet Explorer 6 (Windows XP SP2)"},
      {V(6, 0, 2900, 2179), "Internet Explorer 6 SP1"},
      {V(6, 0, 2600, 0), "Internet Explorer 6 (Windows XP)"},
      {V(5, 50, 4134, 600), "Internet Explorer 5.5"},
      {V(5, 50, 4134, 100), "Internet Explorer 5.5 for Windows Me (4.90.3000)"},
      {V(5, 0, 2919, 6400), "Internet Explorer 5.01"},
      {V(5, 0, 2014, 0), "Internet Explorer 5.0"},
      {V(4, 72, 3612, 0), "Internet Explorer 4.01 Service Pack 2 (SP2)"},
      {V(4, 71, 1712, 0), "Internet Explorer 4.0"},
      {V(4, 70, 1155, 0), "Internet Explorer 3.0"},
      {V(4, 40, 308, 0), "Internet Explorer 1.0 (Plus!)"},
      {V(4, 40, 307, 0), "< Internet Explorer 1.0 (Plus!)"},
  };
  for (const TCase &Case : Cases)
    EXPECT_EQ(BrowserReleaseName(Case.Version), Case.Name) << Case.Version.Text;
}

// The HelpTest folders supply the system folder where version files are looked up.
class HelpFilesTest : public HelpTest {};

// CopyWithVersion writes the version into a copy of the real control, so the real reader parses
// it, and the friendly name comes from that copy in the system folder.
TEST_F(HelpFilesTest, FileVersionsAndTheirNamesFromRealFiles) {
  CopyWithVersion(ControlPath(), SystemDir() + "/" + HelpControlFileName, 4, 74, 8857, 0);
  TFileVersion Version = GetFileVersionParts(SystemDir() + "/" + HelpControlFileName);
  EXPECT_EQ(Version.Text, "4.74.8857.0");
  EXPECT_EQ(Version.C, 8857);
  EXPECT_EQ(HelpControlFriendlyVersion(), "1.32");

  // The oldest browser releases' form 4.70.0.n reads as 4.70.n.0.
  CopyWithVersion(ControlPath(), SystemDir() + "/Shdocvw.dll", 4, 70, 0, 1155);
  // The browser version is read from Shdocvw.dll in the system folder.
  EXPECT_EQ(GetBrowserVersion().Text, "4.70.1155.0");
  EXPECT_EQ(BrowserFriendlyVersion(), "Internet Explorer 3.0");
  CopyWithVersion(ControlPath(), SystemDir() + "/Shdocvw.dll", 6, 0, 2900, 2180);
  EXPECT_EQ(BrowserFriendlyVersion(), "Internet Explorer 6 (Windows XP SP2)");

  // Missing files and files without a version: empty texts, zeros.
  WriteText(Dir.File("plain.txt"), "no version here");
  // A file without the version section, a missing file and an empty name all give empty text; the
  // parts are unsigned, so a zero sum means all four are zero.
  for (const std::string &File : {Dir.File("plain.txt"), Dir.File("missing"), std::string()}) {
    TFileVersion None = GetFileVersionParts(File);
    EXPECT_EQ(None.Text, "") << File;
    EXPECT_EQ(None.A + None.B + None.C + None.D, 0) << File;
  }
  // Without Shdocvw.dll the browser's friendly name is empty.
  std::filesystem::remove(SystemDir() + "/Shdocvw.dll");
  EXPECT_EQ(BrowserFriendlyVersion(), "");
}

// Every trailing slash is cut, however many; the system folder comes from its variable, and a
// TMPDIR that does not exist falls back to "/tmp".
TEST_F(HelpFilesTest, FoldersLoseEveryTrailingSlashAndTempFallsBack) {
  TScopedEnv Win("BRV_WINDOWS_DIR", WindowsDir() + "///");
  EXPECT_EQ(GetWindowsFolder(), WindowsDir());
  EXPECT_EQ(GetSystemFolder(), SystemDir());
  EXPECT_EQ(GetTempFolder(), TempFolder());
  TScopedEnv Missing("TMPDIR", Dir.File("no-such-folder"));
  EXPECT_EQ(GetTempFolder(), "/tmp");
}

// LastErrorText reads the code set by SetLastError; several codes share a text, and unmapped codes
// such as 0 and 193 read "General Failure".
TEST(HelpErrors, LastErrorTextNamesTheError) {
  struct TCase {
    DWORD Code;
    const char *Text;
  } Cases[] = {
      {2, "[Error:2] File Not Found"},
      {3, "[Error:3] Path Not Found"},
      {5, "[Error:5] Access Denied"},
      {8, "[Error:8] Insufficient Memory"},
      {19, "[Error:19] Media Is Write Protected"},
      {21, "[Error:21] Device Not Ready"},
      {32, "[Error:32] File In Use"},
      {33, "[Error:33] File In Use"},
      {39, "[Error:39] Disk Full"},
      {112, "[Error:112] Disk Full"},
      {276, "[Error:276] Corrupt File Or Disk"},
      {1005, "[Error:1005] Corrupt File Or Disk"},
      {1392, "[Error:1392] Corrupt File Or Disk"},
      {1393, "[Error:1393] Corrupt File Or Disk"},
      {1009, "[Error:1009] Corrupt Registry"},
      {1358, "[Error:1358] Corrupt Registry"},
      {1150, "[Error:1150] Windows Version Incorrect"},
      {1151, "[Error:1151] Not A Windows Or MSDos Program"},
      {0, "[Error:0] General Failure"},
      {193, "[Error:193] General Failure"},
  };
  for (const TCase &Case : Cases) {
    SetLastError(Case.Code);
    EXPECT_EQ(LastErrorText(), Case.Text);
  }
}

// The quotes in the parameter text are removed before the program sees it; the program runs on
// after ShellOpen returns, hence the wait for the renamed file.
TEST_F(HelpFilesTest, ShellOpenStartsAProgramWithItsParameters) {
  const std::string Script = Dir.File("viewer.sh");
  const std::string Out = Dir.File("args.txt");
  WriteText(Script,
            "#!/bin/sh\necho \"$@\" > " + Out + ".part && mv " + Out + ".part " + Out + "\n", 0755);
  EXPECT_TRUE(ShellOpen(Script, "-mapid 1002 \"my file.chm\""));
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(Out); }));
  EXPECT_EQ(ReadWholeFile(Out), "-mapid 1002 my file.chm\n");
  EXPECT_TRUE(Boxes.empty());
}

// A failed start returns false and shows one box: the function with its program and parameters,
// then "\r", then the last error's text.
TEST_F(HelpFilesTest, ShellOpenOfAMissingProgramShowsTheFileAndTheError) {
  const std::string Missing = Dir.File("no-viewer");
  EXPECT_FALSE(ShellOpen(Missing, "-mapid 7 x.chm"));
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, "Function ShellExecute(" + Missing + ", -mapid 7 x.chm)\r" +
                               "Returned: [Error:2] File Not Found");
  EXPECT_EQ(Boxes[0].Flags, 48u);
  EXPECT_EQ(Boxes[0].Caption, "help_tests");
}

} // namespace

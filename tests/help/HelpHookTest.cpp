// The help hook: what reaches the help control for each request, the boxes
// of the failures, the external viewers, and the application's help handler
// while the hook exists. The control's entry point is a recorder here; the
// real control shows its window in the viewer tests.
#include "HelpTestEnv.h"

#include "help/HelpHook.h"
#include "support/WaitUntil.h"

using namespace helptest;

namespace {

// One recorded call to the help control's entry point; the file is kept as a std::string so it
// outlives the caller's pointer, and a null file is stored as "(null)".
struct TCall {
  HWND Caller;
  std::string File;
  UINT Command;
  DWORD Data;
};
// Collects calls across one test's requests; the fixture clears it first, so every size check
// counts only that test's calls.
std::vector<TCall> Calls;
// A non-null handle that the recorder returns for context requests; it is only handed back, never
// examined here.
HWND Shown = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x5150));

// Stands in for the control's entry point: it records every call and returns Shown only for
// HH_HELP_CONTEXT, nullptr for any other command.
HWND RecordHtmlHelp(HWND Caller, const char *File, UINT Command, DWORD Data) {
  Calls.push_back({Caller, File != nullptr ? File : "(null)", Command, Data});
  return Command == HH_HELP_CONTEXT ? Shown : nullptr;
}

// Only its address is used, as a non-null module value, so the layer sees the help control as
// loaded.
int ModuleStandIn;

class HelpHookTest : public HelpTest {
protected:
  // Each test starts with the control loaded and installed, the recorder as entry point, no
  // application handler and an empty help file on disk; a missing file would show a box instead of
  // reaching the control.
  HelpHookTest() {
    Calls.clear();
    HelpControlModule = &ModuleStandIn;
    HtmlHelp = RecordHtmlHelp;
    _hhInstalled = true;
    ApplicationHelpHandler() = nullptr;
    WriteText(HelpFile(), "");
  }
  // Resets the same globals, so later tests, including those without this fixture, do not inherit
  // the recorder or a handler.
  ~HelpHookTest() override {
    HelpControlModule = nullptr;
    HtmlHelp = nullptr;
    _hhInstalled = false;
    ApplicationHelpHandler() = nullptr;
  }
  // The help file in the test folder; it exists because the constructor writes it empty.
  std::string HelpFile() const { return Dir.File("BRVServ.chm"); }
};

// Host kind 0 goes through the control: exactly one call, from the desktop window, with the
// cleaned path, command 15 and the id as data; the call returns 0 and shows no box.
TEST_F(HelpHookTest, HelpContextHandsTheControlTheDesktopThePathAndTheId) {
  THookHelpSystem Hook(HelpFile(), "", 0);
  EXPECT_EQ(Hook.HelpContext(1050), 0);
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_EQ(Calls[0].Caller, GetDesktopWindow());
  EXPECT_EQ(Calls[0].File, HelpFile());
  EXPECT_EQ(Calls[0].Command, 15u);
  EXPECT_EQ(Calls[0].Data, 1050u);
  EXPECT_TRUE(Boxes.empty());
}

// "%20" becomes a blank and the trailing blank is dropped before the file is checked and handed
// on, so the call names the file that was created with a real blank.
TEST_F(HelpHookTest, PathsWithEscapedBlanksAndTrailingBlanksAreCleaned) {
  WriteText(Dir.File("my help.chm"), "");
  THookHelpSystem Hook(Dir.File("my%20help.chm "), "", 0);
  Hook.HelpContext(1002);
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_EQ(Calls[0].File, Dir.File("my help.chm"));
}

// The prefix value picks "mk:@MSITStore:" (1), "ms-its:" (2) or nothing (0, and the unknown 7). A
// topic follows "::" with its backslashes turned to slashes and no doubled leading slash. A
// trimmed window follows ">". An empty file leaves "/x.htm", and an empty topic leaves just the
// file.
TEST(HelpPaths, MakeHelpPath) {
  struct TCase {
    std::string File, Topic, Window;
    uint8_t Prefix;
    std::string Path;
  } Cases[] = {
      {"a.chm", "html\\intro.htm", "main", 2, "ms-its:a.chm::/html/intro.htm>main"},
      {"", "x.htm", "", 0, "/x.htm"},
      {"a.chm", "/x.htm", "", 1, "mk:@MSITStore:a.chm::/x.htm"},
      {" a%20b.chm ", "", " w ", 0, "a b.chm>w"},
      {"a.chm", "", "", 7, "a.chm"},
  };
  for (const TCase &Case : Cases)
    EXPECT_EQ(MakeHelpPath(Case.File, Case.Topic, Case.Window, Case.Prefix), Case.Path);
}

TEST(HelpPaths, HelpCommandNames) {
  EXPECT_EQ(HelpCommandName(1), "1 (HELP_CONTEXT)");
  EXPECT_EQ(HelpCommandName(3), "3 (HELP_INDEX or HELP_CONTENTS)");
  EXPECT_EQ(HelpCommandName(5), "5 (HELP_SETINDEX or HELP_SETCONTENTS)");
  EXPECT_EQ(HelpCommandName(6), "6 (?\?)");
  EXPECT_EQ(HelpCommandName(258), "258 (HELP_COMMAND)");
  EXPECT_EQ(HelpCommandName(515), "515 (HELP_SETWINPOS)");
}

TEST_F(HelpHookTest, TheHookTakesTheFrameworksHelpRequests) {
  bool SavedCalled = false;
  ApplicationHelpHandler() = [&](WORD, int32_t, bool &) {
    SavedCalled = true;
    return false;
  };
  {
    THookHelpSystem Hook(HelpFile(), "", 0);
    bool CallHelp = true;
    // HelpHook shows a context request itself and clears CallHelp, so the framework adds nothing.
    EXPECT_TRUE(Hook.HelpHook(HELP_CONTEXT, 1003, CallHelp));
    EXPECT_FALSE(CallHelp);
    ASSERT_EQ(Calls.size(), 1u);
    EXPECT_EQ(Calls[0].Data, 1003u);

    // The position first, then the element's id: shown in the ordinary window.
    EXPECT_TRUE(ApplicationHelpCommand(HELP_SETPOPUP_POS, static_cast<int32_t>(0xFFFF0001u)));
    EXPECT_EQ(Hook.PopupPoint().X, 1);
    EXPECT_EQ(Hook.PopupPoint().Y, -1);
    EXPECT_TRUE(ApplicationHelpCommand(HELP_CONTEXTPOPUP, 1006));
    ASSERT_EQ(Calls.size(), 2u);
    EXPECT_EQ(Calls[1].Data, 1006u);

    // HELP_QUIT is left to the framework: the hook sets CallHelp to true and calls nothing.
    CallHelp = false;
    EXPECT_TRUE(Hook.HelpHook(HELP_QUIT, 0, CallHelp));
    EXPECT_TRUE(CallHelp);
    EXPECT_EQ(Calls.size(), 2u) << "nothing shown";

    // Negative ids raise ERangeError on both entry points before any call reaches the control.
    EXPECT_THROW(Hook.HelpHook(HELP_CONTEXT, -1, CallHelp), ERangeError);
    EXPECT_THROW(Hook.HelpContext(-5), ERangeError);
    EXPECT_EQ(Calls.size(), 2u);

    // The optional handlers replace the display.
    int32_t Handled = 0;
    // Once these are set, requests go to the handlers instead of the control; the popup handler
    // gets the stored point, so it computes 1001 + 1 + (-1) = 1001.
    Hook.FContextHandler = [&](int32_t Id) { Handled = Id; };
    Hook.FPopupHandler = [&](int32_t Id, int32_t X, int32_t Y) { Handled = Id + X + Y; };
    Hook.HelpHook(HELP_CONTEXT, 1001, CallHelp);
    EXPECT_EQ(Handled, 1001);
    Hook.HelpHook(HELP_CONTEXTPOPUP, 1001, CallHelp);
    EXPECT_EQ(Handled, 1001 + 1 - 1);
    EXPECT_FALSE(SavedCalled);
    // With FChainSaved set, the hook passes the request to the handler saved at its creation and
    // returns that handler's false.
    Hook.FChainSaved = true;
    EXPECT_FALSE(Hook.HelpHook(HELP_QUIT, 0, CallHelp)) << "the saved handler's answer";
    EXPECT_TRUE(SavedCalled);

    // Another handler installed meanwhile does not survive the hook's end.
    ApplicationHelpHandler() = [](WORD, int32_t, bool &) { return true; };
  }
  // After the hook's end, the handler saved at its start answers again, not the one installed
  // during its life.
  SavedCalled = false;
  EXPECT_FALSE(ApplicationHelpCommand(HELP_CONTEXT, 1)) << "the saved handler again";
  EXPECT_TRUE(SavedCalled);
  // Destroying a host-kind-0 hook closed the help windows.
  ASSERT_FALSE(Calls.empty());
  // The last call is the close-all command 18 with a null caller and a null file, made when the
  // host-kind-0 hook was destroyed.
  EXPECT_EQ(Calls.back().Command, 18u);
  EXPECT_EQ(Calls.back().File, "(null)");
  EXPECT_EQ(Calls.back().Caller, nullptr);
}

// Without the control installed, every host kind returns 1 and nothing reaches the control. The
// three failures together show one box, with flags 48 and caption "help_tests".
TEST_F(HelpHookTest, FailuresShowTheirBoxes) {
  _hhInstalled = false;
  EXPECT_EQ(HHHelpContext(HelpFile(), 1002, "", 0), 1);
  EXPECT_EQ(HHHelpContext(HelpFile(), 1002, "", 2), 1) << "whatever the host kind";
  EXPECT_TRUE(Calls.empty());
  THookHelpSystem Hook(HelpFile(), "", 0);
  EXPECT_EQ(Hook.HelpContext(1002), 1);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, "MS Html Help is not installed on this PC.");
  EXPECT_EQ(Boxes[0].Flags, 48u);
  EXPECT_EQ(Boxes[0].Caption, "help_tests");

  // A version was read but no entry point is there: not installed either.
  _hhInstalled = true;
  // An installed control with no entry point also makes ShowContext return 1.
  HtmlHelp = nullptr;
  EXPECT_EQ(ShowContext(HelpFile(), 1002, 0), 1);

  // HHShowError maps each code to its box text; an unlisted code such as 7 gets the generic text,
  // and code 0 shows no box.
  const std::pair<int32_t, std::string> Messages[] = {
      {2, "System file KeyHH.EXE was not found in the Windows folder."},
      {3, "System file HH.EXE was not found in the Windows folder."},
      {7, "Unknown error returned by HHHelpContext"},
  };
  for (const auto &[Code, Message] : Messages) {
    Boxes.clear();
    HHShowError(Code);
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, Message);
  }
  Boxes.clear();
  HHShowError(0);
  EXPECT_TRUE(Boxes.empty());
}

// The control would show nothing for a missing file: the box names the file
// instead, and the control is not called.
TEST_F(HelpHookTest, AMissingHelpFileIsNamedInABox) {
  // The hook cleans "%20 " off its path, so both calls name the same missing file; the two
  // together show a single box and call nothing.
  const std::string Missing = Dir.File("gone/BRVServ.chm");
  THookHelpSystem Hook(Dir.File("gone/BRVServ.chm%20 "), "", 0);
  EXPECT_EQ(Hook.HelpContext(1002), HH_RESULT_NO_HELP_FILE);
  EXPECT_EQ(ShowContext(Missing + ">main", 1002, 0), HH_RESULT_NO_HELP_FILE);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, "Help file " + Missing + " was not found.");
  EXPECT_EQ(Boxes[0].Flags, 48u);
  EXPECT_TRUE(Calls.empty());
  // The external viewers report a missing file themselves.
  WriteText(WindowsDir() + "/HH.EXE", "#!/bin/sh\n", 0755);
  EXPECT_EQ(THookHelpSystem(Missing, "", 2).HelpContext(1002), 0);
}

// Kinds 1 and 2 without their viewers return 2 and 3 with one box each. Kind 5 returns 0 with no
// box, and no hook here closes help windows at its end.
TEST_F(HelpHookTest, ExternalViewersAndUnknownHostKinds) {
  EXPECT_EQ(THookHelpSystem(HelpFile(), "", 1).HelpContext(1002), 2);
  EXPECT_EQ(THookHelpSystem(HelpFile(), "", 2).HelpContext(1002), 3);
  EXPECT_EQ(Boxes.size(), 2u);
  Boxes.clear();
  EXPECT_EQ(THookHelpSystem(HelpFile(), "", 5).HelpContext(1002), 0);
  EXPECT_TRUE(Boxes.empty());
  EXPECT_TRUE(Calls.empty()) << "only host kind 0 closes the help windows";

  // A viewer that records its command line.
  for (const char *Viewer : {"HH.EXE", "KeyHH.EXE"}) {
    // Each stub writes its arguments to a ".part" file and then renames it, so the waits below
    // only see a complete file.
    const std::string Out = Dir.File(std::string(Viewer) + ".args");
    WriteText(WindowsDir() + "/" + Viewer,
              "#!/bin/sh\necho \"$@\" > " + Out + ".part && mv " + Out + ".part " + Out + "\n",
              0755);
  }
  // The calls return before the viewers finish, hence the waits. Kind 2 gets "-mapid id
  // mk:@MSITStore:file", and kind 1 gets "-win -#mapid id file".
  EXPECT_EQ(THookHelpSystem(HelpFile(), "", 2).HelpContext(1004), 0);
  EXPECT_EQ(THookHelpSystem(HelpFile(), "", 1).HelpContext(1005), 0);
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(Dir.File("HH.EXE.args")); }));
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(Dir.File("KeyHH.EXE.args")); }));
  EXPECT_EQ(ReadWholeFile(Dir.File("HH.EXE.args")),
            "-mapid 1004 mk:@MSITStore:" + HelpFile() + "\n");
  EXPECT_EQ(ReadWholeFile(Dir.File("KeyHH.EXE.args")), "-win -#mapid 1005 " + HelpFile() + "\n");
  EXPECT_TRUE(Boxes.empty());
}

// CloseAllHelpWindows calls the control only while a module is loaded, and then with command 18
// and data 0.
TEST_F(HelpHookTest, CloseAllOnlyWithTheControlLoaded) {
  HelpControlModule = nullptr;
  CloseAllHelpWindows();
  EXPECT_TRUE(Calls.empty());
  HelpControlModule = &ModuleStandIn;
  CloseAllHelpWindows();
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_EQ(Calls[0].Command, 18u);
  EXPECT_EQ(Calls[0].Data, 0u);
}

} // namespace

// The help control's loader: the three ways the control is found (bare name
// through the library search path, the class entry, the system folder), the
// expansion of %SystemRoot%, and that loading the control maps no window
// toolkit.
#include "HelpTestEnv.h"

#include "help/hh.h"
#include "help/hh_funcs.h"

#include <cstdlib>
#include <dlfcn.h>
#include <link.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

using namespace helptest;

namespace {

// The file of the loaded control.
std::string LoadedFile() {
  struct link_map *Map = nullptr;
  if (HelpControlModule == nullptr || dlinfo(HelpControlModule, RTLD_DI_LINKMAP, &Map) != 0)
    return {};
  return std::filesystem::canonical(Map->l_name).string();
}

bool MapsWindowToolkit() {
  return ReadWholeFile("/proc/self/maps").find("libQt6") != std::string::npos;
}

class LoaderTest : public HelpTest {};

TEST_F(LoaderTest, ExpandSystemRootOnlyAtTheVeryBeginning) {
  const std::string Win = WindowsDir();
  struct TCase {
    std::string Path, Expanded;
  } Cases[] = {
      {"%SYSTEMROOT%/System32/" + std::string(HelpControlFileName),
       Win + "/System32/" + HelpControlFileName},
      {"%systemroot%/x", Win + "/x"},
      {"%SystemRoot%", Win},
      {"%SystemRoot", "%SystemRoot"},
      {"C:%SystemRoot%/x", "C:%SystemRoot%/x"},
      {"%windir%/x.so", "%windir%/x.so"},
      {"", ""},
  };
  for (const TCase &Case : Cases) {
    std::string Path = Case.Path;
    ExpandSystemRoot(Path);
    EXPECT_EQ(Path, Case.Expanded) << Case.Path;
  }
}

TEST_F(LoaderTest, FoldersLoseOneTrailingSlash) {
  TScopedEnv Slashed("BRV_SYSTEM_DIR", SystemDir() + "//");
  EXPECT_EQ(HHGetSystemDir(), SystemDir() + "/");
  EXPECT_EQ(HHGetWindowsDir(), WindowsDir());
  TScopedEnv Root("BRV_WINDOWS_DIR", "/");
  EXPECT_EQ(HHGetWindowsDir(), "");
}

TEST_F(LoaderTest, PathComesFromTheClassEntryWhenItsFileExists) {
  const std::string Default = SystemDir() + "/" + HelpControlFileName;
  EXPECT_EQ(FindHelpControlPath(), Default) << "no class entry";

  std::filesystem::create_directories(WindowsDir() + "/System32");
  const std::string Named = WindowsDir() + "/System32/" + HelpControlFileName;
  std::filesystem::copy_file(ControlPath(), Named);
  SetClassEntry("%SYSTEMROOT%/System32/" + std::string(HelpControlFileName));
  EXPECT_EQ(FindHelpControlPath(), Named);

  SetClassEntry(Dir.File("missing.so"));
  EXPECT_EQ(FindHelpControlPath(), Default) << "the system folder's file, missing as well";
}

TEST_F(LoaderTest, LoadsThroughTheClassEntryWithoutWindowToolkit) {
  const std::string Named = WindowsDir() + "/control.so";
  std::filesystem::copy_file(ControlPath(), Named);
  SetClassEntry("%SystemRoot%/control.so");

  LoadHelpControl();
  ASSERT_NE(HelpControlModule, nullptr);
  EXPECT_EQ(LoadedFile(), std::filesystem::canonical(Named).string());
  EXPECT_NE(HtmlHelpA, nullptr);
  EXPECT_NE(HtmlHelpW, nullptr);
  EXPECT_EQ(HtmlHelp, HtmlHelpA);
  EXPECT_FALSE(MapsWindowToolkit());
  // The version read is the loaded file's.
  EXPECT_EQ(GetFileVersionText(HelpControlPath()), BRV_PROJECT_VERSION);

  void *Loaded = HelpControlModule;
  LoadHelpControl();
  EXPECT_EQ(HelpControlModule, Loaded) << "a second load does nothing";

  // Closing help windows while none was ever shown loads no toolkit either.
  HtmlHelp(nullptr, nullptr, HH_CLOSE_ALL, 0);
  // A missing help file shows nothing and loads no toolkit.
  EXPECT_EQ(HtmlHelp(GetDesktopWindow(), Dir.File("none.chm").c_str(), HH_HELP_CONTEXT, 1002),
            nullptr);
  EXPECT_FALSE(MapsWindowToolkit());

  UnloadHelpControl();
  EXPECT_EQ(HelpControlModule, nullptr);
  EXPECT_EQ(HtmlHelpA, nullptr);
  EXPECT_EQ(HtmlHelpW, nullptr);
  EXPECT_EQ(HtmlHelp, nullptr);
  UnloadHelpControl(); // not loaded: nothing
}

TEST_F(LoaderTest, LoadsFromTheSystemFolder) {
  const std::string InSystem = SystemDir() + "/" + HelpControlFileName;
  std::filesystem::copy_file(ControlPath(), InSystem);
  SetClassEntry(Dir.File("missing.so"));
  LoadHelpControl();
  ASSERT_NE(HelpControlModule, nullptr);
  EXPECT_EQ(LoadedFile(), std::filesystem::canonical(InSystem).string());
}

TEST_F(LoaderTest, StaysUnloadedWhenNothingIsFound) {
  LoadHelpControl();
  EXPECT_EQ(HelpControlModule, nullptr);
  EXPECT_EQ(HtmlHelp, nullptr);
}

// Run as a child with LD_LIBRARY_PATH naming the control's folder, and the
// class entry and system folder naming nothing: the bare name finds it.
TEST_F(LoaderTest, LoadsByBareNameThroughTheLibrarySearchPath) {
  if (std::getenv("BRV_TEST_BARE_NAME_CHILD") != nullptr) {
    LoadHelpControl();
    ASSERT_NE(HelpControlModule, nullptr);
    EXPECT_EQ(LoadedFile(), std::filesystem::canonical(ControlPath()).string());
    return;
  }
  TScopedEnv Child("BRV_TEST_BARE_NAME_CHILD", "1");
  TScopedEnv Search("LD_LIBRARY_PATH", std::filesystem::path(ControlPath()).parent_path().string());
  std::string Self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string Filter = "--gtest_filter=LoaderTest.LoadsByBareNameThroughTheLibrarySearchPath";
  char *Argv[] = {Self.data(), Filter.data(), nullptr};
  pid_t Pid = -1;
  ASSERT_EQ(posix_spawn(&Pid, Self.c_str(), nullptr, nullptr, Argv, environ), 0);
  int Status = 0;
  ASSERT_EQ(waitpid(Pid, &Status, 0), Pid);
  ASSERT_TRUE(WIFEXITED(Status));
  EXPECT_EQ(WEXITSTATUS(Status), 0);
}

} // namespace

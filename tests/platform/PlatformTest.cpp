/*
 * Tests answers that depend on the environment: the system family from BRV_PLATFORM, the user and
 * service runtime folders, the executable's path, private folder creation, the system and windows
 * folder calls with their size-probing buffer protocol, and whether a path is a file or a folder.
 */
#include "platform/Platform.h"
#include "PlatformTestUtil.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

TEST(Platform, FamilyFollowsBrvPlatform) {
  struct {
    const char *Value;
    DWORD Expected;
  } Cases[] = {{nullptr, VER_PLATFORM_WIN32_NT},
               {"9x", VER_PLATFORM_WIN32_WINDOWS},
               {"9X", VER_PLATFORM_WIN32_WINDOWS},
               {"nt", VER_PLATFORM_WIN32_NT},
               {"", VER_PLATFORM_WIN32_NT}};
  // Only 9x, in either case, selects the older family; an unset, empty or other value gives NT.
  for (auto &C : Cases) {
    TScopedEnv Env("BRV_PLATFORM", C.Value);
    EXPECT_EQ(Win32Platform(), C.Expected) << (C.Value ? C.Value : "(unset)");
    EXPECT_EQ(IsWin9x(), C.Expected == VER_PLATFORM_WIN32_WINDOWS);
  }
}

TEST(Paths, RuntimeFolders) {
  std::string Uid = std::to_string(geteuid());
  struct {
    const char *Runtime;
    const char *Xdg;
    std::string User;
    std::string Service;
  } Cases[] = {
      {"/x/rt", "/run/user/7", "/x/rt", "/x/rt"},
      {nullptr, "/run/user/7", "/run/user/7/brisvane", "/run/brisvane"},
      {nullptr, nullptr, "/tmp/brisvane-" + Uid, "/run/brisvane"},
      {"", "", "/tmp/brisvane-" + Uid, "/run/brisvane"},
  };
  // A non-empty BRV_RUNTIME_DIR serves both user and service; otherwise the user folder lies under
  // XDG_RUNTIME_DIR or in a per-uid folder under /tmp, and an empty value counts as unset.
  for (auto &C : Cases) {
    TScopedEnv A("BRV_RUNTIME_DIR", C.Runtime);
    TScopedEnv B("XDG_RUNTIME_DIR", C.Xdg);
    EXPECT_EQ(RuntimeDir(), C.User);
    EXPECT_EQ(ServiceRuntimeDir(), C.Service);
  }
}

TEST(Paths, ExecutableAndItsFolder) {
  std::string Exe = ExeFileName();
  EXPECT_EQ(Exe.substr(Exe.rfind('/') + 1), "platform_tests");
  // ExePath keeps its trailing slash.
  EXPECT_EQ(ExePath() + "platform_tests", Exe);
}

TEST(Paths, ForcePrivateDirMakesParentsPrivate) {
  TTempDir Folder;
  std::string Deep = Folder.Path() + "/a/b/c";
  ASSERT_TRUE(ForcePrivateDir(Deep));
  EXPECT_TRUE(ForcePrivateDir(Deep)); // existing is fine
  struct stat St {};
  ASSERT_EQ(stat((Folder.Path() + "/a").c_str(), &St), 0);
  // The intermediate folders are made private too, not only the last one.
  EXPECT_EQ(St.st_mode & 0777, 0700u);
}

TEST(Paths, SystemAndWindowsFoldersWithTheirBufferProtocol) {
  char Buffer[64];
  {
    TScopedEnv System("BRV_SYSTEM_DIR", nullptr);
    TScopedEnv Windows("BRV_WINDOWS_DIR", nullptr);
    // The result is the length without the terminator; the default system folder path has 26
    // characters.
    EXPECT_EQ(GetSystemDirectory(Buffer, sizeof Buffer), 26u);
    EXPECT_STREQ(Buffer, "/usr/lib/brisvane/system32");
    EXPECT_EQ(GetWindowsDirectory(Buffer, sizeof Buffer), 17u);
    EXPECT_STREQ(Buffer, "/usr/lib/brisvane");
  }
  TScopedEnv System("BRV_SYSTEM_DIR", "/opt/sys/");
  Buffer[0] = 'x';
  // Nine bytes cannot hold 9 characters plus the terminator, so the call writes nothing and
  // returns 10; with 10 bytes it returns the length, 9.
  EXPECT_EQ(GetSystemDirectory(Buffer, 9), 10u) << "the size needed, null included";
  EXPECT_EQ(Buffer[0], 'x') << "nothing written";
  EXPECT_EQ(GetSystemDirectory(Buffer, 10), 9u);
  EXPECT_STREQ(Buffer, "/opt/sys/");
  EXPECT_EQ(GetSystemDirectory(nullptr, 0), 10u);
}

TEST(Paths, FileAndDirectoryExist) {
  EXPECT_TRUE(FileExists("/proc/self/exe"));
  // A folder is not a file, and an empty path is neither a file nor a folder.
  EXPECT_FALSE(FileExists("/proc"));
  EXPECT_FALSE(FileExists(""));
  EXPECT_FALSE(FileExists("/nonexistent/file"));
  EXPECT_TRUE(DirectoryExists("/proc"));
  EXPECT_FALSE(DirectoryExists("/proc/self/exe"));
  EXPECT_FALSE(DirectoryExists(""));
}

} // namespace

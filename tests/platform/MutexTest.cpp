#include "platform/Mutex.h"
#include "PlatformTestUtil.h"
#include "platform/Events.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "support/ForeignFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

class NamedMutex : public ::testing::Test {
protected:
  TTempDir Folder;
  std::string Runtime = Folder.Path() + "/run";
  TScopedEnv Env{"BRV_RUNTIME_DIR", Runtime.c_str()};
};

TEST_F(NamedMutex, SecondCreationInTheSameProcessFindsIt) {
  THandle First(CreateMutex(nullptr, true, "BRVServ - Run"));
  ASSERT_TRUE(First);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  THandle Second(CreateMutex(nullptr, true, "BRVServ - Run"));
  ASSERT_TRUE(Second);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  THandle Other(CreateMutex(nullptr, true, "BRVServ - Config"));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

  Second.Reset();
  First.Reset();
  THandle Again(CreateMutex(nullptr, true, "BRVServ - Run"));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  struct stat St {};
  ASSERT_EQ(stat(Runtime.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0700u);
}

TEST_F(NamedMutex, HeldWhileAnotherProcessLivesAndFreeAfterItDies) {
  std::string Ready = Folder.Path() + "/ready";
  TScopedEnv Mode(brvtest::ChildModeVar, "mutex");
  TScopedEnv Name("BRV_TEST_MUTEX", "BRVServ - Run");
  TScopedEnv Out("BRV_TEST_OUT", Ready.c_str());
  STARTUPINFO Startup;
  PROCESS_INFORMATION Info;
  std::string Command = "\"" + ExeFileName() + "\"";
  ASSERT_TRUE(CreateProcess(nullptr, Command.c_str(), nullptr, nullptr, true, 0, nullptr, nullptr,
                            &Startup, &Info));
  THandle Child(Info.hProcess);
  ASSERT_TRUE(WaitUntil([&] {
    return access(Ready.c_str(), F_OK) == 0 || WaitForSingleObject(Child.Get(), 0) == 0;
  }));
  DWORD Code = 0;
  ASSERT_TRUE(GetExitCodeProcess(Child.Get(), &Code));
  ASSERT_EQ(Code, STILL_ACTIVE) << "the child could not take the mutex";

  THandle Taken(CreateMutex(nullptr, true, "BRVServ - Run"));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  Taken.Reset();

  ASSERT_TRUE(TerminateProcess(Child.Get(), 1));
  ASSERT_EQ(WaitForSingleObject(Child.Get(), 20000), WAIT_OBJECT_0);
  THandle Free(CreateMutex(nullptr, true, "BRVServ - Run"));
  EXPECT_TRUE(Free);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

TEST_F(NamedMutex, AChildStartedByTheHolderDoesNotKeepItAlive) {
  THandle Held(CreateMutex(nullptr, true, "BRVServ - Config"));
  ASSERT_EQ(GetLastError(), ERROR_SUCCESS);
  STARTUPINFO Startup;
  PROCESS_INFORMATION Info;
  ASSERT_TRUE(CreateProcess(nullptr, "sleep infinity", nullptr, nullptr, true, 0, nullptr, nullptr,
                            &Startup, &Info));
  THandle Child(Info.hProcess);
  Held.Reset();
  // The child may still hold the descriptor for a moment while its exec
  // completes (the kernel closes close-on-exec descriptors after it lets the
  // parent go on), so this asks until the mutex is free; one kept across the
  // exec would stay taken for as long as the child lives.
  EXPECT_TRUE(WaitUntil([] {
    THandle Again(CreateMutex(nullptr, true, "BRVServ - Config"));
    return Again && GetLastError() == ERROR_SUCCESS;
  }));
  DWORD Code = 0;
  EXPECT_TRUE(GetExitCodeProcess(Child.Get(), &Code));
  EXPECT_EQ(Code, STILL_ACTIVE);
  TerminateProcess(Child.Get(), 1);
}

TEST_F(NamedMutex, NamesWithSlashesStayInTheRuntimeFolder) {
  EXPECT_EQ(MutexLockFile("a/../b%"), Runtime + "/a%2F..%2Fb%25.lock");
  THandle Odd(CreateMutex(nullptr, true, "a/../b%"));
  EXPECT_TRUE(Odd);
  EXPECT_EQ(access(MutexLockFile("a/../b%").c_str(), F_OK), 0);
}

// A runtime folder that another user made, may write to or links elsewhere
// is never used: the mutex is not created (no lock, no "already exists"),
// and the fault names the folder.
TEST_F(NamedMutex, RuntimeFolderNotOurOwnIsRefused) {
  for (const brvtest::TForeignFolder &Case : brvtest::ForeignFolders) {
    SCOPED_TRACE(Case.Name);
    if (!brvtest::CanMake(Case))
      continue;
    TTempDir Parent;
    const std::string Dir = Parent.Path() + "/run";
    ASSERT_TRUE(Case.Make(Dir));
    TScopedEnv Here{"BRV_RUNTIME_DIR", Dir.c_str()};
    SetLastError(0);
    EXPECT_EQ(CreateMutex(nullptr, true, "BRVServ - Run"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RuntimeFault(MutexLockFile("BRVServ - Run"), GetLastError()), Case.Fault(Dir) + ".");
    EXPECT_NE(access((Dir + "/BRVServ - Run.lock").c_str(), F_OK), 0);
  }
}

// A lock file that cannot be made is named with the system's reason.
TEST_F(NamedMutex, FaultOfALockFileNamesIt) {
  ASSERT_TRUE(ForcePrivateDir(Runtime));
  const std::string Lock = MutexLockFile("BRVServ - Run");
  ASSERT_EQ(mkdir(Lock.c_str(), 0700), 0); // a folder where the file belongs
  EXPECT_EQ(CreateMutex(nullptr, true, "BRVServ - Run"), nullptr);
  EXPECT_EQ(RuntimeFault(Lock, GetLastError()), "\"" + Lock + "\": Access is denied.");
}

} // namespace

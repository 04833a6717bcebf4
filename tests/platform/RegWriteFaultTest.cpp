// A registry file that cannot be written names the file at fault (the file
// itself, its lock file or its folder) and the system's reason after the
// message of the value, on every way a value goes: a predefined key that
// writes at once, a key opened and flushed, and a key that could not even be
// created. The codes stay those of the registry interface.
#include "platform/Registry.h"

#include "support/OtherUser.h"
#include "support/ScopedEnv.h"
#include "support/TestRegistry.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char *Base = "Windows Registry Editor Version 5.00\n\n"
                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test]\n\"Name\"=\"value\"\n";

// One way for the file to refuse writing. Prepare runs as root in a child of
// its own (a mount made there stays there) and gets the store's folder, which
// exists and holds nothing yet; the store is then Store in it.
struct TWriteFault {
  const char *What;
  bool AsOtherUser; // root passes every file mode
  bool (*Prepare)(const std::string &Folder);
  const char *Store;
  const char *Reason; // {0}: the folder
  DWORD Code;
};

bool WriteBase(const std::string &File, mode_t Mode, uid_t Owner) {
  WriteWholeFile(File, Base);
  return chmod(File.c_str(), Mode) == 0 && chown(File.c_str(), Owner, Owner) == 0;
}

// A mount namespace of the child's own, so that the mounts go with it.
bool PrivateMounts() {
  return unshare(CLONE_NEWNS) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

const TWriteFault Faults[] = {
    {"a folder the user cannot write", true,
     [](const std::string &F) { return WriteBase(F + "/registry.reg", 0644, 0); }, "registry.reg",
     "cannot write the registry file's folder {0}: Permission denied", ERROR_ACCESS_DENIED},
    {"a folder to be made in one the user cannot write", true,
     [](const std::string &) { return true; }, "sub/registry.reg",
     "cannot create the registry file's folder {0}/sub: Permission denied", ERROR_ACCESS_DENIED},
    {"a name with a control character, shown escaped", true,
     [](const std::string &) { return true; }, "red\x1B[31m/registry.reg",
     "cannot create the registry file's folder {0}/red\\x1B[31m: Permission denied",
     ERROR_ACCESS_DENIED},
    {"a lock file left by root", true,
     [](const std::string &F) {
       const int Fd = open((F + "/registry.reg.lock").c_str(), O_CREAT | O_WRONLY, 0600);
       return Fd >= 0 && close(Fd) == 0 && chown(F.c_str(), brvtest::OtherUid, 0) == 0 &&
              WriteBase(F + "/registry.reg", 0600, brvtest::OtherUid);
     },
     "registry.reg",
     "cannot open the registry file's lock file {0}/registry.reg.lock: Permission denied",
     ERROR_ACCESS_DENIED},
    {"a file the user cannot write", true,
     [](const std::string &F) {
       return chown(F.c_str(), brvtest::OtherUid, 0) == 0 &&
              WriteBase(F + "/registry.reg", 0644, 0);
     },
     "registry.reg", "cannot write the registry file {0}/registry.reg: Permission denied",
     ERROR_ACCESS_DENIED},
    {"a read-only file system", false,
     [](const std::string &F) {
       return WriteBase(F + "/registry.reg", 0600, 0) && PrivateMounts() &&
              mount(F.c_str(), F.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
              mount(nullptr, F.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
     },
     "registry.reg", "cannot write the registry file's folder {0}: Read-only file system",
     ERROR_ACCESS_DENIED},
    {"a full disk", false,
     [](const std::string &F) {
       if (!PrivateMounts() || mount("tmpfs", F.c_str(), "tmpfs", 0, "size=16k,mode=0755") != 0 ||
           !WriteBase(F + "/registry.reg", 0600, 0))
         return false;
       const int Fd = open((F + "/filler").c_str(), O_CREAT | O_WRONLY, 0600);
       const std::string Block(4096, 'x');
       for (int I = 0; I < 64 && write(Fd, Block.data(), Block.size()) > 0; ++I) {
       }
       return Fd >= 0 && close(Fd) == 0;
     },
     "registry.reg", "cannot write the registry file {0}/registry.reg: No space left on device",
     112},
};

// What the child found, one line each: the code of a write through the
// predefined key, the messages of a write through an existing and a new key,
// and whether the file is unchanged.
std::string TryWrites(const std::string &Store) {
  std::string Out = std::to_string(TRegistryFile::SetDword(HKEY_LOCAL_MACHINE, "Root", 1)) + "\n";
  for (const char *Key : {"\\SOFTWARE\\Test", "\\SOFTWARE\\New"}) {
    try {
      TRegistry Reg;
      Reg.OpenKey(Key, true);
      Reg.WriteString("Name", "changed");
      Reg.FlushKey();
      Out += "written\n";
    } catch (const ERegistryException &E) {
      Out += std::string(E.what()) + "\n";
    }
  }
  const std::string Text = ReadWholeFile(Store);
  return Out + (Text.empty() || Text == Base ? "unchanged" : "changed");
}

class RegWriteFaultTest : public ::testing::Test, protected TRegistryFile {};

TEST_F(RegWriteFaultTest, NamesTheFileAtFaultAndTheSystemsReason) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to act as another user and to mount";
  ASSERT_EQ(chmod(Dir.Path().c_str(), 0755), 0);
  int N = 0;
  for (const TWriteFault &F : Faults) {
    SCOPED_TRACE(F.What);
    const std::string Folder = Dir.File(std::to_string(++N));
    ASSERT_EQ(mkdir(Folder.c_str(), 0755), 0);
    const std::string Store = Folder + "/" + F.Store;
    TScopedEnv Registry("BRV_REGISTRY", Store);
    int Pipe[2];
    ASSERT_EQ(pipe(Pipe), 0);
    const pid_t Pid = fork();
    if (Pid == 0) {
      close(Pipe[0]);
      std::string Out = "cannot prepare";
      if (F.Prepare(Folder) && (!F.AsOtherUser || brvtest::BecomeOtherUser()))
        Out = TryWrites(Store);
      (void)!write(Pipe[1], Out.data(), Out.size());
      _exit(0);
    }
    close(Pipe[1]);
    std::string Got;
    char Buffer[512];
    for (ssize_t R; (R = read(Pipe[0], Buffer, sizeof Buffer)) > 0;)
      Got.append(Buffer, static_cast<size_t>(R));
    close(Pipe[0]);
    ASSERT_EQ(waitpid(Pid, nullptr, 0), Pid);
    const std::string Reason = fmt::format(fmt::runtime(F.Reason), Folder);
    EXPECT_EQ(Got, fmt::format("{}\nFailed to set data for 'Name': {}\n"
                               "Failed to set data for 'Name': {}\nunchanged",
                               F.Code, Reason, Reason));
  }
}

} // namespace

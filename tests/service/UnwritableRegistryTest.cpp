// A registry file that the program cannot write, as a person meets it: the
// check of the one-check run, its reset and install fail with their messages,
// followed by the file at fault (the registry file's folder or its lock file)
// and the system's reason; and one that root's save must not make so for its
// owner. Each run has a mount and network namespace of its own: one card
// (index 7) whose address the check saves, and the mounts that a case needs;
// it runs as the user nobody where file modes are the fault.
#include "service/BrvServFixture.h"

#include "support/OtherUser.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

using namespace brvserv;

namespace {

struct TUnwritable {
  const char *What;
  bool AsNobody;
  // Makes the store's folder and the lock file; a shell command run inside
  // before the program ("$0" the folder).
  bool (*Prepare)(const std::string &Folder);
  const char *Inside;
  const char *Reason;       // {0}: the folder
  bool StoreOfRoot = false; // the registry file stays root's (0644), the folder is the user's
};

bool OwnedBy(const std::string &Path, uid_t Owner, mode_t Mode) {
  return chown(Path.c_str(), Owner, Owner) == 0 && chmod(Path.c_str(), Mode) == 0;
}

const TUnwritable Cases[] = {
    {"a folder the user cannot write", true,
     [](const std::string &F) { return mkdir(F.c_str(), 0755) == 0; }, "true",
     "cannot write the registry file's folder {0}: Permission denied"},
    {"a lock file left by root", true,
     [](const std::string &F) {
       const int Fd = mkdir(F.c_str(), 0700) == 0
                          ? open((F + "/registry.reg.lock").c_str(), O_CREAT | O_WRONLY, 0600)
                          : -1;
       return Fd >= 0 && close(Fd) == 0 && OwnedBy(F, brvtest::OtherUid, 0700);
     },
     "true", "cannot open the registry file's lock file {0}/registry.reg.lock: Permission denied"},
    {"a registry file of root's", true,
     [](const std::string &F) {
       return mkdir(F.c_str(), 0700) == 0 && OwnedBy(F, brvtest::OtherUid, 0700);
     },
     "true", "cannot write the registry file {0}/registry.reg: Permission denied", true},
    {"a read-only file system", false,
     [](const std::string &F) { return mkdir(F.c_str(), 0700) == 0; },
     "mount --bind -o ro \"$0\" \"$0\"",
     "cannot write the registry file's folder {0}: Read-only file system"},
};

// The test's folder as both users need it: the settings of a check that
// saves the card's address and runs a command, a log and a runtime folder of
// nobody's own. Exe becomes unshare, which Inside hands the program to.
class UnwritableRegistryTest : public TBrvServTest {
protected:
  void SetUp() override {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0 ||
        access("/usr/bin/unshare", X_OK) != 0)
      GTEST_SKIP() << "needs root, setpriv and unshare";
    SetInt("DoForceUpdate", 1);
    SetInt("DoCommand", 1);
    SetString("CommandString", "/bin/true");
    Settings = ReadWholeFile(Dir.File("registry.reg"));
    ASSERT_EQ(chmod(Dir.Path().c_str(), 0755), 0);
    // The log is one the user can write: only the registry file fails.
    WriteWholeFile(LogFile(), "");
    ASSERT_TRUE(OwnedBy(LogFile(), brvtest::OtherUid, 0600));
    ASSERT_EQ(mkdir(NobodyRuntime().c_str(), 0700), 0);
    ASSERT_TRUE(OwnedBy(NobodyRuntime(), brvtest::OtherUid, 0700));
    Exe = "/usr/bin/unshare";
  }

  // The user's own runtime folder.
  std::string NobodyRuntime() const { return Dir.File("nobody-run"); }

  // The program run with Args on Folder/registry.reg, in namespaces of its
  // own with card 7, after the shell command Before ("$0" the folder).
  TRunResult Inside(const std::string &Folder, bool AsNobody, const std::vector<std::string> &Args,
                    const char *Before = "true") {
    TScopedEnv Store("BRV_REGISTRY", Folder + "/registry.reg");
    TScopedEnv UserRuntime("BRV_RUNTIME_DIR", AsNobody ? NobodyRuntime() : Dir.File("run"));
    std::vector<std::string> Line = {
        "--mount",
        "--net",
        "/bin/sh",
        "-c",
        std::string("ip link add name brv0 index 7 type veth peer name brv1 index 8 && ip addr "
                    "add 192.0.2.9/24 dev brv0 && ip link set brv0 up && ") +
            Before + " && exec \"$@\"",
        Folder};
    if (AsNobody)
      Line.insert(Line.end(),
                  {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    Line.push_back(ExePath());
    Line.insert(Line.end(), Args.begin(), Args.end());
    return Run(Line);
  }

  std::string Settings; // the registry file's text
};

TEST_F(UnwritableRegistryTest, CheckResetAndInstallNameTheFileAtFault) {
  int N = 0;
  for (const TUnwritable &C : Cases) {
    SCOPED_TRACE(C.What);
    const std::string Folder = Dir.File("store" + std::to_string(++N));
    const std::string Store = Folder + "/registry.reg";
    ASSERT_TRUE(C.Prepare(Folder));
    WriteWholeFile(Store, Settings);
    if (C.StoreOfRoot) {
      ASSERT_EQ(chmod(Store.c_str(), 0644), 0);
    } else if (C.AsNobody) {
      ASSERT_TRUE(OwnedBy(Store, brvtest::OtherUid, 0600));
    }
    const std::string Reason = fmt::format(fmt::runtime(C.Reason), Folder);
    const std::string CheckError =
        "BRVServ: CompareIPs error \"Failed to set data for '7': " + Reason + "\".\n";

    // The first check: no address saved yet, so the subkey is still to be made.
    TRunResult Result = Inside(Folder, C.AsNobody, {"/runonce"}, C.Inside);
    EXPECT_EQ(Result.ExitCode, 1);
    EXPECT_EQ(Result.Err, CheckError);

    WriteWholeFile(Store, ReadWholeFile(Store) +
                              "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tamsorin\\Brisvane\\SavedIPs]\r\n"
                              "\"7\"=dword:0902000c\r\n");
    Result = Inside(Folder, C.AsNobody, {"/runonce", "/reset"}, C.Inside);
    EXPECT_EQ(Result.ExitCode, 1);
    EXPECT_EQ(Result.Err, "BRVServ: Failed to set data for "
                          "'SOFTWARE\\Tamsorin\\Brisvane\\SavedIPs': " +
                              Reason + "\n" + CheckError);

    Result = Inside(Folder, C.AsNobody, {"/install"}, C.Inside);
    EXPECT_EQ(Result.ExitCode, 1);
    EXPECT_EQ(Result.Err, "Service \"Brisvane\" failed to install with error: \"Access is "
                          "denied. (" +
                              Reason + ")\"\n");
  }
}

// Root's check saves in a file of nobody's, in nobody's folder: the file and
// the lock file that root makes beside it stay nobody's, whose own runs then
// save as before.
TEST_F(UnwritableRegistryTest, RootLeavesTheOwnerAFileTheyCanWrite) {
  const std::string Folder = Dir.File("nobodys");
  const std::string Store = Folder + "/registry.reg";
  ASSERT_EQ(mkdir(Folder.c_str(), 0700), 0);
  ASSERT_TRUE(OwnedBy(Folder, brvtest::OtherUid, 0700));
  WriteWholeFile(Store, Settings);
  ASSERT_TRUE(OwnedBy(Store, brvtest::OtherUid, 0600));

  TRunResult Result = Inside(Folder, false, {"/runonce"});
  EXPECT_EQ(Result.ExitCode, 0) << Result.Err;
  struct stat Lock {};
  ASSERT_EQ(stat((Store + ".lock").c_str(), &Lock), 0);
  EXPECT_EQ(Lock.st_uid, brvtest::OtherUid);
  EXPECT_EQ(Lock.st_gid, brvtest::OtherUid);

  for (const auto &Args :
       std::vector<std::vector<std::string>>{{"/runonce", "/reset"}, {"/runonce"}}) {
    SCOPED_TRACE(Args.back());
    Result = Inside(Folder, true, Args);
    EXPECT_EQ(Result.ExitCode, 0);
    EXPECT_EQ(Result.Err, "");
  }
  TScopedEnv NobodysStore("BRV_REGISTRY", Store);
  TRegistry Reg;
  ASSERT_TRUE(Reg.OpenKeyReadOnly("\\SOFTWARE\\Tamsorin\\Brisvane\\SavedIPs"));
  EXPECT_EQ(static_cast<uint32_t>(Reg.ReadInteger("7")), 0x090200c0U); // 192.0.2.9
}

} // namespace

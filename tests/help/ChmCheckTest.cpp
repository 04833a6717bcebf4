// The build's check of BRVServ.chm: a context id without topic, or a text of
// the build machine in the file, fails the check and removes the file.
#include "HelpTestEnv.h"

#include "support/PeerProcess.h"


using namespace helptest;

namespace {

int RunCheck(std::vector<std::string> Args) {
  Args.insert(Args.begin(), BRV_CHMCHECK);
  return RunForExitCode(Args);
}

class ChmCheckTest : public HelpTest {
protected:
  std::string Copy() {
    const std::string File = Dir.File("BRVServ.chm");
    std::filesystem::copy_file(HelpFilePath(), File,
                               std::filesystem::copy_options::overwrite_existing);
    return File;
  }
};

TEST_F(ChmCheckTest, PassesTheBuiltFileAndFailsMissingIdsAndBuildPaths) {
  std::string File = Copy();
  EXPECT_EQ(RunCheck({File, "--ids", "1000", "1001", "1050", "--forbid", "/home/builder"}), 0);
  EXPECT_TRUE(std::filesystem::exists(File));

  EXPECT_EQ(RunCheck({File, "--ids", "1000", "4242"}), 1);
  EXPECT_FALSE(std::filesystem::exists(File)) << "removed, so the next build makes it again";

  File = Copy();
  EXPECT_EQ(RunCheck({File, "--ids", "1000", "--forbid", "window.htm"}), 1);
  EXPECT_FALSE(std::filesystem::exists(File));

  WriteText(Dir.File("broken.chm"), "not a help file");
  EXPECT_EQ(RunCheck({Dir.File("broken.chm"), "--ids", "1000"}), 1);
}

} // namespace

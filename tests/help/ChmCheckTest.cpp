// The build's check of BRVServ.chm: a context id without topic, a context id
// whose stored name the standard lookup does not find, or a text of the
// build machine in the file, fails the check and removes the file. The
// names step stores chmcmd's names as archive paths.
#include "HelpTestEnv.h"

#include "help/viewer/ChmFile.h"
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

// chmcmd as the build runs it, in a folder of the topics; the file it made.
std::string CompileTopics(const TTempDir &Dir) {
  const std::string Stage = Dir.File("stage");
  std::filesystem::remove_all(Stage);
  std::filesystem::copy(BRV_HELP_TOPICS_DIR, Stage, std::filesystem::copy_options::recursive);
  EXPECT_EQ(
      RunForExitCode(
          {"/bin/sh", "-c",
           "cd '" + Stage + "' && exec '" BRV_CHMCMD "' --no-html-scan BRVServ.hhp >/dev/null"}),
      0);
  return Stage + "/BRVServ.chm";
}

TEST_F(ChmCheckTest, ContextNamesResolveOnlyOnceStoredAsArchivePaths) {
  std::string File = CompileTopics(Dir);
  TChmFile Raw(File);
  ASSERT_TRUE(Raw.IsOpen());
  EXPECT_EQ(Raw.ContextMap().at(1007), Dir.File("stage/router.htm"))
      << "chmcmd stores the name under the folder it compiled in";
  EXPECT_EQ(RunCheck({File, "--ids", "1007"}), 1) << "\"/\" + that name is no object";

  File = CompileTopics(Dir);
  ASSERT_EQ(RunForExitCode({BRV_CHMNAMES, File}), 0);
  TChmFile Named(File);
  ASSERT_TRUE(Named.IsOpen());
  EXPECT_EQ(Named.ContextMap().at(1007), "router.htm");
  EXPECT_EQ(Named.Read("/router.htm"), Raw.Read("/router.htm"));
  EXPECT_EQ(RunCheck({File, "--ids", "1000", "1007", "1050", "--forbid", Dir.Path()}), 0);
  // A second run finds nothing to do.
  const std::string Before = ReadWholeFile(File);
  EXPECT_EQ(RunForExitCode({BRV_CHMNAMES, File}), 0);
  EXPECT_EQ(ReadWholeFile(File), Before);
}

} // namespace

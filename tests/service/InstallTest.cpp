// `cmake --install` into a prefix of the test's own: the executable, the
// layers' library, the GUI module and the help files beside it and the link in
// the folder of programs, the manual page, the README with its pictures; and
// /install run from the installed copy registers the installed executable, not
// the build.
#include "service/BrvServFixture.h"

#include "service/BRVUtil.h"

#include <filesystem>

using namespace brvserv;

namespace {

class InstallTest : public TBrvServTest {};

TEST_F(InstallTest, InstalledCopyRegistersItselfAsTheService) {
  const std::string Prefix = Dir.File("prefix");
  const std::string Command = std::string("\"" BRV_CMAKE_COMMAND "\" --install \"") +
                              BRV_BINARY_DIR + "\" --prefix \"" + Prefix + "\" >\"" +
                              Dir.File("install.out") + "\" 2>&1";
  ASSERT_EQ(std::system(Command.c_str()), 0) << ReadWholeFile(Dir.File("install.out"));

  const std::filesystem::path Link = Prefix + "/bin/BRVServ";
  ASSERT_TRUE(std::filesystem::is_symlink(Link));
  const std::string Installed = std::filesystem::canonical(Link);
  EXPECT_EQ(Installed.rfind(std::filesystem::canonical(Prefix).string() + "/", 0), 0u) << Installed;
  const std::filesystem::path Folder = std::filesystem::path(Installed).parent_path();
  EXPECT_EQ(Folder.filename(), "brisvane");
  // Everything that the build puts beside the executable lies beside it.
  for (const char *File : ProgramFiles)
    if (std::filesystem::exists(std::string(BRV_BINARY_DIR) + "/src/" + File)) {
      EXPECT_TRUE(std::filesystem::exists(Folder / File)) << File;
    }

  // The manual page, and the README with every file its links name (the
  // pictures, the example registry file).
  EXPECT_TRUE(std::filesystem::exists(Prefix + "/share/man/man8/BRVServ.8"));
  const std::string Docs = Prefix + "/share/doc/Brisvane/";
  const std::string Readme = ReadWholeFile(Docs + "README.md");
  int Files = 0;
  for (size_t At = 0; (At = Readme.find("](", At)) != std::string::npos;) {
    const size_t End = Readme.find(')', At);
    const std::string Target = Readme.substr(At + 2, End - At - 2);
    At = End;
    if (Target.empty() || Target[0] == '#' || Target.find("://") != std::string::npos)
      continue;
    EXPECT_TRUE(std::filesystem::exists(Docs + Target)) << Target;
    ++Files;
  }
  EXPECT_GT(Files, 1);

  TFakeSystemd Systemd(Dir);
  Exe = Link;
  const TRunResult Install = Run({"/install", "/silent"});
  ASSERT_EQ(Install.ExitCode, 0) << Install.Err;
  EXPECT_NE(Systemd.Unit().find("\nExecStart=\"" + Installed + "\"\n"), std::string::npos)
      << Systemd.Unit();
  TRegistry Reg;
  ASSERT_TRUE(
      Reg.OpenKey(std::string("\\SYSTEM\\CurrentControlSet\\Services\\") + ServiceName, false));
  EXPECT_EQ(Reg.ReadString("ImagePath"), Installed);
  EXPECT_EQ(Run({"/uninstall", "/silent"}).ExitCode, 0);
}

} // namespace

// The Routers.xml example of the Router page's topic, copied out of the help
// file as a reader would, is a valid definitions file: the program adds its
// router to the built-in ones.
#include "help/viewer/ChmFile.h"
#include "settings/Routers.h"
#include "support/TempDir.h"

#include <QString>
#include <QTextDocument>
#include <fstream>
#include <gtest/gtest.h>

namespace {

TEST(RouterTopic, TheRoutersXmlExampleAddsItsRouter) {
  TChmFile File(BRV_HELP_FILE);
  ASSERT_TRUE(File.IsOpen());
  std::optional<std::string> Page = File.Read("/router.htm");
  ASSERT_TRUE(Page);
  const std::string Open = "<pre class=\"example\">";
  const std::size_t Start = Page->find(Open);
  const std::size_t End = Page->find("</pre>", Start);
  ASSERT_NE(Start, std::string::npos);
  ASSERT_NE(End, std::string::npos);
  // The text that the reader sees and copies.
  QTextDocument Shown;
  Shown.setHtml(QString::fromStdString(Page->substr(Start, End + 6 - Start)));
  const std::string Example = Shown.toPlainText().toStdString();
  ASSERT_EQ(Example.rfind("<?xml", 0), 0u) << Example;

  TTempDir Dir;
  const std::string Path = Dir.File("Routers.xml");
  std::ofstream(Path) << Example;
  TRouterDefs Defs;
  BuildRouterDefs(Defs, Path);
  const TRouterDef *Added = Defs.FindByDescription("Example Gateway 2000");
  ASSERT_NE(Added, nullptr) << "the example's router is refused or clashes with a built-in one";
  EXPECT_EQ(Added->UID, 200);
  EXPECT_EQ(Added->DefaultURL, "http://192.168.1.1/status.html");
  EXPECT_EQ(Added->PrecedingString, "WAN IP</td><td>");
  EXPECT_EQ(Added->FollowingString, "</td>");
  EXPECT_FALSE(Added->UseFormsAuthentication);
  EXPECT_NO_THROW(TRouterDefs().LoadFromFile(Path));
}

} // namespace

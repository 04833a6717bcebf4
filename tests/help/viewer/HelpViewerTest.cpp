// BRVServ.chm as built, shown through the real help control and its viewer
// module: the context map of every id of the configuration window, the topic
// shown for each with its title, an image, a followed link and the contents,
// the reuse of the window, and closing every help window.
#include "help/HelpHook.h"
#include "help/HelpLog.h"
#include "help/hh.h"
#include "help/viewer/ChmFile.h"
#include "platform/MessageBox.h"
#include "support/ScopedEnv.h"

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTreeWidget>
#include <filesystem>
#include <gtest/gtest.h>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &Text, std::ostream *Out) {
  *Out << '"' << Text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

const std::string HelpFile = BRV_HELP_FILE;

struct TTopic {
  int32_t Id;
  const char *File;
  const char *Title;
};

// The configuration window's pages and the templates topic.
const TTopic Topics[] = {
    {1000, "/about.htm", "About Brisvane"},
    {1001, "/window.htm", "The configuration window"},
    {1002, "/general.htm", "General page"},
    {1003, "/smtp.htm", "SMTP (Mail) page"},
    {1004, "/ftp.htm", "FTP (File) page"},
    {1005, "/frontpage.htm", "FrontPage page"},
    {1006, "/http.htm", "HTTP page"},
    {1007, "/router.htm", "Router page"},
    {1008, "/external.htm", "External page"},
    {1009, "/control.htm", "Control page"},
    {1010, "/log.htm", "Log page"},
    {1011, "/command.htm", "Command page"},
    {1050, "/tokens.htm", "Templates and tokens"},
};

std::vector<QWidget *> HelpWindows() {
  std::vector<QWidget *> Found;
  for (QWidget *Widget : QApplication::topLevelWidgets())
    if (Widget->objectName() == "BrvHelpWindow")
      Found.push_back(Widget);
  return Found;
}

QTextBrowser *TopicOf(QWidget *Window) {
  return Window->findChild<QTextBrowser *>("Topic");
}

// The help control loaded from the system folder (the build's folder of
// BRVServ), as the start-up does it.
class HelpViewerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    TScopedEnv System("BRV_SYSTEM_DIR",
                      std::filesystem::path(BRV_HELP_CONTROL_PATH).parent_path().string());
    TScopedEnv NoRegistry("BRV_REGISTRY", "/nonexistent/registry.reg");
    InitHelpControl();
    InitHelpEnvironment();
  }
  static void TearDownTestSuite() {
    CloseAllHelpWindows();
    DoneHelpEnvironment();
    DoneHelpControl();
  }
  HelpViewerTest() {
    SetMessageBoxHook([this](const std::string &Text, const std::string &, UINT) {
      Boxes.push_back(Text);
      return IDOK;
    });
  }
  ~HelpViewerTest() override {
    CloseAllHelpWindows();
    SetMessageBoxHook(nullptr);
  }
  std::vector<std::string> Boxes;
};

TEST(HelpFileMap, EveryContextIdOfTheWindowHasItsTopic) {
  TChmFile File(HelpFile);
  ASSERT_TRUE(File.IsOpen());
  EXPECT_EQ(File.Title(), "Brisvane Help");
  EXPECT_EQ(File.ContextMap().size(), std::size(Topics));
  for (const TTopic &Topic : Topics) {
    EXPECT_EQ(File.TopicOfContext(Topic.Id), Topic.File) << Topic.Id;
    // Stored as the archive path, so that every reader's lookup finds it.
    EXPECT_EQ("/" + File.ContextMap().at(Topic.Id), Topic.File);
    std::optional<std::string> Page = File.Read(Topic.File);
    ASSERT_TRUE(Page) << Topic.File;
    EXPECT_NE(Page->find(std::string("<title>") + Topic.Title + "</title>"), std::string::npos);
  }
  EXPECT_EQ(File.TopicOfContext(999), "");
  // No path of the build machine anywhere in the file.
  for (const std::string &Object : File.Objects()) {
    std::optional<std::string> Data = File.Read(Object);
    ASSERT_TRUE(Data) << Object;
    EXPECT_EQ(Data->find(BRV_SOURCE_DIR), std::string::npos) << Object;
    EXPECT_EQ(Data->find(BRV_BINARY_DIR), std::string::npos) << Object;
  }
}

TEST_F(HelpViewerTest, EveryContextIdShowsItsTopicInOneWindow) {
  ASSERT_TRUE(_hhInstalled);
  ASSERT_NE(HtmlHelp, nullptr);
  THookHelpSystem Hook(HelpFile, "", 0);
  QWidget *First = nullptr;
  for (const TTopic &Topic : Topics) {
    EXPECT_EQ(Hook.HelpContext(Topic.Id), 0);
    std::vector<QWidget *> Windows = HelpWindows();
    ASSERT_EQ(Windows.size(), 1u) << Topic.Id;
    if (First == nullptr)
      First = Windows[0];
    EXPECT_EQ(Windows[0], First) << "a second request reuses the window";
    EXPECT_TRUE(Windows[0]->isVisible());
    EXPECT_EQ(Windows[0]->parentWidget(), nullptr);
    EXPECT_EQ(TopicOf(Windows[0])->documentTitle(), Topic.Title);
    EXPECT_EQ(Windows[0]->windowTitle(), QString(Topic.Title) + " - Brisvane Help");
    EXPECT_EQ(TopicOf(Windows[0])->source().path(), Topic.File);
  }
  EXPECT_TRUE(Boxes.empty());
}

TEST_F(HelpViewerTest, TopicWithImageLinksAndContents) {
  HWND Window = HtmlHelp(GetDesktopWindow(), HelpFile.c_str(), HH_HELP_CONTEXT, 1000);
  ASSERT_NE(Window, nullptr);
  ASSERT_EQ(HelpWindows().size(), 1u);
  QWidget *Help = HelpWindows()[0];
  EXPECT_EQ(reinterpret_cast<QWidget *>(Window), Help);
  ASSERT_TRUE(QTest::qWaitForWindowActive(Help));
  QTextBrowser *Browser = TopicOf(Help);

  // The image of the page was loaded from the help file.
  const QImage Shot = Help->grab().toImage();
  const QVariant Image = Browser->document()->resource(QTextDocument::ImageResource,
                                                       QUrl("chm:///images/brisvane.png"));
  ASSERT_TRUE(Image.isValid());
  QImage Loaded = Image.value<QImage>();
  if (Loaded.isNull())
    Loaded.loadFromData(Image.toByteArray());
  EXPECT_EQ(Loaded.size(), QSize(48, 48));
  Shot.save(QString(BRV_BINARY_DIR) + "/help-window-about.png");

  // The contents list: the window with its ten pages, tokens, about.
  auto *Contents = Help->findChild<QTreeWidget *>("Contents");
  ASSERT_NE(Contents, nullptr);
  ASSERT_EQ(Contents->topLevelItemCount(), 3);
  EXPECT_EQ(Contents->topLevelItem(0)->text(0), "The configuration window");
  EXPECT_EQ(Contents->topLevelItem(0)->childCount(), 10);
  EXPECT_EQ(Contents->currentItem()->text(0), "About Brisvane");

  // The page's first link, reached by the keyboard and followed.
  Browser->setFocus();
  QTest::keyClick(Browser, Qt::Key_Tab);
  QTest::keyClick(Browser, Qt::Key_Return);
  EXPECT_EQ(Browser->source().path(), "/general.htm");
  EXPECT_EQ(Browser->documentTitle(), "General page");
  EXPECT_EQ(Contents->currentItem()->text(0), "General");

  // A contents entry shows its topic.
  QTreeWidgetItem *Smtp = Contents->topLevelItem(0)->child(1);
  emit Contents->itemActivated(Smtp, 0);
  EXPECT_EQ(Browser->documentTitle(), "SMTP (Mail) page");
  Help->grab().save(QString(BRV_BINARY_DIR) + "/help-window-smtp.png");
}

TEST_F(HelpViewerTest, UnknownIdsAndMissingFilesShowNothing) {
  EXPECT_EQ(HtmlHelp(GetDesktopWindow(), HelpFile.c_str(), HH_HELP_CONTEXT, 4242), nullptr);
  EXPECT_EQ(HtmlHelp(GetDesktopWindow(), "/nonexistent/BRVServ.chm", HH_HELP_CONTEXT, 1002),
            nullptr);
  EXPECT_TRUE(HelpWindows().empty() || !HelpWindows()[0]->isVisible());
  // The prefixed form of the external viewers reaches the same file.
  const std::string Prefixed = "mk:@MSITStore:" + HelpFile;
  EXPECT_NE(HtmlHelp(GetDesktopWindow(), Prefixed.c_str(), HH_HELP_CONTEXT, 1010), nullptr);
  const std::u16string Wide(HelpFile.begin(), HelpFile.end());
  EXPECT_NE(HtmlHelpW(GetDesktopWindow(), Wide.c_str(), HH_HELP_CONTEXT, 1011), nullptr);
  EXPECT_EQ(TopicOf(HelpWindows()[0])->documentTitle(), "Command page");
}

TEST_F(HelpViewerTest, CloseAllClosesEveryHelpWindow) {
  THookHelpSystem Hook(HelpFile, "", 0);
  Hook.HelpContext(1002);
  ASSERT_EQ(HelpWindows().size(), 1u);
  CloseAllHelpWindows();
  EXPECT_TRUE(HelpWindows().empty());
  // A new request opens a new window.
  Hook.HelpContext(1003);
  ASSERT_EQ(HelpWindows().size(), 1u);
  EXPECT_EQ(TopicOf(HelpWindows()[0])->documentTitle(), "SMTP (Mail) page");
}

// The help window of BRVServ.chm opened on the topic of ContextId.
QWidget *OpenHelp(uint32_t ContextId) {
  HWND Window = HtmlHelp(GetDesktopWindow(), HelpFile.c_str(), HH_HELP_CONTEXT, ContextId);
  EXPECT_NE(Window, nullptr);
  return reinterpret_cast<QWidget *>(Window);
}

QStringList Shown(const QListWidget *List) {
  QStringList Texts;
  for (int Row = 0; Row < List->count(); ++Row)
    if (!List->item(Row)->isHidden())
      Texts << List->item(Row)->text();
  return Texts;
}

// A button pressed by its mnemonic clicks a moment later.
bool TitleBecomes(QTextBrowser *Browser, const QString &Title) {
  return QTest::qWaitFor([&] { return Browser->documentTitle() == Title; });
}

void SavePicture(QWidget *Window, const char *Name) {
  EXPECT_TRUE(Window->grab().save(QString(BRV_BINARY_DIR) + "/help-window-" + Name + ".png"));
}

TEST_F(HelpViewerTest, IndexPaneNarrowsTheKeywordsAndShowsTheirTopics) {
  QWidget *Help = OpenHelp(1002);
  ASSERT_TRUE(QTest::qWaitForWindowActive(Help));
  auto *Panes = Help->findChild<QTabWidget *>("Panes");
  auto *Filter = Help->findChild<QLineEdit *>("IndexFilter");
  auto *Index = Help->findChild<QListWidget *>("Index");
  ASSERT_TRUE(Panes && Filter && Index);
  QTextBrowser *Browser = TopicOf(Help);

  // The keywords compiled into the file, in their order.
  EXPECT_EQ(Index->count(), 26);
  EXPECT_EQ(Index->item(0)->text(), "0.0.0.0 (test result)");
  EXPECT_TRUE(Shown(Index).contains("Routers.xml"));

  // The keyboard reaches the pane and the keyword box by their mnemonics.
  QTest::keyClick(Help, Qt::Key_N, Qt::AltModifier);
  EXPECT_EQ(Panes->currentIndex(), 1);
  QTest::keyClick(Help, Qt::Key_K, Qt::AltModifier);
  EXPECT_TRUE(Filter->hasFocus());

  // Typing narrows the list to the keywords that hold the text.
  QTest::keyClicks(Filter, "PAGE");
  EXPECT_EQ(Shown(Index),
            QStringList({"Clear (Router page)", "Command page", "Control page", "External page",
                         "FrontPage page", "FTP page", "General page", "HTTP page", "Log page",
                         "Router page", "SMTP page"}));
  SavePicture(Help, "index");
  Filter->clear();
  QTest::keyClicks(Filter, "dns");
  EXPECT_EQ(Shown(Index), QStringList({"DynDNS"}));
  EXPECT_EQ(Index->currentItem()->text(), "DynDNS");
  // Enter shows the topic of the keyword in front, and so does Display.
  QTest::keyClick(Filter, Qt::Key_Return);
  EXPECT_EQ(Browser->source().path(), "/http.htm");
  Browser->backward();
  ASSERT_EQ(Browser->source().path(), "/general.htm");
  QTest::mouseClick(Help->findChild<QPushButton *>("IndexShow"), Qt::LeftButton);
  EXPECT_EQ(Browser->source().path(), "/http.htm");

  // A double click shows the keyword's topic.
  Filter->clear();
  QTest::keyClicks(Filter, "routers");
  ASSERT_EQ(Shown(Index), QStringList({"Routers.xml"}));
  QCoreApplication::processEvents(); // the list lays out its rows anew
  const QRect Row = Index->visualItemRect(Index->currentItem());
  // A double click is a click, then the second press that the test's
  // double click event stands for.
  QTest::mouseClick(Index->viewport(), Qt::LeftButton, {}, Row.center());
  EXPECT_EQ(Browser->source().path(), "/http.htm") << "one click shows nothing";
  QTest::mouseDClick(Index->viewport(), Qt::LeftButton, {}, Row.center());
  EXPECT_EQ(Browser->source().path(), "/router.htm");

  // Nothing matches: the list is empty and Enter or Display changes nothing.
  Filter->clear();
  QTest::keyClicks(Filter, "no such keyword");
  EXPECT_TRUE(Shown(Index).isEmpty());
  QTest::keyClick(Filter, Qt::Key_Return);
  QTest::mouseClick(Help->findChild<QPushButton *>("IndexShow"), Qt::LeftButton);
  EXPECT_EQ(Browser->source().path(), "/router.htm");
}

TEST_F(HelpViewerTest, SearchPaneListsTheTopicsThatHoldEveryWord) {
  QWidget *Help = OpenHelp(1000);
  ASSERT_TRUE(QTest::qWaitForWindowActive(Help));
  auto *Panes = Help->findChild<QTabWidget *>("Panes");
  auto *Text = Help->findChild<QLineEdit *>("SearchText");
  auto *Results = Help->findChild<QListWidget *>("SearchResults");
  ASSERT_TRUE(Panes && Text && Results);
  QTextBrowser *Browser = TopicOf(Help);

  QTest::keyClick(Help, Qt::Key_E, Qt::AltModifier);
  EXPECT_EQ(Panes->currentIndex(), 2);
  QTest::keyClick(Help, Qt::Key_R, Qt::AltModifier);
  ASSERT_TRUE(Text->hasFocus());

  struct TCase {
    const char *Query;
    QStringList Titles;
  } Cases[] = {
      // Words are found in the pages' text, in any letter case, not in their markup.
      {"255.255.255.255", {"External page", "Router page", "Templates and tokens"}},
      {"routers.XML", {"Router page"}},
      {"archive  BRVServ.log.000", {"Log page"}},
      {"Routers.xml archive", {}},
      {"cellpadding", {}},
  };
  for (const TCase &Case : Cases) {
    Text->clear();
    QTest::keyClicks(Text, Case.Query);
    QTest::keyClick(Text, Qt::Key_Return);
    QStringList Titles;
    for (int Row = 0; Row < Results->count(); ++Row)
      if (Results->item(Row)->flags() != Qt::NoItemFlags)
        Titles << Results->item(Row)->text();
    EXPECT_EQ(Titles, Case.Titles) << Case.Query;
    if (Case.Titles.isEmpty()) {
      ASSERT_EQ(Results->count(), 1);
      EXPECT_EQ(Results->item(0)->text(), "No topics found.");
    }
  }

  // List Topics, then a result shown by Enter.
  Text->clear();
  QTest::keyClicks(Text, "allowtestfromfile");
  QTest::mouseClick(Help->findChild<QPushButton *>("SearchRun"), Qt::LeftButton);
  ASSERT_EQ(Results->count(), 1);
  EXPECT_EQ(Results->item(0)->text(), "Router page");
  SavePicture(Help, "search");
  QTest::keyClick(Help, Qt::Key_T, Qt::AltModifier);
  ASSERT_TRUE(Results->hasFocus());
  QTest::keyClick(Results, Qt::Key_Return);
  EXPECT_EQ(Browser->documentTitle(), "Router page");
  // Display shows the current result too.
  Browser->backward();
  ASSERT_EQ(Browser->documentTitle(), "About Brisvane");
  QTest::mouseClick(Help->findChild<QPushButton *>("SearchShow"), Qt::LeftButton);
  EXPECT_EQ(Browser->documentTitle(), "Router page");
}

TEST_F(HelpViewerTest, BackForwardAndHomeFollowTheTopicsShown) {
  QWidget *Help = OpenHelp(1002);
  ASSERT_TRUE(QTest::qWaitForWindowActive(Help));
  QTextBrowser *Browser = TopicOf(Help);
  auto *Back = Help->findChild<QPushButton *>("Back");
  auto *Forward = Help->findChild<QPushButton *>("Forward");
  auto *Home = Help->findChild<QPushButton *>("Home");
  ASSERT_TRUE(Back && Forward && Home);
  EXPECT_FALSE(Back->isEnabled());
  EXPECT_FALSE(Forward->isEnabled());
  // Tab follows the eye: the buttons, the panes, the topic.
  Home->setFocus();
  QTest::keyClick(Home, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), Help->findChild<QTabWidget *>("Panes")->tabBar());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), Help->findChild<QTreeWidget *>("Contents"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), Browser);

  // A second request of the window, then a link of the page.
  OpenHelp(1007);
  Browser->setSource(Browser->source().resolved(QUrl("external.htm")));
  ASSERT_EQ(Browser->documentTitle(), "External page");
  EXPECT_TRUE(Back->isEnabled());
  EXPECT_FALSE(Forward->isEnabled());

  QTest::keyClick(Help, Qt::Key_B, Qt::AltModifier);
  EXPECT_TRUE(TitleBecomes(Browser, "Router page"));
  QTest::mouseClick(Back, Qt::LeftButton);
  EXPECT_EQ(Browser->documentTitle(), "General page");
  EXPECT_FALSE(Back->isEnabled());
  EXPECT_TRUE(Forward->isEnabled());
  EXPECT_EQ(Help->windowTitle(), "General page - Brisvane Help");
  QTest::keyClick(Help, Qt::Key_F, Qt::AltModifier);
  EXPECT_TRUE(TitleBecomes(Browser, "Router page"));
  SavePicture(Help, "contents");

  // Home: the file's default topic; what lay ahead is dropped.
  QTest::keyClick(Help, Qt::Key_H, Qt::AltModifier);
  EXPECT_TRUE(TitleBecomes(Browser, "The configuration window"));
  EXPECT_EQ(Browser->source().path(), "/window.htm");
  EXPECT_FALSE(Forward->isEnabled());
  QTest::mouseClick(Back, Qt::LeftButton);
  EXPECT_EQ(Browser->documentTitle(), "Router page");
}

} // namespace

// Help from the window: the "Help" button with the active page's context id,
// the tokens button, the help key and the title bar's context-help button
// through the application's help handler.
#include "config/ConfigFixture.h"

#include <QHelpEvent>
#include <QLineEdit>
#include <QTabWidget>

TEST_F(ConfigWindowTest, HelpButtonSendsTheActivePagesContextId) {
  TBRVConfig &W = Open();
  W.BRVConfigPage->setTabVisible(W.BRVConfigPage->indexOf(W.TSRouter), true);
  W.BRVConfigPage->setTabVisible(W.BRVConfigPage->indexOf(W.TSExternal), true);
  std::vector<int32_t> Ids;
  for (int I = 0; I < W.BRVConfigPage->count(); ++I) {
    W.BRVConfigPage->setCurrentIndex(I);
    HelpRequests.clear();
    W.btnHelp->click();
    ASSERT_EQ(HelpRequests.size(), 1u);
    Ids.push_back(HelpRequests[0].Data);
  }
  EXPECT_EQ(Ids, (std::vector<int32_t>{1002, 1003, 1004, 1005, 1006, 1011, 1007, 1008, 1009, 1010,
                                       1000}));
  W.BRVConfigPage->setCurrentWidget(W.TSHTTP);
  HelpRequests.clear();
  W.btnTokens->click();
  EXPECT_EQ(HelpRequests, (std::vector<THelpRequest>{{HELP_CONTEXT, 1050}}));
}

// The tokens button shows only on the five pages with templates.
TEST_F(ConfigWindowTest, TokensButtonOnTheTemplatePages) {
  TBRVConfig &W = Open();
  for (QWidget *Page : {W.TSGeneral, W.TSSMTP, W.TSFTP, W.TSFrontPage, W.TSHTTP, W.TSCommand,
                        W.TSControl, W.TSLog, W.TSAbout}) {
    W.BRVConfigPage->setCurrentWidget(Page);
    const bool Templates = Page == W.TSSMTP || Page == W.TSFTP || Page == W.TSFrontPage ||
                           Page == W.TSHTTP || Page == W.TSCommand;
    EXPECT_EQ(W.btnTokens->isVisibleTo(&W), Templates) << Page->objectName().toStdString();
  }
}

// The help key on an element and a What's This click on one give its
// position, then its page's context id as a popup request.
TEST_F(ConfigWindowTest, ElementHelpGoesToTheHelpHandler) {
  TBRVConfig &W = Open();
  Activate();
  W.BRVConfigPage->setCurrentWidget(W.TSFTP);
  W.FTPServerName->setFocus();
  HelpRequests.clear();
  QTest::keyClick(W.FTPServerName, Qt::Key_F1);
  ASSERT_EQ(HelpRequests.size(), 2u);
  EXPECT_EQ(HelpRequests[0].Command, HELP_SETPOPUP_POS);
  const QPoint Centre = W.FTPServerName->mapToGlobal(W.FTPServerName->rect().center());
  EXPECT_EQ(HelpRequests[0].Data & 0xFFFF, Centre.x() & 0xFFFF);
  EXPECT_EQ((HelpRequests[0].Data >> 16) & 0xFFFF, Centre.y() & 0xFFFF);
  EXPECT_EQ(HelpRequests[1], (THelpRequest{HELP_CONTEXTPOPUP, 1004}));

  W.BRVConfigPage->setCurrentWidget(W.TSCommand);
  HelpRequests.clear();
  QHelpEvent Click(QEvent::WhatsThis, QPoint(2, 3), W.txtCommandString->mapToGlobal(QPoint(2, 3)));
  QApplication::sendEvent(W.txtCommandString, &Click);
  ASSERT_EQ(HelpRequests.size(), 2u);
  EXPECT_EQ(HelpRequests[0].Command, HELP_SETPOPUP_POS);
  EXPECT_EQ(HelpRequests[1], (THelpRequest{HELP_CONTEXTPOPUP, 1011}));

  // The bottom bar belongs to the window itself.
  HelpRequests.clear();
  QTest::keyClick(W.btnSave, Qt::Key_F1);
  ASSERT_EQ(HelpRequests.size(), 2u);
  EXPECT_EQ(HelpRequests[1], (THelpRequest{HELP_CONTEXTPOPUP, 1001}));
}

// While the window exists its help system is the application's handler;
// afterwards the one before it is back.
TEST_F(ConfigWindowTest, HookHelpLivesWithTheWindow) {
  bool Before = false;
  ApplicationHelpHandler() = [&](WORD, int32_t, bool &) { return Before = true; };
  Window = std::make_unique<TBRVConfig>();
  EXPECT_TRUE(ApplicationHelpCommand(HELP_QUIT, 0));
  EXPECT_FALSE(Before);
  Window.reset();
  EXPECT_TRUE(ApplicationHelpCommand(HELP_QUIT, 0));
  EXPECT_TRUE(Before);
  ApplicationHelpHandler() = nullptr;
}

// The window as a person sees it: every page rendered, nothing clipped or
// overlapping, labels with buddies and mnemonics, tab order top to bottom,
// captions that toggle their check boxes, fields that stay put.
// With BRV_RENDER_DIR set, the README's pictures are saved there as PNG files.
#include "config/ConfigLayout.h"
#include "config/ConfigBindings.h"
#include "config/ConfigFixture.h"
#include "config/RouterPageFixture.h"
#include "settings/Routers.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTabWidget>

#include <QPushButton>
#include <QTabBar>

#include <cstdlib>
#include <map>

namespace {

// A file name for the page of a caption: "SMTP (Mail)" gives "smtp-mail".
QString PageFileName(QString Caption) {
  Caption = Caption.toLower();
  QString Name;
  for (QChar C : Caption)
    if (C.isLetterOrNumber())
      Name += C;
    else if (!Name.isEmpty() && !Name.endsWith('-'))
      Name += '-';
  while (Name.endsWith('-'))
    Name.chop(1);
  return Name;
}

// Every problem of the visible widgets on Page: a widget smaller than it
// needs, one that reaches out of its parent, or two siblings that overlap.
std::vector<std::string> LayoutProblems(QWidget *Page) {
  std::vector<std::string> Problems;
  auto NameOf = [](const QWidget *W) {
    const QString Name = W->objectName();
    if (!Name.isEmpty())
      return Name.toStdString();
    if (auto *Label = qobject_cast<const QLabel *>(W))
      return "label \"" + Label->text().toStdString() + "\"";
    return std::string(W->metaObject()->className());
  };
  for (QWidget *W : Page->findChildren<QWidget *>()) {
    if (!W->isVisibleTo(Page) || W->parentWidget() == nullptr)
      continue;
    if (qobject_cast<QLabel *>(W) || qobject_cast<QAbstractButton *>(W)) {
      const QSize Need = W->minimumSizeHint();
      if (W->width() < Need.width() || W->height() < Need.height())
        Problems.push_back(NameOf(W) + " is clipped");
    }
    if (!W->parentWidget()->rect().contains(W->geometry()) &&
        W->parentWidget() != Page->parentWidget())
      Problems.push_back(NameOf(W) + " reaches out of its parent");
  }
  // Forms stacked above one another (one left edge) start their field
  // columns at one left edge too, also when all labelled rows of a form are
  // hidden.
  std::map<int, std::map<int, std::string>> FieldEdges; // form edge -> field edge -> a field
  for (QFormLayout *Form : Page->findChildren<QFormLayout *>()) {
    const QPoint Origin = Form->parentWidget()->mapTo(Page, QPoint(0, 0));
    for (int Row = 0; Row < Form->rowCount(); ++Row)
      if (QLayoutItem *Item = Form->itemAt(Row, QFormLayout::FieldRole))
        if (QWidget *Field = Item->widget(); Field != nullptr && Field->isVisibleTo(Page))
          FieldEdges[Origin.x() + Form->geometry().left()].emplace(
              Origin.x() + Item->geometry().left(), NameOf(Field));
  }
  for (const auto &[FormEdge, Edges] : FieldEdges)
    if (Edges.size() > 1)
      Problems.push_back(Edges.begin()->second + " and " + Edges.rbegin()->second +
                         " start at different left edges");
  return Problems;
}

// The controls that Tab visits on the current page, from the tab bar to the
// bottom bar.
std::vector<QWidget *> TabOrder(TBRVConfig &W) {
  W.BRVConfigPage->tabBar()->setFocus();
  std::vector<QWidget *> Order;
  for (int Step = 0; Step < 40; ++Step) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget *Focus = QApplication::focusWidget();
    if (Focus == W.btnSave || Focus == W.BRVConfigPage->tabBar())
      break;
    Order.push_back(Focus);
  }
  return Order;
}

class ReadmePicturesTest : public ConfigWindowTest {
protected:
  TServiceModule Module; // serves the router test's lookup
};

} // namespace

TEST_F(ConfigWindowTest, EveryPageRendersUnclipped) {
  TBRVConfig &W = Open();
  // Every page as it looks when used: the optional ones and the test results.
  W.BRVConfigPage->setTabVisible(W.BRVConfigPage->indexOf(W.TSRouter), true);
  W.BRVConfigPage->setTabVisible(W.BRVConfigPage->indexOf(W.TSExternal), true);
  Activate();
  for (int I = 0; I < W.BRVConfigPage->count(); ++I) {
    W.BRVConfigPage->setCurrentIndex(I);
    Boxes.clear();
    QApplication::processEvents();
    QWidget *Page = W.BRVConfigPage->widget(I);
    for (const std::string &Problem : LayoutProblems(Page))
      ADD_FAILURE() << W.BRVConfigPage->tabText(I).toStdString() << ": " << Problem;
    EXPECT_FALSE(W.grab().isNull());
  }
  // The two detection pages after a test, the Router page for UPnP with
  // "Test File" offered.
  ChooseRouter(16);
  ASSERT_TRUE(W.btnDiscover->isVisibleTo(W.TSRouter));
  const std::vector<QWidget *> Results{W.btnTestFile,     W.lblRouterTest,   W.txtRouterTest,
                                       W.memoRouterTest,  W.btnClearTest,    W.lblExternalTest,
                                       W.txtExternalTest, W.memoExternalTest};
  for (QWidget *Shown : Results)
    Shown->show();
  for (QWidget *Page : {W.TSRouter, W.TSExternal}) {
    W.BRVConfigPage->setCurrentWidget(Page);
    QApplication::processEvents();
    const QString Caption = W.BRVConfigPage->tabText(W.BRVConfigPage->indexOf(Page));
    for (const std::string &Problem : LayoutProblems(Page))
      ADD_FAILURE() << Caption.toStdString() << " after a test: " << Problem;
  }
}

// The pictures of the README: the window on the example settings, with a
// router chosen and external detection on (so that the tabs shown are the
// ones a user of that setup sees), the Router page after a test from a saved
// status page and with its form-login panel, the Log page with the lines
// that test logged. Each page is checked as the test above does; with
// BRV_RENDER_DIR set, the pictures are saved there.
TEST_F(ReadmePicturesTest, RenderTheExampleSetupUnclipped) {
  WriteStore(ReadWholeFile(BRV_TEST_PEERS_DIR "/../../examples/registry.reg"));
  TBRVConfig &W = Open();
  ASSERT_EQ(W.LogFileName->text(), "/var/log/brisvane.log");
  // The log file (in memory only: the General page shows the example's
  // settings) is one of the test's own, with the lines the service writes at
  // its start and a check; the router test below adds its own, debug
  // included.
  ::LogFileName = Dir.File("brisvane.log");
  ::LogToFile = 0;
  std::tm Time{};
  Time.tm_year = 126;
  Time.tm_mon = 11;
  Time.tm_mday = 12;
  Time.tm_hour = 9;
  WriteWholeFile(::LogFileName.Get(), FormatLogLine(1, Time, "\"Brisvane\" started.") +
                                          FormatLogLine(1, Time, "Checked addresses."));
  ChooseRouter(28);
  W.cbExternalAddress->click();
  Activate();
  const std::string Page = Dir.File("Status.htm");
  WriteWholeFile(Page, "<html><body><p>WAN IP:203.0.113.9<BR></p></body></html>");
  W.TestRouter(Page);
  ASSERT_EQ(W.txtRouterTest->text(), "203.0.113.9");

  const char *Into = std::getenv("BRV_RENDER_DIR");
  auto Render = [&](QWidget *Sheet, const QString &Name) {
    W.BRVConfigPage->setCurrentWidget(Sheet);
    QApplication::processEvents();
    for (const std::string &Problem : LayoutProblems(Sheet))
      ADD_FAILURE() << Name.toStdString() << ": " << Problem;
    const QPixmap Picture = W.grab();
    EXPECT_FALSE(Picture.isNull());
    if (Into != nullptr) {
      EXPECT_TRUE(Picture.save(QString(Into) + "/config-" + Name + ".png"));
    }
  };
  int Shown = 0;
  for (int I = 0; I < W.BRVConfigPage->count(); ++I)
    if (W.BRVConfigPage->isTabVisible(I)) {
      Render(W.BRVConfigPage->widget(I), PageFileName(W.BRVConfigPage->tabText(I)));
      ++Shown;
    }
  EXPECT_EQ(Shown, W.BRVConfigPage->count());
  EXPECT_GE(W.txtLogFileContents->document()->blockCount(), 3);
  W.BRVConfigPage->setCurrentWidget(W.TSRouter);
  W.cbFormAuth->click();
  ASSERT_TRUE(W.panFormAuth->isVisibleTo(W.TSRouter));
  Render(W.TSRouter, "router-form-login");
}

// Tab walks each page from top to bottom, then the bottom bar; disabled and
// hidden controls are passed over.
TEST_F(ConfigWindowTest, TabOrderTopToBottom) {
  TBRVConfig &W = Open();
  W.BRVConfigPage->setTabVisible(W.BRVConfigPage->indexOf(W.TSRouter), true);
  W.BRVConfigPage->setTabVisible(W.BRVConfigPage->indexOf(W.TSExternal), true);
  Activate();
  const std::map<std::string, std::string> Expected{
      {"General", "ChkDelay cbForceUpdate LogToEvent LogToFile LogFileName MonitorCards "
                  "cbRouterType cbExternalAddress"},
      {"SMTP (Mail)", "SendMail SendHTMLMail MailServerName MailPortNum MailAuthenticate cbPOP3 "
                      "MailFromName MailFromAddr MailToAddr MailSubject MailBody"},
      {"FTP (File)", "SendFTP cbPassive FTPServerName FTPPortNum FTPUserID FTPPassword "
                     "FTPFileName FTPSubdirectory FTPHTML"},
      {"FrontPage", "SendFP FPWebFile FPUserID txtFPPwd FPHTML"},
      {"HTTP", "cbSendHTTP txtHttpURL txtHttpParameters ddHttpMethod btnDynDNS"},
      {"Command", "cbCommand txtCommandString txtCommandTime"},
      // The router chosen is not UPnP: no Discover, Location or Rediscover.
      {"Router", "RouterURL btnRouterDefaults cbFormAuth RouterAccount RouterPassword "
                 "btnRouterTest"},
      {"External", "txtExternalURL txtExternalAccount txtExternalPassword txtESPreceding "
                   "txtESFollowing btnExternalTest"},
      {"Control", "btnRefreshStat btnRecheck btnReset btnStop btnStart"},
      {"Log", "txtLogFileContents btnRefreshLog btnResetLog"},
      {"About", ""},
  };
  for (int I = 0; I < W.BRVConfigPage->count(); ++I) {
    W.BRVConfigPage->setCurrentIndex(I);
    const std::string Caption = W.BRVConfigPage->tabText(I).toStdString();
    std::string Order;
    for (QWidget *Focus : TabOrder(W)) {
      if (!Order.empty())
        Order += ' ';
      Order += Focus->objectName().toStdString();
    }
    EXPECT_EQ(Order, Expected.at(Caption)) << Caption;
  }
}

// With every bound control enabled and shown (mail and POP3 authentication
// ticked, the UPnP router, each login panel in turn), Tab visits the bound
// controls of each page in the order of the binding table, and each control
// it visits lies below the one before or in a column further right.
TEST_F(ConfigWindowTest, TabOrderFollowsTheBindingTable) {
  TBRVConfig &W = Open();
  W.cbExternalAddress->setChecked(false);
  W.cbExternalAddress->click();
  ChooseRouter(16);
  Activate();
  W.MailAuthenticate->setChecked(false);
  W.MailAuthenticate->click();
  W.cbPOP3->setChecked(false);
  W.cbPOP3->click();
  auto PageOf = [&](QWidget *Control) {
    for (QWidget *P = Control; P != nullptr; P = P->parentWidget())
      if (W.BRVConfigPage->indexOf(P) >= 0)
        return P;
    return static_cast<QWidget *>(nullptr);
  };
  for (const bool FormLogin : {false, true}) {
    W.cbFormAuth->setChecked(FormLogin);
    for (int I = 0; I < W.BRVConfigPage->count(); ++I) {
      QWidget *Page = W.BRVConfigPage->widget(I);
      ASSERT_TRUE(W.BRVConfigPage->isTabVisible(I));
      W.BRVConfigPage->setCurrentIndex(I);
      std::vector<std::string> Expected;
      for (const TBinding &B : ConfigBindings()) {
        QWidget *Control = BoundControl(W, B);
        if (PageOf(Control) == Page && Control->isVisibleTo(Page) && Control->isEnabled())
          Expected.push_back(B.Name);
      }
      const std::string Caption =
          W.BRVConfigPage->tabText(I).toStdString() + (FormLogin ? " with form login" : "");
      std::vector<std::string> Visited;
      QRect Before;
      for (QWidget *Focus : TabOrder(W)) {
        for (const TBinding &B : ConfigBindings())
          if (BoundControl(W, B) == Focus)
            Visited.push_back(B.Name);
        // Never back up or to the left of the control before.
        const QRect Now(Focus->mapTo(Page, QPoint(0, 0)), Focus->size());
        EXPECT_TRUE(Before.isNull() || Now.top() >= Before.top() || Now.left() >= Before.right())
            << Caption << ": " << Focus->objectName().toStdString();
        Before = Now;
      }
      EXPECT_EQ(Visited, Expected) << Caption;
    }
  }
}

// A click on a check box's caption toggles it, as a click on the box does.
TEST_F(ConfigWindowTest, ClickingACaptionTogglesItsCheckBox) {
  TBRVConfig &W = Open();
  W.BRVConfigPage->setCurrentWidget(W.TSSMTP);
  Activate();
  QLabel *Caption = nullptr;
  for (QLabel *Label : W.TSSMTP->findChildren<QLabel *>())
    if (Label->buddy() == W.MailAuthenticate)
      Caption = Label;
  ASSERT_NE(Caption, nullptr);
  ASSERT_FALSE(W.MailAuthenticate->isChecked());
  QTest::mouseClick(Caption, Qt::LeftButton);
  EXPECT_TRUE(W.MailAuthenticate->isChecked());
  EXPECT_TRUE(W.MailUserID->isEnabled()); // the box's handler ran
  QTest::mouseClick(Caption, Qt::LeftButton);
  EXPECT_FALSE(W.MailAuthenticate->isChecked());
  EXPECT_FALSE(W.MailUserID->isEnabled());
}

// The External page's fields stay where they are when the test's result
// appears below them.
TEST_F(ConfigWindowTest, ExternalFieldsStayWhenTheResultAppears) {
  DoExternal = true;
  SaveSettings();
  TBRVConfig &W = Open();
  W.BRVConfigPage->setCurrentWidget(W.TSExternal);
  Activate();
  QApplication::processEvents();
  const int Left = W.txtExternalURL->mapTo(W.TSExternal, QPoint(0, 0)).x();
  for (QWidget *Shown :
       {static_cast<QWidget *>(W.lblExternalTest), static_cast<QWidget *>(W.txtExternalTest),
        static_cast<QWidget *>(W.memoExternalTest)})
    Shown->show();
  QApplication::processEvents();
  EXPECT_EQ(W.txtExternalURL->mapTo(W.TSExternal, QPoint(0, 0)).x(), Left);
  EXPECT_EQ(W.txtExternalTest->mapTo(W.TSExternal, QPoint(0, 0)).x(), Left);
}

// Every label of a control and every button has a mnemonic, none taken twice
// on a page (the bottom bar's count on every page).
TEST_F(ConfigWindowTest, MnemonicsUniqueOnEveryPage) {
  TBRVConfig &W = Open();
  for (int I = 0; I < W.BRVConfigPage->count(); ++I) {
    QWidget *Page = W.BRVConfigPage->widget(I);
    std::map<QChar, QString> Taken;
    std::vector<std::pair<QString, QWidget *>> Texts;
    for (QPushButton *Btn : {W.btnSave, W.BtnOK, W.BtnCancel, W.btnHelp, W.btnTokens})
      Texts.emplace_back(Btn->text(), Btn);
    for (QLabel *Label : Page->findChildren<QLabel *>())
      if (Label->buddy() != nullptr)
        Texts.emplace_back(Label->text(), Label);
    for (QAbstractButton *Btn : Page->findChildren<QAbstractButton *>())
      if (!Btn->text().isEmpty())
        Texts.emplace_back(Btn->text(), Btn);
    std::vector<QString> Without;
    for (const auto &[Text, Widget] : Texts) {
      const QChar Letter = MnemonicOf(Text);
      if (Letter.isNull()) {
        Without.push_back(Text);
        continue;
      }
      EXPECT_FALSE(Taken.count(Letter))
          << W.BRVConfigPage->tabText(I).toStdString() << ": " << Text.toStdString() << " and "
          << Taken[Letter].toStdString();
      Taken[Letter] = Text;
    }
    // A text goes without one only where every letter of it is taken.
    for (const QString &Text : Without)
      for (QChar C : Text)
        if (C.isLetter()) {
          EXPECT_TRUE(Taken.count(C.toLower())) << Text.toStdString();
        }
  }
}

// The Router and External pages: the controls each kind of router shows, the
// definition's defaults, and the live tests against a real HTTP server on
// loopback and against saved pages. A test shows the address and the document
// that the lookup read, logs as the lookup does, and saves nothing.
#include "config/RouterPageFixture.h"

#include "platform/AsciiText.h"
#include "sources/IPUnit.h"
#include "support/HttpPeer.h"
#include "support/TempDir.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

#include <gmock/gmock.h>

using testing::Contains;
using testing::ElementsAre;
using testing::Field;
using testing::StartsWith;

namespace {

// A document as the memo shows it: one line per line of the document.
QString Lines(const std::string &Document) {
  // The memo shows the document with "\n" line breaks, so CRLF pairs become LF before the
  // comparison. A lone LF is left as it is.
  return QString::fromStdString(Document).replace("\r\n", "\n");
}

// "Linksys WRT54G" (22): the address follows "IP Address:" and the next
// "<TD bgColor=white>" after "Internet" and "Configuration Type".
const std::string WRT54GPage = "<html><b>Internet</b><br>Configuration Type: DHCP\r\n"
                               "<table><tr><td>IP Address:</td>"
                               "<TD bgColor=white>203.0.113.54</td></tr></table></html>";
// "SMC Barricade 7004VBR" (28, form login by POST): between "WAN IP:" and "<BR>".
const std::string SMCPage = "<p>LAN IP:192.168.2.1<BR>WAN IP:203.0.113.28<BR></p>";

// One row per router kind: whether the Router tab shows, whether Reset to defaults shows, and
// whether the UPnP-only controls show.
struct TVisibility {
  const char *Name;
  int32_t UID;
  bool RouterPage, Defaults, Discover;
};

TEST_F(RouterPageTest, TheRouterKindDecidesWhichControlsShow) {
  const TVisibility Cases[] = {
      {"None", 0, false, true, false},
      {"UPnP", 16, true, false, true},
      {"a status page", 22, true, true, false},
  };
  TBRVConfig &W = Open();
  ShowPage(W.TSGeneral);
  for (const TVisibility &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    ChooseRouter(Case.UID);
    EXPECT_EQ(W.BRVConfigPage->isTabVisible(W.BRVConfigPage->indexOf(W.TSRouter)), Case.RouterPage);
    // Visibility is checked relative to the page, because the window is showing the General page,
    // where isVisible() would be false for every control on the Router page.
    EXPECT_EQ(W.btnRouterDefaults->isVisibleTo(W.TSRouter), Case.Defaults);
    for (QWidget *UPnPOnly :
         std::initializer_list<QWidget *>{W.btnDiscover, W.lblLocation, W.txtWANIPConnection,
                                          W.lblRediscoverUPnP, W.cbRediscoverUPnP})
      EXPECT_EQ(UPnPOnly->isVisibleTo(W.TSRouter), Case.Discover)
          << UPnPOnly->objectName().toStdString();
    // The rest of the page is there for every kind.
    for (QWidget *Always : std::initializer_list<QWidget *>{W.RouterURL, W.cbFormAuth,
                                                            W.panStandartAuth, W.btnRouterTest})
      EXPECT_TRUE(Always->isVisibleTo(W.TSRouter)) << Always->objectName().toStdString();
  }
}

TEST_F(RouterPageTest, DiscoverStandsInThePlaceOfResetToDefaults) {
  TBRVConfig &W = Open();
  ChooseRouter(22);
  ShowPage(W.TSRouter);
  // Where Reset to defaults sits for kind 22. Discover must land on the same point for kind 16.
  const QPoint DefaultsAt = W.btnRouterDefaults->mapTo(W.TSRouter, QPoint());
  ChooseRouter(16);
  // Makes the layout place the widgets now instead of at the next event.
  W.TSRouter->layout()->activate();
  EXPECT_EQ(W.btnDiscover->mapTo(W.TSRouter, QPoint()), DefaultsAt);
}

TEST_F(RouterPageTest, TheFormLoginPanelTakesThePlaceOfTheAccountPanel) {
  TBRVConfig &W = Open();
  ChooseRouter(22);
  ShowPage(W.TSRouter);
  EXPECT_FALSE(W.cbFormAuth->isChecked());
  const QPoint AccountAt = W.panStandartAuth->pos();
  EXPECT_FALSE(W.panFormAuth->isVisible());

  // A real mouse click, 8 pixels in from the left and halfway down, goes through the checkbox's
  // toggle handling as a user's click would.
  QTest::mouseClick(W.cbFormAuth, Qt::LeftButton, {}, QPoint(8, W.cbFormAuth->height() / 2));
  W.TSRouter->layout()->activate();
  EXPECT_TRUE(W.panFormAuth->isVisible());
  EXPECT_FALSE(W.panStandartAuth->isVisible());
  EXPECT_EQ(W.panFormAuth->pos(), AccountAt);

  W.cbFormAuth->setChecked(false); // set by program: the panels follow too
  EXPECT_TRUE(W.panStandartAuth->isVisible());
  EXPECT_FALSE(W.panFormAuth->isVisible());
}

TEST_F(RouterPageTest, ResetToDefaultsCopiesTheDefinitionAndSavesNothing) {
  // Writes the settings first, so StoreText gives a baseline to compare with after the reset.
  SaveSettings();
  const std::string Stored = StoreText();
  TBRVConfig &W = Open();
  // The setting in memory. The :: is needed because the window has a control of the same name.
  const std::string StoredURL = ::RouterURL.Get();
  ChooseRouter(28); // form login by "Post"
  W.RouterURL->setText("http://old.invalid/");
  W.RouterAccount->setText("kept-account");
  W.RouterPassword->setText("kept-password");
  W.txtWANIPConnection->setText("kept-location");
  W.cbRediscoverUPnP->setChecked(true);
  W.ddRHttpMethod->setCurrentIndex(0);

  // Reset copies the URL, the form-login flag, the method, the form URL and the form parameters
  // from the definition. The account, password, UPnP location and rediscover flag keep what was
  // typed.
  W.btnRouterDefaults->click();

  const TRouterDef *Def = RouterDefs.FindByUID(28);
  EXPECT_EQ(W.RouterURL->text().toStdString(), Def->DefaultURL);
  EXPECT_TRUE(W.cbFormAuth->isChecked());
  EXPECT_TRUE(W.panFormAuth->isVisibleTo(W.TSRouter));
  EXPECT_FALSE(W.panStandartAuth->isVisibleTo(W.TSRouter));
  EXPECT_EQ(W.ddRHttpMethod->currentText(), "Post");
  EXPECT_EQ(W.txtRFormURL->text().toStdString(), Def->FAURL);
  EXPECT_EQ(W.txtRFormParam->text().toStdString(), Def->FAParameters);
  EXPECT_EQ(W.RouterAccount->text(), "kept-account");
  EXPECT_EQ(W.RouterPassword->text(), "kept-password");
  EXPECT_EQ(W.txtWANIPConnection->text(), "kept-location");
  EXPECT_TRUE(W.cbRediscoverUPnP->isChecked());

  // A definition without a form login swaps the panels back and picks "Get".
  ChooseRouter(22);
  W.btnRouterDefaults->click();
  EXPECT_EQ(W.RouterURL->text().toStdString(), RouterDefs.FindByUID(22)->DefaultURL);
  EXPECT_FALSE(W.cbFormAuth->isChecked());
  EXPECT_TRUE(W.panStandartAuth->isVisibleTo(W.TSRouter));
  EXPECT_EQ(W.ddRHttpMethod->currentText(), "Get");
  EXPECT_EQ(W.txtRFormURL->text(), "");

  // Neither the setting in memory nor the registry file has changed.
  EXPECT_EQ(::RouterURL.Get(), StoredURL);
  EXPECT_EQ(StoreText(), Stored);
}

// A loopback HTTP server that serves the status page only with basic authentication as owner with
// password s3cret.
TEST_F(RouterPageTest, RouterTestShowsTheAddressAndThePageWithBasicLogin) {
  THttpPeer Peer(
      {{.Path = "/Status.asp", .Body = WRT54GPage, .User = "owner", .Password = "s3cret"}});
  SaveSettings();
  const std::string Stored = StoreText();
  TBRVConfig &W = Open();
  ChooseRouter(22);
  ShowPage(W.TSRouter);
  // The result controls stay hidden until a test runs.
  EXPECT_FALSE(W.txtRouterTest->isVisible());
  W.RouterURL->setText(QString::fromStdString(Peer.Url("/Status.asp")));
  W.RouterAccount->setText("owner");
  W.RouterPassword->setText("s3cret");

  W.btnRouterTest->click();

  EXPECT_EQ(W.txtRouterTest->text(), "203.0.113.54");
  EXPECT_EQ(W.memoRouterTest->toPlainText(), Lines(WRT54GPage));
  for (QWidget *Shown : std::initializer_list<QWidget *>{W.lblRouterTest, W.txtRouterTest,
                                                         W.memoRouterTest, W.btnClearTest})
    EXPECT_TRUE(Shown->isVisible()) << Shown->objectName().toStdString();
  const auto Requests = Peer.Requests();
  ASSERT_EQ(Requests.size(), 1u);
  // The credentials came from the account and password edits.
  EXPECT_TRUE(Requests[0].HasHeader("Authorization"));
  // Exactly one log entry: the whole document at debug level, with its control characters escaped.
  EXPECT_THAT(Log(),
              ElementsAre(Debug("Address detection returned: " + EscapeControls(WRT54GPage))));
  // The page went to the lookup through the settings in memory, not the registry.
  EXPECT_EQ(RouterType.load(), 22);
  EXPECT_EQ(::RouterURL.Get(), Peer.Url("/Status.asp"));
  EXPECT_EQ(::RouterAccount.Get(), "owner");
  EXPECT_FALSE(UseFormAuth.load());
  EXPECT_EQ(StoreText(), Stored);

  // Clear empties the result; the controls stay.
  W.btnClearTest->click();
  EXPECT_EQ(W.txtRouterTest->text(), "");
  EXPECT_EQ(W.memoRouterTest->toPlainText(), "");
  EXPECT_TRUE(W.txtRouterTest->isVisible());
  EXPECT_TRUE(W.memoRouterTest->isVisible());
}

TEST_F(RouterPageTest, AFailedLookupShowsTheFailureAddressAndAnEmptyDocument) {
  THttpPeer Peer(
      {{.Path = "/Status.asp", .Body = WRT54GPage, .User = "owner", .Password = "s3cret"}});
  TBRVConfig &W = Open();
  ChooseRouter(22);
  W.RouterURL->setText(QString::fromStdString(Peer.Url("/Status.asp")));
  W.RouterAccount->setText("owner");
  W.RouterPassword->setText("s3cret");
  W.btnRouterTest->click();
  // The first lookup succeeds, so the later failure can only come from the password.
  ASSERT_EQ(W.txtRouterTest->text(), "203.0.113.54");

  W.RouterPassword->setText("wrong");
  W.btnRouterTest->click();

  EXPECT_EQ(W.txtRouterTest->text(), "255.255.255.255");
  EXPECT_EQ(W.memoRouterTest->toPlainText(), "");
  // One request for the earlier success plus three tries with the wrong password makes four.
  EXPECT_EQ(Peer.Requests().size(), 4u); // three attempts
  // At least one entry has level 1, and the last entry is the lookup's error.
  EXPECT_THAT(Log(), Contains(Field(&TLogEntry::Level, 1)));
  EXPECT_THAT(Log().back().Message, StartsWith("GetAnAddress error:  \""));
  EXPECT_TRUE(Boxes.empty());

  // A page without the address shows 0.0.0.0 and the page.
  THttpPeer Other({{.Path = "/Status.asp", .Body = "no address here"}});
  W.RouterURL->setText(QString::fromStdString(Other.Url("/Status.asp")));
  W.btnRouterTest->click();
  EXPECT_EQ(W.txtRouterTest->text(), "0.0.0.0");
  EXPECT_EQ(W.memoRouterTest->toPlainText(), "no address here");
}

TEST_F(RouterPageTest, RouterTestLogsInByFormFirst) {
  // The server answers the login POST with a session cookie and serves the status page at a second
  // path.
  THttpPeer Peer({{.Path = "/cgi-bin/logi",
                   .Body = "welcome",
                   .Headers = {{"Set-Cookie", "session=42; Path=/"}},
                   .Method = "POST"},
                  {.Path = "/status.htm", .Body = SMCPage}});
  TBRVConfig &W = Open();
  ChooseRouter(28);
  // Loads the definition's form-login values, then points both URLs at the loopback server.
  W.btnRouterDefaults->click();
  W.RouterURL->setText(QString::fromStdString(Peer.Url("/status.htm")));
  W.txtRFormURL->setText(QString::fromStdString(Peer.Url("/cgi-bin/logi")));

  W.btnRouterTest->click();

  EXPECT_EQ(W.txtRouterTest->text(), "203.0.113.28");
  EXPECT_EQ(W.memoRouterTest->toPlainText(), Lines(SMCPage));
  const auto Requests = Peer.Requests();
  ASSERT_EQ(Requests.size(), 2u);
  EXPECT_EQ(Requests[0].Method, "POST");
  // The login body is the definition's form parameters, unchanged.
  EXPECT_EQ(Requests[0].Body, RouterDefs.FindByUID(28)->FAParameters);
  EXPECT_EQ(Requests[1].Path, "/status.htm");
  // The cookie from the login reply comes back with the status request, without its Path
  // attribute.
  EXPECT_EQ(Requests[1].Header("Cookie"), "session=42");
  // The test copied the page's values into the settings in memory: form login on, method "Post",
  // and the loopback login URL.
  EXPECT_TRUE(UseFormAuth.load());
  EXPECT_EQ(RouterHttpMethod.Get(), "Post");
  EXPECT_EQ(RouterFormURL.Get(), Peer.Url("/cgi-bin/logi"));
  EXPECT_THAT(Log(), Contains(Debug("FormAuth Post result: welcome")));
}

TEST_F(RouterPageTest, TestFileReadsASavedPageInsteadOfTheRouter) {
  THttpPeer Peer({{.Path = "/", .Body = "router"}});
  TTempDir Saved;
  // A name with a space, so the test also shows that such a path is read.
  const std::string File = Saved.File("smc status.htm");
  WriteWholeFile(File, "<p>WAN IP:203.0.113.9<BR>\n</p>\n");
  TBRVConfig &W = Open();
  ChooseRouter(28);
  W.btnRouterDefaults->click();
  W.RouterURL->setText(QString::fromStdString(Peer.Url("/status.htm")));
  W.txtRFormURL->setText(QString::fromStdString(Peer.Url("/cgi-bin/logi")));
  ShowPage(W.TSRouter);
  // The button stays hidden until something shows it.
  EXPECT_FALSE(W.btnTestFile->isVisible()) << "shown without the switch";
  W.btnTestFile->show(); // as the configuration mode does for /allowtestfromfile

  // Cancelled: nothing is read.
  bool Found = false;
  // Found is set when a QFileDialog becomes the active modal widget. Here the dialog is rejected,
  // and the result controls stay hidden because nothing was read.
  WhenModalShows<QFileDialog>([](QFileDialog &Dialog) { Dialog.reject(); }, &Found);
  W.btnTestFile->click();
  EXPECT_TRUE(Found);
  EXPECT_FALSE(W.txtRouterTest->isVisible());

  Found = false;
  WhenModalShows<QFileDialog>(
      [&](QFileDialog &Dialog) {
        // HTML, text and all-files filters, "htm" as the default suffix, and existing files only.
        // The proposed file name ends in Status.htm.
        EXPECT_EQ(Dialog.nameFilters(), QStringList({"HTML Files (*.htm *.html)",
                                                     "Text Files (*.txt)", "All Files (*)"}));
        EXPECT_EQ(Dialog.defaultSuffix(), "htm");
        EXPECT_EQ(Dialog.fileMode(), QFileDialog::ExistingFile);
        ASSERT_FALSE(Dialog.selectedFiles().isEmpty());
        EXPECT_TRUE(Dialog.selectedFiles().first().endsWith("/Status.htm"))
            << Dialog.selectedFiles().join(",").toStdString();
        // Points the dialog at the temporary directory and file before accepting.
        Dialog.setDirectory(QString::fromStdString(Saved.Path()));
        Dialog.selectFile(QString::fromStdString(File));
        // accept is virtual, so calling it through QDialog still runs QFileDialog's own version.
        static_cast<QDialog &>(Dialog).accept();
      },
      &Found);
  W.btnTestFile->click();

  EXPECT_TRUE(Found);
  // The address comes from the file, and the memo keeps the file's LF line ends.
  EXPECT_EQ(W.txtRouterTest->text(), "203.0.113.9");
  EXPECT_EQ(W.memoRouterTest->toPlainText(), "<p>WAN IP:203.0.113.9<BR>\n</p>\n");
  EXPECT_TRUE(Peer.Requests().empty()) << "neither the login nor the page is fetched";

  // A change of router empties the result; its controls stay.
  ChooseRouter(22);
  // Choosing another router empties both result controls.
  EXPECT_EQ(W.txtRouterTest->text(), "");
  EXPECT_EQ(W.memoRouterTest->toPlainText(), "");
  EXPECT_TRUE(W.txtRouterTest->isVisible());
}

TEST_F(RouterPageTest, ExternalTestShowsTheAddressAndThePage) {
  const std::string Page = "<html><body>Your IP address is \"203.0.113.7\"</body></html>";
  THttpPeer Peer({{.Path = "/getip", .Body = Page, .User = "me", .Password = "pw"}});
  TBRVConfig &W = Open();
  W.cbExternalAddress->click();
  ShowPage(W.TSExternal);
  EXPECT_FALSE(W.txtExternalTest->isVisible());
  W.txtExternalURL->setText(QString::fromStdString(Peer.Url("/getip")));
  W.txtExternalAccount->setText("me");
  W.txtExternalPassword->setText("pw");

  W.btnExternalTest->click();

  EXPECT_EQ(W.txtExternalTest->text(), "203.0.113.7");
  EXPECT_EQ(W.memoExternalTest->toPlainText(), Lines(Page));
  EXPECT_TRUE(W.lblExternalTest->isVisible());
  EXPECT_TRUE(W.memoExternalTest->isVisible());
  // The test copied the page's URL and account into the settings in memory.
  EXPECT_EQ(::ExternalURL.Get(), Peer.Url("/getip"));
  EXPECT_EQ(::ExternalAccount.Get(), "me");
  EXPECT_THAT(Log(), ElementsAre(Debug("Address detection returned: " + EscapeControls(Page))));

  // Expressions of the page's own; a page that fails shows 255.255.255.255.
  W.txtESPreceding->setText("is \"203\\.");
  W.txtESFollowing->setText("\\.7\"");
  W.btnExternalTest->click();
  EXPECT_EQ(W.txtExternalTest->text(), "0.0.0.0"); // "0.113" is no address
  // The expression is stored exactly as typed, backslashes included.
  EXPECT_EQ(::ExternalPreceding.Get(), "is \"203\\.");
  W.txtExternalPassword->setText("wrong");
  W.btnExternalTest->click();
  // A wrong password makes the lookup fail, so the failure address shows and the memo is emptied.
  EXPECT_EQ(W.txtExternalTest->text(), "255.255.255.255");
  EXPECT_EQ(W.memoExternalTest->toPlainText(), "");
}

TEST_F(RouterPageTest, TestsFollowedByCancelLeaveTheRegistryUnchanged) {
  THttpPeer Peer({{.Path = "/Status.asp", .Body = WRT54GPage},
                  {.Path = "/getip", .Body = "IP address is \"203.0.113.8\""}});
  SaveSettings();
  const std::string Stored = StoreText();
  TBRVConfig &W = Open();
  ChooseRouter(22);
  W.RouterURL->setText(QString::fromStdString(Peer.Url("/Status.asp")));
  W.btnRouterTest->click();
  W.txtExternalURL->setText(QString::fromStdString(Peer.Url("/getip")));
  W.btnExternalTest->click();
  ASSERT_EQ(W.txtRouterTest->text(), "203.0.113.54");
  ASSERT_EQ(W.txtExternalTest->text(), "203.0.113.8");

  // Cancel after both tests writes nothing, because the tests changed only the settings in memory.
  W.BtnCancel->click();

  EXPECT_EQ(W.result(), QDialog::Rejected);
  EXPECT_EQ(StoreText(), Stored);
}

TEST_F(RouterPageTest, TabWalksTheUPnPControlsTopToBottom) {
  TBRVConfig &W = Open();
  ChooseRouter(16);
  ShowPage(W.TSRouter);
  W.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(W.windowHandle()));
  // Starts on the tab bar, so the first Tab moves into the page.
  W.BRVConfigPage->tabBar()->setFocus();
  QStringList Order;
  // At most twelve steps. Reaching the Save button or coming back to the tab bar ends the walk.
  for (int Step = 0; Step < 12; ++Step) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget *Focus = QApplication::focusWidget();
    if (Focus == W.btnSave || Focus == W.BRVConfigPage->tabBar())
      break;
    Order << Focus->objectName();
  }
  // The page's controls for the UPnP kind, listed top to bottom.
  EXPECT_EQ(Order.join(' '), "RouterURL btnDiscover cbFormAuth cbRediscoverUPnP RouterAccount "
                             "RouterPassword txtWANIPConnection btnRouterTest");
}

} // namespace

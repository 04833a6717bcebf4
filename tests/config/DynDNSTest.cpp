// The dynamic-DNS wizard on its own: its edits, its one instance and its
// help link. The wizard's use from the HTTP page is in ConfigDynDNSTest.
#include "config/DynDNS.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Takes the desktop's URLs of one scheme instead of a browser.
class TUrlCatcher : public QObject {
  Q_OBJECT

public:
  // Registering this object for the scheme sends every URL that QDesktopServices::openUrl gets for
  // it to the Open slot instead of a browser. The slot is named by a string, so it has to stay a
  // slot called Open.
  explicit TUrlCatcher(const QString &Scheme) : FScheme(Scheme) {
    QDesktopServices::setUrlHandler(FScheme, this, "Open");
  }
  // Unregisters the handler, so a later test's URLs of the same scheme go to the usual handler
  // again.
  ~TUrlCatcher() override { QDesktopServices::unsetUrlHandler(FScheme); }

  // URLs received, in the order they came.
  std::vector<QUrl> Urls;

public slots:
  void Open(const QUrl &Url) { Urls.push_back(Url); }

private:
  QString FScheme;
};

TEST(DynDNSDlg, ShowsTheInitialTextsAndKeepsAFixedSize) {
  TDynDNSDlg Dlg;
  EXPECT_EQ(Dlg.windowTitle(), "DynDNS Wizard");
  EXPECT_EQ(Dlg.txtUsername->text(), "Username");
  EXPECT_EQ(Dlg.txtPassword->text(), "Password");
  EXPECT_EQ(Dlg.txtPassword->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(Dlg.txtHostname->text(), "Hostname");
  EXPECT_EQ(Dlg.txtToken->text(), "%ipaddress_1%");
  EXPECT_TRUE(Dlg.OKBtn->isDefault());
  Dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Dlg));
  // Equal minimum and maximum sizes mean the dialog cannot be resized.
  EXPECT_EQ(Dlg.minimumSize(), Dlg.maximumSize()) << "the border is not fixed";
  // Tab walks the edits top to bottom.
  Dlg.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Dlg));
  Dlg.txtUsername->setFocus();
  std::vector<QWidget *> Order;
  // Focus is recorded before each Tab, so with focus starting on the username edit, four steps
  // list the four edits in tab order.
  for (int I = 0; I < 4; ++I) {
    Order.push_back(QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  EXPECT_EQ(Order, (std::vector<QWidget *>{Dlg.txtUsername, Dlg.txtPassword, Dlg.txtHostname,
                                           Dlg.txtToken}));
}

TEST(DynDNSDlg, EscapeCancelsAndEnterAccepts) {
  TDynDNSDlg Dlg;
  // A zero-delay timer fires inside the event loop that exec() runs, once the dialog is showing,
  // so the key reaches it. Escape rejects the dialog, and Return triggers the default OK button.
  QTimer::singleShot(0, [&] { QTest::keyClick(Dlg.txtHostname, Qt::Key_Escape); });
  EXPECT_EQ(Dlg.exec(), QDialog::Rejected);
  QTimer::singleShot(0, [&] { QTest::keyClick(Dlg.txtHostname, Qt::Key_Return); });
  EXPECT_EQ(Dlg.exec(), QDialog::Accepted);
}

TEST(DynDNSDlg, TheLinkOpensTheProvidersPageInTheBrowser) {
  TUrlCatcher Catcher(QStringLiteral("https"));
  TDynDNSDlg Dlg;
  EXPECT_EQ(Dlg.lblHelpLink->text().contains("DynDNS Help (More Information)"), true);
  Dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&Dlg));
  QTest::mouseClick(Dlg.lblHelpLink, Qt::LeftButton, {}, QPoint(20, Dlg.lblHelpLink->height() / 2));
  ASSERT_EQ(Catcher.Urls.size(), 1u);
  EXPECT_EQ(Catcher.Urls[0], QUrl(QString::fromLatin1(DynDNSHelpURL)));
}

TEST(DynDNSDlg, OneInstanceLivesWithItsOwner) {
  auto Owner = std::make_unique<QWidget>();
  // CreateDynDNSDlg keeps the dialog in the global DynDNSDlg. A second call with the same owner
  // returns that same object, with the typed hostname still in it.
  TDynDNSDlg *First = CreateDynDNSDlg(Owner.get());
  EXPECT_EQ(First, DynDNSDlg);
  First->txtHostname->setText("home.example.net");
  EXPECT_EQ(CreateDynDNSDlg(Owner.get()), First);
  EXPECT_EQ(DynDNSDlg->txtHostname->text(), "home.example.net");
  // Deleting the owner deletes the dialog it owns, and the global pointer goes back to null.
  Owner.reset();
  EXPECT_EQ(DynDNSDlg, nullptr);
}

} // namespace

#include "DynDNSTest.moc"

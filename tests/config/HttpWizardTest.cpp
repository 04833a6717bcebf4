// The DynDNS wizard from the HTTP page: what OK writes into the page, what
// Cancel leaves, and the one wizard that remembers what was typed.
#include "config/DynDNS.h"
#include "config/RouterPageFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTimer>

#include <functional>

namespace {

// Adds a helper that opens the wizard from the HTTP page's button and acts on it while it is
// modal.
class HttpWizardTest : public ConfigWindowTest {
protected:
  // Runs the wizard from the page; Fill types into it and answers.
  void RunWizard(const std::function<void(TDynDNSDlg &)> &Fill) {
    // Set when the timer finds the wizard as the active modal widget. If it never does, Fill does
    // not run and the expectation after the click fails.
    bool Shown = false;
    // The zero-delay timer runs inside the wizard's modal loop, which the click starts, so the
    // dialog is already the active modal widget when the timer looks for it.
    QTimer::singleShot(0, [&] {
      auto *Dlg = qobject_cast<TDynDNSDlg *>(QApplication::activeModalWidget());
      if (Dlg == nullptr)
        return;
      Shown = true;
      Fill(*Dlg);
    });
    // The click returns only after the wizard has closed, so Fill has already run when the
    // expectation checks Shown.
    Window->btnDynDNS->click();
    EXPECT_TRUE(Shown) << "the wizard did not show";
  }
};

const QString Update = "@dynupdate.no-ip.com/nic/update";

// Stored is the method written to the settings. Before is what the page's method combo then shows:
// "pOST" shows "Post" and an empty value shows "Get".
struct TMethodCase {
  const char *Stored;
  QString Before;
};

TEST_F(HttpWizardTest, OkFillsMethodUrlAndParametersFromTheInitialTexts) {
  const TMethodCase Cases[] = {{"Post", "Post"}, {"pOST", "Post"}, {"Get", "Get"}, {"", "Get"}};
  for (const TMethodCase &Case : Cases) {
    SCOPED_TRACE(Case.Stored);
    HttpMethod = Case.Stored;
    HttpURL = "http://stored.test/update";
    DoHTTP = false;
    SaveSettings();
    TBRVConfig &W = Open();
    // Creates the single wizard, owned by this window, before the button is clicked.
    CreateDynDNSDlg(&W);
    ASSERT_EQ(W.ddHttpMethod->currentText(), Case.Before);

    RunWizard([](TDynDNSDlg &Dlg) { Dlg.OKBtn->click(); });

    // OK sets the first entry, "Get", whatever the method was before.
    EXPECT_EQ(W.ddHttpMethod->currentIndex(), 0);
    EXPECT_EQ(W.ddHttpMethod->currentText(), "Get");
    // With the edits left untouched, their initial texts "Username" and "Password" go into the URL
    // as they are.
    EXPECT_EQ(W.txtHttpURL->text(), "http://Username:Password" + Update);
    EXPECT_EQ(W.txtHttpParameters->text(), "hostname=Hostname&myip=%ipaddress_1%");
    // The action is not switched on, and nothing reaches the settings.
    EXPECT_FALSE(W.cbSendHTTP->isChecked());
    EXPECT_EQ(HttpURL.Get(), "http://stored.test/update");
    EXPECT_EQ(HttpMethod.Get(), Case.Stored);
    // Destroys the window and the wizard it owns, so the next case opens a fresh window and
    // wizard.
    Window.reset();
  }
}

TEST_F(HttpWizardTest, ValuesGoInAsTypedAndAreShownAgainNextTime) {
  TBRVConfig &W = Open();
  CreateDynDNSDlg(&W);
  RunWizard([](TDynDNSDlg &Dlg) {
    // Spaces, colons, ampersands and @ are kept as typed: the expectations below show that nothing
    // is trimmed or escaped.
    Dlg.txtUsername->setText(" me@home ");
    Dlg.txtPassword->setText("p:w&x");
    Dlg.txtHostname->setText("a b.example.net");
    Dlg.txtToken->setText("%IPADDRESS_R%");
    Dlg.OKBtn->click();
  });
  EXPECT_EQ(W.txtHttpURL->text(), "http:// me@home :p:w&x" + Update);
  EXPECT_EQ(W.txtHttpParameters->text(), "hostname=a b.example.net&myip=%IPADDRESS_R%");

  // The second run shows the same dialog with what was typed.
  W.txtHttpURL->setText("unchanged");
  RunWizard([](TDynDNSDlg &Dlg) {
    // The second run gets the same object as the first, which is why the edits still hold what was
    // typed.
    EXPECT_EQ(&Dlg, DynDNSDlg);
    EXPECT_EQ(Dlg.txtUsername->text(), " me@home ");
    EXPECT_EQ(Dlg.txtPassword->text(), "p:w&x");
    EXPECT_EQ(Dlg.txtHostname->text(), "a b.example.net");
    EXPECT_EQ(Dlg.txtToken->text(), "%IPADDRESS_R%");
    Dlg.CancelBtn->click();
  });
  EXPECT_EQ(W.txtHttpURL->text(), "unchanged");
}

TEST_F(HttpWizardTest, CancelEscapeAndCloseLeaveThePageUnchanged) {
  HttpMethod = "Post";
  HttpURL = "http://stored.test/update";
  HttpParameters = "ip=%IPADDRESS_R%";
  SaveSettings();
  TBRVConfig &W = Open();
  CreateDynDNSDlg(&W);
  // Three ways to dismiss the wizard. Each one must leave the page's method, URL and parameters as
  // they were, even after a hostname was typed.
  const std::vector<std::function<void(TDynDNSDlg &)>> Answers = {
      [](TDynDNSDlg &Dlg) { Dlg.CancelBtn->click(); },
      [](TDynDNSDlg &Dlg) { QTest::keyClick(&Dlg, Qt::Key_Escape); },
      [](TDynDNSDlg &Dlg) { Dlg.close(); },
  };
  for (const auto &Answer : Answers) {
    RunWizard([&](TDynDNSDlg &Dlg) {
      Dlg.txtHostname->setText("typed.example.net");
      Answer(Dlg);
    });
    EXPECT_EQ(W.ddHttpMethod->currentText(), "Post");
    EXPECT_EQ(W.txtHttpURL->text(), "http://stored.test/update");
    EXPECT_EQ(W.txtHttpParameters->text(), "ip=%IPADDRESS_R%");
  }
}

} // namespace

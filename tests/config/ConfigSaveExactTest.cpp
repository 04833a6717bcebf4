// "Save" writes exactly what the user changed: texts that are not UTF-8 and
// memos with their own line ends stay byte for byte while untouched; the
// settings and the watched cards reach the file in one replace; a number that
// does not fit its setting stops the save with a box naming the field.
#include "config/ConfigFixture.h"

#include "notify/Records.h"
#include "support/FolderWatch.h"
#include "support/PeerProcess.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>

#include <algorithm>

namespace {

class SaveExactTest : public ConfigWindowTest {
protected:
  // Only the external page watched, and mail (whose template has its token)
  // the one action: no token problem or warning stands in the way of a save.
  void Quiet() {
    DoExternal = true;
    SetMonitorIPs(UnwatchedCards());
    SaveSettings();
    SaveMonitorIPs();
  }
};

} // namespace

// A Latin-1 subject and password show decoded and are saved with the bytes
// they were loaded with; memos keep their line ends and the recipients their
// comma text. Changing one field changes its value in the file and nothing
// else.
TEST_F(SaveExactTest, UntouchedValuesKeepTheirBytes) {
  Quiet();
  // The cards as the window saves them, then the settings as a hand edit
  // leaves them.
  Open().btnSave->click();
  Window.reset();
  Mail_SubjField = "Caf\xe9 %ipaddress_e%";
  Mail_Password = "pa\xdfwort";
  MailBodyText = "line one\nline %ipaddress_e%\n";
  FTP_HTMLTemplate = "<p>\r\n<b>old mac</b>\r</p>";
  Mail_ToAddr = "a@x.test, \"B <b@x.test>\"";
  SaveSettings();
  const std::string Stored = StoreText();
  ASSERT_NE(Stored.find("Caf"), std::string::npos);

  SetDefaults();
  TBRVConfig &W = Open();
  EXPECT_EQ(W.MailSubject->text(), QString::fromUtf8("Caf\u00e9 %ipaddress_e%"));
  EXPECT_EQ(W.MailPassword->text(), QString::fromUtf8("pa\u00dfwort"));
  EXPECT_EQ(W.MailBody->toPlainText(), "line one\nline %ipaddress_e%\n");
  W.btnSave->click();
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
  EXPECT_EQ(Mail_Password.Get(), "pa\xdfwort");
  EXPECT_EQ(StoreText(), Stored);

  // Only what the user changed changes in the file.
  W.MailServerName->setText("smtp.changed.test");
  W.btnSave->click();
  EXPECT_EQ(ChangedLines(Stored, StoreText()),
            (std::vector<std::string>{"- \"Mail_Server\"=\"mail.example.com\"",
                                      "+ \"Mail_Server\"=\"smtp.changed.test\""}));

  // A text the user edits is saved as typed, in UTF-8.
  W.MailSubject->setText(QString::fromUtf8("Caf\u00e9 au lait %ipaddress_e%"));
  W.btnSave->click();
  EXPECT_EQ(Mail_SubjField.Get(), "Caf\xc3\xa9 au lait %ipaddress_e%");
}

// The settings and the watched cards reach the file in one replace, so that
// a check never reads new settings with the old cards.
TEST_F(SaveExactTest, SettingsAndCardsInOneReplace) {
  Quiet();
  TBRVConfig &W = Open();
  W.MailServerName->setText("smtp.once.test");

  brvtest::TFolderWatch Watch(Dir.Path(), IN_MOVED_TO | IN_CLOSE_WRITE);
  ASSERT_TRUE(Watch);
  W.btnSave->click();
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{});

  const int Replaces = Watch.Names(IN_MOVED_TO)["registry.reg"];
  EXPECT_EQ(Replaces, 1);
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, SettingsKey, "Mail_Server", ""), "smtp.once.test");
}

// Number edits take digits only; on "Save" an edit that is empty or out of
// its range shows a box with its label and range, gets the focus on its
// page, and nothing is saved, not even in memory.
TEST_F(SaveExactTest, NumbersThatDoNotFitAreRefused) {
  Quiet();
  TBRVConfig &W = Open();
  Activate();
  W.cbPOP3->click();
  W.MailPortNum->clear();
  QTest::keyClicks(W.MailPortNum, "-2a5x25");
  EXPECT_EQ(W.MailPortNum->text(), "2525");

  const struct {
    QLineEdit *TBRVConfig::*Edit;
    QString Text;
    QWidget *TBRVConfig::*Page;
    std::string Box;
  } Cases[] = {
      {&TBRVConfig::MailPortNum, "abc", &TBRVConfig::TSSMTP,
       "\"Port\" needs a whole number from 1 to 65535."},
      {&TBRVConfig::MailPortNum, "0", &TBRVConfig::TSSMTP,
       "\"Port\" needs a whole number from 1 to 65535."},
      {&TBRVConfig::txtPOP3Port, "65536", &TBRVConfig::TSSMTP,
       "\"Port\" needs a whole number from 1 to 65535."},
      {&TBRVConfig::FTPPortNum, "", &TBRVConfig::TSFTP,
       "\"Port\" needs a whole number from 1 to 65535."},
      {&TBRVConfig::ChkDelay, "-5", &TBRVConfig::TSGeneral,
       "\"Delay (Seconds)\" needs a whole number from 0 to 2147483647."},
      {&TBRVConfig::ChkDelay, "2147483648", &TBRVConfig::TSGeneral,
       "\"Delay (Seconds)\" needs a whole number from 0 to 2147483647."},
      {&TBRVConfig::txtCommandTime, "", &TBRVConfig::TSCommand,
       "\"Maximum Time\" needs a whole number from 0 to 2147483647."},
  };
  const std::string Stored = StoreText();
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Text.toStdString() + " " + C.Box);
    QLineEdit *Edit = W.*C.Edit;
    const QString Before = Edit->text();
    W.BRVConfigPage->setCurrentWidget(W.TSAbout);
    W.MailServerName->setText("smtp.never.test");
    Edit->setText(C.Text);
    Boxes.clear();
    W.btnSave->click();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{C.Box});
    EXPECT_EQ(W.BRVConfigPage->currentWidget(), W.*C.Page);
    EXPECT_EQ(QApplication::focusWidget(), Edit)
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                        : "none");
    EXPECT_EQ(StoreText(), Stored);
    EXPECT_EQ(Mail_Server.Get(), "mail.example.com");
    Edit->setText(Before);
  }
  // The limits themselves are taken.
  W.MailPortNum->setText("65535");
  W.ChkDelay->setText("0");
  W.txtCommandTime->setText("2147483647");
  Boxes.clear();
  W.btnSave->click();
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
  EXPECT_EQ(Mail_PortNum, 65535);
  EXPECT_EQ(ChkIPDelay, 0);
  EXPECT_EQ(CommandTime, 2147483647);
}

// The token check before the write, its message, and the warnings after it.
#include "config/ConfigFixture.h"

#include "notify/Records.h"
#include "support/FileSizeLimit.h"
#include "support/PeerProcess.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>

namespace {

// Ticks exactly the cards whose index is in Indexes (cards of this machine).
void TickCards(TBRVConfig &W, std::initializer_list<int32_t> Indexes) {
  for (int I = 0; I < W.MonitorCards->count(); ++I) {
    QListWidgetItem *Item = W.MonitorCards->item(I);
    const int32_t Index = Item->text().section(". ", 0, 0).toInt();
    Item->setCheckState(std::find(Indexes.begin(), Indexes.end(), Index) != Indexes.end()
                            ? Qt::Checked
                            : Qt::Unchecked);
  }
}

void AllActionsOff(TBRVConfig &W) {
  for (QCheckBox *Box : {W.SendMail, W.SendFTP, W.SendFP, W.cbSendHTTP, W.cbCommand})
    Box->setChecked(false);
}

} // namespace

// Card 3 and the router watched, mail and HTTP on, neither token used: four
// lines, sources in order, actions in order; nothing is written.
TEST_F(ConfigWindowTest, TokenProblemsListEveryMissingTokenAndWriteNothing) {
  TBRVConfig &W = Open();
  const std::string Before = StoreText();
  AllActionsOff(W);
  W.SendMail->setChecked(true);
  W.cbSendHTTP->setChecked(true);
  W.MailBody->setPlainText("no tokens");
  W.MailSubject->setText("%IPADDRESS_3% %IPADDRESS_R%"); // the subject is not examined
  W.txtHttpParameters->setText("ip=");
  // A card of its own: the list entry with index 3.
  W.MonitorCards->clear();
  auto *Card = new QListWidgetItem("3. test card (currently 0.0.0.0)");
  Card->setCheckState(Qt::Checked);
  W.MonitorCards->addItem(Card);
  W.SelectRouterType(22);

  EXPECT_FALSE(W.ValidateAndSave());
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, "The following token problems exist:\r\n\r\n"
                           "  %IPADDRESS_3% missing in mail template\r\n"
                           "  %IPADDRESS_3% missing in HTTP parameters\r\n"
                           "  %IPADDRESS_R% missing in mail template\r\n"
                           "  %IPADDRESS_R% missing in HTTP parameters");
  EXPECT_EQ(StoreText(), Before);
  // The settings already hold the new values.
  EXPECT_EQ(RouterType, 22);

  // OK leaves the window open after token problems.
  W.show();
  Boxes.clear();
  W.BtnOK->click();
  EXPECT_TRUE(W.isVisible());
  EXPECT_EQ(Boxes.size(), 1u);
}

TEST_F(ConfigWindowTest, CheckTokenMatchesTheWholeTokenInAnyCase) {
  TBRVConfig &W = Open();
  std::string Problems;
  EXPECT_TRUE(W.CheckToken(3, "addr %ipaddress_3% here", Problems, "mail template"));
  EXPECT_EQ(Problems, "");
  EXPECT_FALSE(W.CheckToken(3, "%IPADDRESS_31%", Problems, "mail template"));
  EXPECT_EQ(Problems, "  %IPADDRESS_3% missing in mail template");
  EXPECT_TRUE(W.CheckToken(ExternalIndex, "%Ipaddress_E%", Problems, "FTP template"));
  EXPECT_FALSE(W.CheckToken(RouterIndex, "", Problems, "Command parameters"));
  EXPECT_EQ(Problems, "  %IPADDRESS_3% missing in mail template\r\n"
                      "  %IPADDRESS_R% missing in Command parameters");

  // Every enabled action is examined, in the fixed order; all five named.
  for (std::atomic<bool> *On : {&DoMail, &DoFTP, &DoFP, &DoHTTP, &DoCommand})
    *On = true;
  for (TStringSetting *Text :
       {&MailBodyText, &FTP_HTMLTemplate, &FP_HTMLTemplate, &HttpParameters, &CommandString})
    *Text = "";
  Problems.clear();
  EXPECT_FALSE(W.CheckTokensForAddress(10, Problems));
  EXPECT_EQ(Problems, "  %IPADDRESS_10% missing in mail template\r\n"
                      "  %IPADDRESS_10% missing in FTP template\r\n"
                      "  %IPADDRESS_10% missing in FrontPage template\r\n"
                      "  %IPADDRESS_10% missing in HTTP parameters\r\n"
                      "  %IPADDRESS_10% missing in Command parameters");
}

// No source watched: the settings are written, then the warning; No keeps
// the window open with the write done.
TEST_F(ConfigWindowTest, NoAddressesWarningFollowsTheWrite) {
  TBRVConfig &W = Open();
  W.show();
  TickCards(W, {});
  W.SelectRouterType(0);
  W.cbExternalAddress->setChecked(false);
  W.MailServerName->setText("saved.test");
  Answers = {IDNO};
  W.BtnOK->click();
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, "Note:  no addresses are set to be monitored, meaning the program has "
                           "nothing to do.  Are you sure you want to proceed?");
  EXPECT_EQ(Boxes[0].Flags & MB_TYPEMASK, MB_YESNO);
  EXPECT_TRUE(W.isVisible());
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, SettingsKey, "Mail_Server", ""), "saved.test");

  // Yes closes the window.
  Boxes.clear();
  W.BtnOK->click();
  EXPECT_EQ(Boxes.size(), 1u);
  EXPECT_FALSE(W.isVisible());
  EXPECT_EQ(W.result(), QDialog::Accepted);
}

// A source watched and every action off: no token is checked, the write
// happens, then the "all turned off" warning.
TEST_F(ConfigWindowTest, AllActionsOffWarningFollowsTheWrite) {
  TBRVConfig &W = Open();
  AllActionsOff(W);
  W.cbExternalAddress->setChecked(true);
  W.MailBody->setPlainText("no tokens at all");
  Answers = {IDNO};
  EXPECT_FALSE(W.ValidateAndSave());
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, "Note:  mail, FTP, FrontPage, and HTTP are all turned off, meaning "
                           "the program has nothing to do.  Are you sure you want to proceed?");
  EXPECT_EQ(RegReadBool(HKEY_LOCAL_MACHINE, SettingsKey, "DoExternal", false), true);
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, SettingsKey, "MailBodyText", ""), "no tokens at all");
}

// The watched list follows the cards' items in list order, then the router
// and the external page; unticked cards are kept with flag 0.
TEST_F(ConfigWindowTest, SavedMonitorIPsFollowTheList) {
  TBRVConfig &W = Open();
  AllActionsOff(W);
  W.MonitorCards->clear();
  for (const auto &[Text, On] : std::vector<std::pair<QString, bool>>{
           {"2. two (currently 0.0.0.0)", true}, {"10. ten (currently 0.0.0.0)", false}}) {
    auto *Item = new QListWidgetItem(Text);
    Item->setCheckState(On ? Qt::Checked : Qt::Unchecked);
    W.MonitorCards->addItem(Item);
  }
  W.SelectRouterType(16);
  W.cbExternalAddress->setChecked(true);
  EXPECT_TRUE(W.ValidateAndSave());
  LoadMonitorIPs();
  std::vector<std::pair<int32_t, uint32_t>> Stored;
  for (const TSavedIP &Entry : *MonitorIPs())
    Stored.emplace_back(Entry.Index, Entry.Address);
  EXPECT_EQ(Stored, (std::vector<std::pair<int32_t, uint32_t>>{
                        {10, 0}, {2, 1}, {RouterIndex, 1}, {ExternalIndex, 1}}));
}

// A registry write that fails, or a registry file that the save cannot read
// (it reads what the file holds now before it writes): the error box with the
// reason, nothing written, the window stays open, and "OK" does not close it.
TEST_F(ConfigWindowTest, FailedWriteShowsTheErrorAndKeepsTheWindow) {
  TBRVConfig &W = Open();
  W.show();
  AllActionsOff(W);
  W.cbExternalAddress->setChecked(true);
  const std::string Before = StoreText();
  {
    // The new file cannot grow past a few bytes.
    TFileSizeLimit Limit(16);
    W.BtnOK->click();
  }
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Flags & MB_ICONMASK, MB_ICONERROR);
  EXPECT_NE(Boxes[0].Text.find("Failed to set data for '"), std::string::npos) << Boxes[0].Text;
  EXPECT_TRUE(Boxes[0].Text.ends_with("': cannot write the registry file " + StoreName() +
                                      ": File too large"))
      << Boxes[0].Text;
  EXPECT_TRUE(W.isVisible());
  EXPECT_EQ(StoreText(), Before);

  // A store below a plain file can be neither read nor written.
  WriteWholeFile(Dir.File("plain"), "");
  TScopedEnv Unreadable{"BRV_REGISTRY", Dir.File("plain/registry.reg")};
  Boxes.clear();
  W.BtnOK->click();
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Flags & MB_ICONMASK, MB_ICONERROR);
  EXPECT_EQ(Boxes[0].Text, "The registry file cannot be read: " + Dir.File("plain/registry.reg") +
                               ": Not a directory");
  EXPECT_TRUE(W.isVisible());
}

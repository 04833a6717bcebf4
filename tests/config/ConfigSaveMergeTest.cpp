// "Save" and "OK" write only what the user changed in the window: values
// edited in the registry file while the window was open (by hand, or by
// another window) stay as the file holds them at the save, numbers and
// switches as much as texts, and so do the watch flags of the cards and the
// router and external choices. A value changed in both places gets the
// window's value, and the log names it. The token check examines what will
// be in effect after the save. A file that lost the settings key while the
// window was open gets every setting and tick as the window shows them; a
// re-read that fails changes none of the window's settings.
#include "config/ConfigBindings.h"
#include "config/ConfigFixture.h"

#include "notify/Records.h"
#include "platform/Registry.h"
#include "sources/UPnP.h"
#include "support/LogFile.h"
#include "support/PeerProcess.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>

namespace {

// The log line of a value changed in the file that the window's value
// replaced.
std::string ReplacedLine(const std::string &Name) {
  return "The value \"" + Name +
         "\" was changed in the registry file while the configuration window was open; the "
         "window's value was saved in its place.";
}

class SaveMergeTest : public ConfigWindowTest {
protected:
  void SetUp() override {
    ConfigWindowTest::SetUp();
    // Only the external page watched and mail (whose template has its token)
    // the one action: no token problem or warning stands in the way of a
    // save. The log goes to a file of the test's own.
    DoExternal = true;
    LogFileName = Dir.File("brv.log");
    SetMonitorIPs(UnwatchedCards());
    SaveSettings();
    SaveMonitorIPs();
  }

  // Edits the registry file as a person does in an editor: each line that
  // begins with the text before the first "=" of a line of Lines becomes that
  // line; a line whose start is not in the file is added after the header
  // line Section.
  void EditByHand(const std::vector<std::string> &Lines,
                  const std::string &Section = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tamsorin\\"
                                               "Brisvane]") {
    std::vector<std::string> File = SplitLines(StoreText());
    for (const std::string &Line : Lines) {
      const std::string Start = Line.substr(0, Line.find('=') + 1);
      auto It = std::find_if(File.begin(), File.end(),
                             [&](const std::string &Old) { return Old.starts_with(Start); });
      if (It != File.end()) {
        *It = Line;
        continue;
      }
      auto Header = std::find(File.begin(), File.end(), Section);
      ASSERT_NE(Header, File.end()) << Section;
      File.insert(Header + 1, Line);
    }
    std::string Text;
    for (const std::string &Line : File)
      Text += Line + "\r\n";
    WriteStore(Text);
  }

  // The messages of the log file.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> Lines;
    for (const TLogEntry &Entry : ReadLogEntries(Dir.File("brv.log")))
      Lines.push_back(std::to_string(Entry.Level) + " " + Entry.Message);
    return Lines;
  }
};

// The subkey MonitorIPs as (value name, flag) in the registry's order.
std::vector<std::pair<std::string, uint32_t>> StoredFlags() {
  LoadMonitorIPs();
  std::vector<std::pair<std::string, uint32_t>> Flags;
  for (const TSavedIP &Entry : *MonitorIPs())
    Flags.emplace_back(std::to_string(Entry.Index), Entry.Address);
  return Flags;
}

// The value names under the settings key.
std::vector<std::string> SettingNamesInFile() {
  TRegistry Reg(KEY_READ);
  Reg.SetRootKey(HKEY_LOCAL_MACHINE);
  std::vector<std::string> Names;
  if (Reg.OpenKeyReadOnly(SettingsKey))
    Reg.GetValueNames(Names);
  return Names;
}

// The ways a file loses the settings key while the window is open.
struct TLostKey {
  const char *What;
  void (*Lose)(const TRegistryFile &File);
};
const TLostKey LostKeys[] = {
    {"removed", [](const TRegistryFile &File) { std::filesystem::remove(File.StoreName()); }},
    {"emptied", [](const TRegistryFile &File) { File.WriteStore(""); }},
    // A start or a check after the removal makes the file anew: the empty
    // settings key, the record of a check below it.
    {"made anew",
     [](const TRegistryFile &File) {
       File.WriteStore("Windows Registry Editor Version 5.00\r\n\r\n"
                       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tamsorin\\Brisvane]\r\n\r\n"
                       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tamsorin\\Brisvane\\SavedIPs]\r\n"
                       "\"-2\"=dword:ffffffff\r\n\r\n");
     }},
};

QListWidgetItem *CardItem(TBRVConfig &W, int32_t Index) {
  const QString Start = QString::number(Index) + ". ";
  for (int I = 0; I < W.MonitorCards->count(); ++I)
    if (W.MonitorCards->item(I)->text().startsWith(Start))
      return W.MonitorCards->item(I);
  return nullptr;
}

} // namespace

// Values edited in the file while the window is open (a text, a number, a
// switch, a log level, a method, the router choice) survive a save that
// changes one other field: that field's line is the only line that changes.
// "OK" does the same.
TEST_F(SaveMergeTest, HandEditsSurviveASaveOfAnotherField) {
  TBRVConfig &W = Open();
  EditByHand({
      "\"Mail_Server\"=\"mail.hand.test\"",
      "\"ChkIPDelay\"=dword:00000078",
      "\"DoPassiveFTP\"=dword:00000001",
      "\"LogToEvent\"=dword:00000003",
      "\"HttpMethod\"=\"Post\"",
      "\"RouterType\"=\"UPnP - Universal Plug and Play\"",
  });
  const std::string Edited = StoreText();

  W.FTPServerName->setText("ftp.window.test");
  W.btnSave->click();
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
  EXPECT_EQ(ChangedLines(Edited, StoreText()),
            (std::vector<std::string>{"- \"FTP_Server\"=\"ftp.example.com\"",
                                      "+ \"FTP_Server\"=\"ftp.window.test\""}));
  EXPECT_EQ(LogLines(), std::vector<std::string>{});
  // The window goes on showing what it loaded.
  EXPECT_EQ(W.MailServerName->text(), "mail.example.com");
  EXPECT_EQ(W.ChkDelay->text(), "3600");

  // "OK": another hand edit survives too, and the window closes.
  EditByHand({"\"CommandTime\"=dword:00000007", "\"DoForceUpdate\"=dword:00000001"});
  const std::string EditedAgain = StoreText();
  W.show();
  W.FPUserID->setText("fp.window");
  W.BtnOK->click();
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
  EXPECT_EQ(W.result(), QDialog::Accepted);
  EXPECT_EQ(
      ChangedLines(EditedAgain, StoreText()),
      (std::vector<std::string>{"- \"FP_User\"=\"myaccount\"", "+ \"FP_User\"=\"fp.window\""}));
  LoadSettings();
  EXPECT_EQ(Mail_Server.Get(), "mail.hand.test");
  EXPECT_EQ(ChkIPDelay, 120);
  EXPECT_EQ(CommandTime, 7);
  EXPECT_TRUE(DoForceUpdate);
  EXPECT_TRUE(DoPassiveFTP);
  EXPECT_EQ(LogToEvent, 3);
  EXPECT_EQ(HttpMethod.Get(), "Post");
  EXPECT_EQ(RouterType, UPnPRouterUID);
}

// A value changed both in the file and in the window: the window's value is
// saved and the log names the value; a change to the same value in both
// places, and a hand edit of another value, are not logged. Once saved, the
// window's value is what it tells later changes by: a hand edit after the
// save survives the next one.
TEST_F(SaveMergeTest, AValueChangedInBothPlacesTakesTheWindowsAndIsLogged) {
  TBRVConfig &W = Open();
  EditByHand({
      "\"Mail_Server\"=\"mail.hand.test\"",
      "\"ChkIPDelay\"=dword:00000078",
      "\"DoPassiveFTP\"=dword:00000001",
      "\"FTP_Server\"=\"ftp.hand.test\"",
  });
  W.MailServerName->setText("mail.window.test");
  W.ChkDelay->setText("120");
  W.cbPassive->setChecked(true);
  W.btnSave->click();
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, SettingsKey, "Mail_Server", ""), "mail.window.test");
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, SettingsKey, "FTP_Server", ""), "ftp.hand.test");
  EXPECT_EQ(RegReadInteger(HKEY_LOCAL_MACHINE, SettingsKey, "ChkIPDelay", 0), 120);
  EXPECT_EQ(LogLines(), std::vector<std::string>{"2 " + ReplacedLine("Mail_Server")});

  EditByHand({"\"Mail_Server\"=\"mail.later.test\""});
  W.txtCommandString->setText("run %ipaddress_e%");
  W.btnSave->click();
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, SettingsKey, "Mail_Server", ""), "mail.later.test");
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, SettingsKey, "CommandString", ""),
            "run %ipaddress_e%");
  EXPECT_EQ(LogLines().size(), 1u);
}

// The token check examines what will be in effect after the save: an action
// that the file turned on since the window loaded is checked although the
// window shows it off, and one the file turned off is not checked although
// the window shows it on.
TEST_F(SaveMergeTest, TheTokenCheckExaminesTheFilesValuesWithTheWindowsChanges) {
  DoHTTP = true;
  HttpParameters = "ip=";
  DoMail = false;
  FTP_HTMLTemplate = "no token";
  SaveSettings();
  // The file holds a problem that the window would show if it saved it.
  TBRVConfig &W = Open();
  ASSERT_TRUE(W.cbSendHTTP->isChecked());
  EditByHand({"\"DoHTTP\"=dword:00000000", "\"DoFTP\"=dword:00000001"});
  const std::string Edited = StoreText();

  W.MailServerName->setText("mail.window.test");
  W.btnSave->click();
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"The following token problems exist:\r\n\r\n"
                                                 "  %IPADDRESS_E% missing in FTP template"});
  EXPECT_EQ(StoreText(), Edited);

  // The user puts the token into the template that will be in effect.
  Boxes.clear();
  W.FTPHTML->setPlainText("<p>%IPADDRESS_E%</p>");
  W.btnSave->click();
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
  LoadSettings();
  EXPECT_FALSE(DoHTTP);
  EXPECT_TRUE(DoFTP);
  EXPECT_EQ(FTP_HTMLTemplate.Get(), "<p>%IPADDRESS_E%</p>");
  EXPECT_EQ(Mail_Server.Get(), "mail.window.test");
}

// The watch flags follow the same rule: a tick the user changed is written,
// every other value of the subkey MonitorIPs stays as the file holds it (also
// one of a card the window does not list, and one added while the window was
// open); the router and external values change only with their choice. A
// card that a hand edit made watched is checked for its token. Cards 2 and
// 10 in a network namespace of the test's own.
TEST_F(SaveMergeTest, WatchFlagsChangeOnlyWhereTheUserChangedThem) {
  std::string Why;
  const std::unique_ptr<TNetNs> Ns = CardsTwoAndTen(Why);
  if (!Ns)
    GTEST_SKIP() << Why;
  std::optional<TNetNs::TInside> Inside(Ns->Enter());
  SetMonitorIPs({{10, 0, 0, "", ""}, {3, 0, 0, "", ""}, {ExternalIndex, 1, 0, "", ""}});
  SaveMonitorIPs();
  MailBodyText = "%ipaddress_e% %ipaddress_2%";
  SaveSettings();

  TBRVConfig &W = Open();
  QListWidgetItem *Card2 = CardItem(W, 2);
  QListWidgetItem *Card10 = CardItem(W, 10);
  ASSERT_NE(Card2, nullptr);
  ASSERT_NE(Card10, nullptr);
  ASSERT_EQ(Card2->checkState(), Qt::Checked);
  ASSERT_EQ(Card10->checkState(), Qt::Unchecked);
  // Another window watches card 10 and leaves card 2 watched explicitly; a
  // hand edit adds card 55.
  const std::string Section = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tamsorin\\Brisvane\\MonitorIPs]";
  EditByHand({"\"10\"=dword:00000001", "\"2\"=dword:00000001", "\"55\"=dword:00000000"}, Section);
  EXPECT_EQ(StoredFlags(), (std::vector<std::pair<std::string, uint32_t>>{
                               {"55", 0}, {"2", 1}, {"10", 1}, {"3", 0}, {"-2", 1}}));
  const std::string Edited = StoreText();

  // Card 10 is watched after the save, and its token is missing.
  Card2->setCheckState(Qt::Unchecked);
  ChooseRouter(UPnPRouterUID);
  W.btnSave->click();
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"The following token problems exist:\r\n\r\n"
                                                 "  %IPADDRESS_10% missing in mail template\r\n"
                                                 "  %IPADDRESS_R% missing in mail template"});
  EXPECT_EQ(StoreText(), Edited);

  Boxes.clear();
  W.MailBody->setPlainText("%ipaddress_e% %ipaddress_2% %ipaddress_10% %ipaddress_r%");
  W.btnSave->click();
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
  EXPECT_EQ(StoredFlags(), (std::vector<std::pair<std::string, uint32_t>>{
                               {"55", 0}, {"2", 0}, {"10", 1}, {"3", 0}, {"-2", 1}, {"-1", 1}}));
  // Card 2 had no value when the window opened and another window set one:
  // the window's choice replaced it.
  EXPECT_EQ(LogLines(), std::vector<std::string>{"2 " + ReplacedLine("MonitorIPs\\2")});

  // Back to no router: its value goes; the external value goes with its
  // choice too, and the card the user did not touch again keeps its value.
  EditByHand({"\"10\"=dword:00000000"}, Section);
  ChooseRouter(0);
  W.cbExternalAddress->setChecked(false);
  Card2->setCheckState(Qt::Checked);
  W.btnSave->click();
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
  EXPECT_EQ(StoredFlags(), (std::vector<std::pair<std::string, uint32_t>>{
                               {"55", 0}, {"2", 1}, {"10", 0}, {"3", 0}}));
  EXPECT_EQ(LogLines().size(), 1u);
  Inside.reset();
}

// A file removed or emptied while the window is open (or made anew since)
// holds no settings: there is nothing to merge with, and a save writes every
// setting as the window shows it, the changed field with the others, as into
// a new file.
// Nothing counts as changed in the file, and nothing is logged.
TEST_F(SaveMergeTest, AFileWithoutSettingsGetsEverySetting) {
  Mail_Server = "mail.kept.test";
  Mail_ToAddr = "a@kept.test,b@kept.test";
  Mail_Password = "kept secret";
  ChkIPDelay = 77;
  SaveSettings();
  for (const TLostKey &Case : LostKeys) {
    SCOPED_TRACE(Case.What);
    TBRVConfig &W = Open();
    Case.Lose(*this);
    const std::string FtpServer = std::string("ftp.") + Case.What + ".test";
    W.FTPServerName->setText(QString::fromStdString(FtpServer));
    W.btnSave->click();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
    EXPECT_EQ(SettingNamesInFile().size(), ConfigBindings().size());
    SetDefaults();
    LoadSettings();
    EXPECT_EQ(FTP_Server.Get(), FtpServer);
    EXPECT_EQ(Mail_Server.Get(), "mail.kept.test");
    EXPECT_EQ(Mail_ToAddr.Get(), "a@kept.test,b@kept.test");
    EXPECT_EQ(Mail_Password.Get(), "kept secret");
    EXPECT_EQ(ChkIPDelay, 77);
    EXPECT_EQ(LogFileName.Get(), Dir.File("brv.log"));
    EXPECT_TRUE(DoExternal);
    EXPECT_EQ(LogLines(), std::vector<std::string>{});
  }
}

// The cards too: each card's tick is written as the window shows it, and the
// token check sees those ticks, not the file's missing values (which would
// make every card watched). Cards 2 and 10 in a network namespace of the
// test's own.
TEST_F(SaveMergeTest, AFileWithoutSettingsGetsTheTicksTheWindowShows) {
  std::string Why;
  const std::unique_ptr<TNetNs> Ns = CardsTwoAndTen(Why);
  if (!Ns)
    GTEST_SKIP() << Why;
  std::optional<TNetNs::TInside> Inside(Ns->Enter());
  for (const TLostKey &Case : LostKeys) {
    SCOPED_TRACE(Case.What);
    MailBodyText = "%ipaddress_e% %ipaddress_10%";
    SaveSettings();
    SetMonitorIPs({{2, 0, 0, "", ""}, {10, 1, 0, "", ""}});
    SaveMonitorIPs();
    TBRVConfig &W = Open();
    QListWidgetItem *Card2 = CardItem(W, 2);
    ASSERT_NE(Card2, nullptr);
    ASSERT_EQ(Card2->checkState(), Qt::Unchecked);
    ASSERT_EQ(CardItem(W, 10)->checkState(), Qt::Checked);
    Case.Lose(*this);
    W.MailServerName->setText("mail.window.test");
    W.btnSave->click();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
    EXPECT_EQ(StoredFlags(),
              (std::vector<std::pair<std::string, uint32_t>>{{"10", 1}, {"2", 0}, {"-2", 1}}));

    // Ticked without its token, card 2 stops the save.
    Case.Lose(*this);
    const std::string Lost = StoreText();
    Card2->setCheckState(Qt::Checked);
    W.btnSave->click();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"The following token problems exist:\r\n\r\n"
                                                   "  %IPADDRESS_2% missing in mail template"});
    EXPECT_EQ(StoreText(), Lost);
    Boxes.clear();
  }
  Inside.reset();
}

// A save whose re-read of the file fails (the file does not parse, or cannot
// be read) shows the reason and leaves the window's settings as they were:
// the Log page goes on with the window's log file. Once the file is mended,
// a save merges as before.
TEST_F(SaveMergeTest, AFailedReReadKeepsTheWindowsSettings) {
  Mail_Server = "mail.kept.test";
  SaveSettings();
  WriteWholeFile(Dir.File("brv.log"), "1:  12/13/2026:  kept\r\n");
  TBRVConfig &W = Open();
  const std::string Good = StoreText();
  const struct {
    const char *What;
    std::function<void()> Break;
    std::string Reason;
  } Cases[] = {
      {"does not parse", [&] { WriteStore(Good + "\"Mail_Server\"=\"a\\b\"\r\n"); },
       "The registry file has an error: " + StoreName() + ":"},
      {"cannot be read",
       [&] {
         std::filesystem::remove(StoreName());
         std::filesystem::create_directory(StoreName());
       },
       "The registry file cannot be read: " + StoreName() + ": "},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    Case.Break();
    W.MailServerName->setText("mail.window.test");
    W.btnSave->click();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text.rfind(Case.Reason, 0), 0u) << Boxes[0].Text;
    EXPECT_EQ(Boxes[0].Flags & MB_ICONMASK, MB_ICONERROR);
    Boxes.clear();
    EXPECT_EQ(LogFileName.Get(), Dir.File("brv.log"));
    EXPECT_EQ(Mail_Server.Get(), "mail.kept.test");
    EXPECT_TRUE(DoExternal);
    W.btnRefreshLog->click();
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
    EXPECT_TRUE(W.txtLogFileContents->toPlainText().startsWith("1:  12/13/2026:  kept"));
    std::filesystem::remove_all(StoreName());
    WriteStore(Good);
  }

  EditByHand({"\"FTP_Server\"=\"ftp.hand.test\""});
  W.btnSave->click();
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
  LoadSettings();
  EXPECT_EQ(Mail_Server.Get(), "mail.window.test");
  EXPECT_EQ(FTP_Server.Get(), "ftp.hand.test");
}

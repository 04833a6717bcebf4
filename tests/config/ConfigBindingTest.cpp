// Every setting shown in its control when the window opens and written back
// unchanged by "Save"; the method lists, the cards and the router list.
#include "config/ConfigFixture.h"

#include "notify/Records.h"
#include "sources/IPUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTabWidget>

#include <functional>

namespace {

// One row of the table: the setting's name labels a failed expectation, SetValue stores a value
// other than the default in the global setting, Shown reads the control of an open window that
// shows it, and Expected is the text that control must hold.
struct TBinding {
  const char *Setting;
  std::function<void()> SetValue;             // a value other than the default
  std::function<QString(TBRVConfig &)> Shown; // what the window shows of it
  QString Expected;
};

// Check boxes compare as "on" or "off", so the boolean rows fit the same text comparison as the
// others.
QString Checked(QCheckBox *Box) {
  return Box->isChecked() ? "on" : "off";
}

// Both tokens go into every template row below; with the router and external sources added to the
// monitored list, Save must still raise no message box.
const std::string AllTokens = "%IPADDRESS_R% %IPADDRESS_E%";

// Every setting but ControllerPortNum, each with a value other than its
// default. Templates carry the router's and the external page's tokens.
std::vector<TBinding> Bindings() {
  using W = TBRVConfig;
  // Some expected texts differ from the stored values. Mail_ToAddr's comma-separated list shows
  // one address per line, with its quotes taken off and doubled quotes made single. MailBodyText's
  // CR LF shows as LF. LogToEvent 3 shows "Error" and LogToFile 0 shows "Debug", by index into
  // Debug, Information, Warning, Error, None. RouterType 22 shows "Linksys WRT54G".
  return {
      {"DoMail", [] { DoMail = false; }, [](W &C) { return Checked(C.SendMail); }, "off"},
      {"DoHTMLMail", [] { DoHTMLMail = false; }, [](W &C) { return Checked(C.SendHTMLMail); },
       "off"},
      {"Mail_Server", [] { Mail_Server = "smtp.test"; },
       [](W &C) { return C.MailServerName->text(); }, "smtp.test"},
      {"Mail_PortNum", [] { Mail_PortNum = 2525; }, [](W &C) { return C.MailPortNum->text(); },
       "2525"},
      {"Mail_FromName", [] { Mail_FromName = "Home PC"; },
       [](W &C) { return C.MailFromName->text(); }, "Home PC"},
      {"Mail_FromAddr", [] { Mail_FromAddr = "pc@home.test"; },
       [](W &C) { return C.MailFromAddr->text(); }, "pc@home.test"},
      {"Mail_ToAddr", [] { Mail_ToAddr = "a@x.test,\"B Name <b@x.test>\",\"say \"\"hi\"\"\""; },
       [](W &C) { return C.MailToAddr->toPlainText(); }, "a@x.test\nB Name <b@x.test>\nsay \"hi\""},
      {"Mail_SubjField", [] { Mail_SubjField = "New address"; },
       [](W &C) { return C.MailSubject->text(); }, "New address"},
      {"MailBodyText", [] { MailBodyText = "Line 1\r\nLine 2 " + AllTokens; },
       [](W &C) { return C.MailBody->toPlainText(); },
       QString::fromStdString("Line 1\nLine 2 " + AllTokens)},
      {"Mail_Authenticate", [] { Mail_Authenticate = true; },
       [](W &C) { return Checked(C.MailAuthenticate); }, "on"},
      {"Mail_UserID", [] { Mail_UserID = "mailuser"; }, [](W &C) { return C.MailUserID->text(); },
       "mailuser"},
      {"Mail_Password", [] { Mail_Password = "mailpw"; },
       [](W &C) { return C.MailPassword->text(); }, "mailpw"},
      {"POP3_Authenticate", [] { POP3_Authenticate = true; },
       [](W &C) { return Checked(C.cbPOP3); }, "on"},
      {"POP3_Server", [] { POP3_Server = "pop.test"; },
       [](W &C) { return C.txtPOP3Server->text(); }, "pop.test"},
      {"POP3_PortNum", [] { POP3_PortNum = 1110; }, [](W &C) { return C.txtPOP3Port->text(); },
       "1110"},
      {"POP3_UserID", [] { POP3_UserID = "popuser"; }, [](W &C) { return C.txtPOP3UserID->text(); },
       "popuser"},
      {"POP3_Password", [] { POP3_Password = "poppw"; },
       [](W &C) { return C.txtPOP3Password->text(); }, "poppw"},
      {"DoFTP", [] { DoFTP = true; }, [](W &C) { return Checked(C.SendFTP); }, "on"},
      {"DoPassiveFTP", [] { DoPassiveFTP = true; }, [](W &C) { return Checked(C.cbPassive); },
       "on"},
      {"FTP_Server", [] { FTP_Server = "ftp.test"; }, [](W &C) { return C.FTPServerName->text(); },
       "ftp.test"},
      {"FTP_PortNum", [] { FTP_PortNum = 2121; }, [](W &C) { return C.FTPPortNum->text(); },
       "2121"},
      {"FTP_UserName", [] { FTP_UserName = "ftpuser"; }, [](W &C) { return C.FTPUserID->text(); },
       "ftpuser"},
      {"FTP_Pwd", [] { FTP_Pwd = "ftppw"; }, [](W &C) { return C.FTPPassword->text(); }, "ftppw"},
      {"FTP_DestDirName", [] { FTP_DestDirName = "www/ip"; },
       [](W &C) { return C.FTPSubdirectory->text(); }, "www/ip"},
      {"FTP_DestFileName", [] { FTP_DestFileName = "ip.html"; },
       [](W &C) { return C.FTPFileName->text(); }, "ip.html"},
      {"FTP_HTMLTemplate", [] { FTP_HTMLTemplate = "<p>" + AllTokens + "</p>"; },
       [](W &C) { return C.FTPHTML->toPlainText(); },
       QString::fromStdString("<p>" + AllTokens + "</p>")},
      {"DoFP", [] { DoFP = true; }, [](W &C) { return Checked(C.SendFP); }, "on"},
      {"FP_WebFileName", [] { FP_WebFileName = "web.test/ip.htm"; },
       [](W &C) { return C.FPWebFile->text(); }, "web.test/ip.htm"},
      {"FP_User", [] { FP_User = "fpuser"; }, [](W &C) { return C.FPUserID->text(); }, "fpuser"},
      {"FP_Pwd", [] { FP_Pwd = "fppw"; }, [](W &C) { return C.txtFPPwd->text(); }, "fppw"},
      {"FP_HTMLTemplate", [] { FP_HTMLTemplate = "<b>" + AllTokens + "</b>"; },
       [](W &C) { return C.FPHTML->toPlainText(); },
       QString::fromStdString("<b>" + AllTokens + "</b>")},
      {"DoHTTP", [] { DoHTTP = true; }, [](W &C) { return Checked(C.cbSendHTTP); }, "on"},
      {"HttpMethod", [] { HttpMethod = "Post"; },
       [](W &C) { return C.ddHttpMethod->currentText(); }, "Post"},
      {"HttpURL", [] { HttpURL = "http://dyn.test/update"; },
       [](W &C) { return C.txtHttpURL->text(); }, "http://dyn.test/update"},
      {"HttpParameters", [] { HttpParameters = "ip=" + AllTokens; },
       [](W &C) { return C.txtHttpParameters->text(); }, QString::fromStdString("ip=" + AllTokens)},
      {"DoCommand", [] { DoCommand = true; }, [](W &C) { return Checked(C.cbCommand); }, "on"},
      {"CommandString", [] { CommandString = "notify " + AllTokens; },
       [](W &C) { return C.txtCommandString->text(); },
       QString::fromStdString("notify " + AllTokens)},
      {"CommandTime", [] { CommandTime = 4500; }, [](W &C) { return C.txtCommandTime->text(); },
       "4500"},
      {"ChkIPDelay", [] { ChkIPDelay = 900; }, [](W &C) { return C.ChkDelay->text(); }, "900"},
      {"DoForceUpdate", [] { DoForceUpdate = true; }, [](W &C) { return Checked(C.cbForceUpdate); },
       "on"},
      {"LogToEvent", [] { LogToEvent = 3; }, [](W &C) { return C.LogToEvent->currentText(); },
       "Error"},
      {"LogToFile", [] { LogToFile = 0; }, [](W &C) { return C.LogToFile->currentText(); },
       "Debug"},
      {"LogFileName", [] { LogFileName = "/var/log/brv-test.log"; },
       [](W &C) { return C.LogFileName->text(); }, "/var/log/brv-test.log"},
      {"RouterType", [] { RouterType = 22; }, [](W &C) { return C.cbRouterType->currentText(); },
       "Linksys WRT54G"},
      {"RouterURL", [] { RouterURL = "http://10.0.0.1/st.htm"; },
       [](W &C) { return C.RouterURL->text(); }, "http://10.0.0.1/st.htm"},
      {"RouterAccount", [] { RouterAccount = "radmin"; },
       [](W &C) { return C.RouterAccount->text(); }, "radmin"},
      {"RouterPassword", [] { RouterPassword = "rpw"; },
       [](W &C) { return C.RouterPassword->text(); }, "rpw"},
      {"WANIPConnection", [] { WANIPConnection = "http://10.0.0.1:5000/ctl"; },
       [](W &C) { return C.txtWANIPConnection->text(); }, "http://10.0.0.1:5000/ctl"},
      {"RediscoverUPnP", [] { RediscoverUPnP = true; },
       [](W &C) { return Checked(C.cbRediscoverUPnP); }, "on"},
      {"UseFormAuth", [] { UseFormAuth = true; }, [](W &C) { return Checked(C.cbFormAuth); }, "on"},
      {"RouterHttpMethod", [] { RouterHttpMethod = "Post"; },
       [](W &C) { return C.ddRHttpMethod->currentText(); }, "Post"},
      {"RouterFormURL", [] { RouterFormURL = "http://10.0.0.1/login"; },
       [](W &C) { return C.txtRFormURL->text(); }, "http://10.0.0.1/login"},
      {"RouterFormParam", [] { RouterFormParam = "u=a&p=b"; },
       [](W &C) { return C.txtRFormParam->text(); }, "u=a&p=b"},
      {"DoExternal", [] { DoExternal = true; }, [](W &C) { return Checked(C.cbExternalAddress); },
       "on"},
      {"ExternalURL", [] { ExternalURL = "http://ip.test/"; },
       [](W &C) { return C.txtExternalURL->text(); }, "http://ip.test/"},
      {"ExternalAccount", [] { ExternalAccount = "eacc"; },
       [](W &C) { return C.txtExternalAccount->text(); }, "eacc"},
      {"ExternalPassword", [] { ExternalPassword = "epw"; },
       [](W &C) { return C.txtExternalPassword->text(); }, "epw"},
      {"ExternalPreceding", [] { ExternalPreceding = "Address: "; },
       [](W &C) { return C.txtESPreceding->text(); }, "Address: "},
      {"ExternalFollowing", [] { ExternalFollowing = "<br>"; },
       [](W &C) { return C.txtESFollowing->text(); }, "<br>"},
  };
}

} // namespace

// Each setting, stored with a value other than its default, shows in its
// control; "Save" writes the file back byte for byte as it was.
TEST_F(ConfigWindowTest, EverySettingLoadsIntoItsControlAndSavesBackUnchanged) {
  // The table is built once, so the rows that set the values are the same rows that later check
  // them.
  const std::vector<TBinding> Table = Bindings();
  for (const TBinding &B : Table)
    B.SetValue();
  // Mail_ToAddr stored as the window writes it; the cards present now are
  // listed unwatched, so that only the router and external tokens count.
  Mail_ToAddr = "a@x.test,\"B Name <b@x.test>\",\"say \"\"hi\"\"\"";
  TSavedIPs Flags = UnwatchedCards();
  // The router and external sources are appended to the unwatched cards, each with a non-zero
  // address.
  for (int32_t Source : {RouterIndex, ExternalIndex}) {
    TSavedIP Entry;
    Entry.Index = Source;
    Entry.Address = 1;
    Flags.push_back(Entry);
  }
  SetMonitorIPs(Flags);
  // Both the settings and the monitor list are written before the snapshot, so Stored is the whole
  // store that Save must reproduce.
  SaveSettings();
  SaveMonitorIPs();
  const std::string Stored = StoreText();
  // An empty snapshot would let an empty store pass the last comparison.
  ASSERT_FALSE(Stored.empty());

  // The globals go back to their defaults before the window opens, so a control can show its row's
  // value only if the window read it from the store, not from what SetValue left in memory.
  SetDefaults();
  TBRVConfig &W = Open();
  // A failing row is labelled with its setting name, and the texts are compared as std::string so
  // that gtest prints both sides.
  for (const TBinding &B : Table)
    EXPECT_EQ(B.Shown(W).toStdString(), B.Expected.toStdString()) << B.Setting;
  // Every card that was listed unwatched must open unchecked.
  for (int I = 0; I < W.MonitorCards->count(); ++I)
    EXPECT_EQ(W.MonitorCards->item(I)->checkState(), Qt::Unchecked)
        << W.MonitorCards->item(I)->text().toStdString();

  // The defaults are set again before Save, so a value written from the reset globals instead of
  // from the controls would make the store differ from Stored.
  SetDefaults();
  W.btnSave->click();
  // Save must finish without showing any message box.
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
  EXPECT_EQ(StoreText(), Stored);
}

// The window's own list and combo texts: methods in any letter case, the log
// levels by index, the router descriptions in list order.
TEST_F(ConfigWindowTest, MethodsLevelsAndRouterList) {
  // Stored methods in any letter case map to "Post" or "Get"; an empty or unknown method, "PUT"
  // here, shows "Get".
  for (const auto &[Stored, Shown] : std::vector<std::pair<std::string, QString>>{
           {"post", "Post"}, {"pOsT", "Post"}, {"Get", "Get"}, {"", "Get"}, {"PUT", "Get"}}) {
    HttpMethod = Stored;
    RouterHttpMethod = Stored;
    // Each round saves and opens the window anew, so both combos show what was read from the store
    // for that round.
    SaveSettings();
    TBRVConfig &W = Open();
    EXPECT_EQ(W.ddHttpMethod->currentText(), Shown) << Stored;
    EXPECT_EQ(W.ddRHttpMethod->currentText(), Shown) << Stored;
  }
  TBRVConfig &W = Open();
  // There are five levels, and the expected names by index give stored 0 as "Debug" and 3 as
  // "Error", as in the binding table.
  EXPECT_EQ(W.LogToEvent->count(), 5);
  for (int I = 0; I < 5; ++I)
    EXPECT_EQ(W.LogToFile->itemText(I),
              QStringList({"Debug", "Information", "Warning", "Error", "None"})[I]);
  ASSERT_EQ(W.cbRouterType->count(), RouterDefs.Count());
  for (int32_t I = 0; I < RouterDefs.Count(); ++I)
    EXPECT_EQ(W.cbRouterType->itemText(I).toStdString(), RouterDefs.GetRouter(I)->Description);
}

// "Cancel" writes nothing: the registry file stays byte for byte as it was.
TEST_F(ConfigWindowTest, CancelWritesNothing) {
  // This value is saved before the window opens; the edits made in the window below must not reach
  // the store.
  Mail_Server = "before.test";
  SaveSettings();
  const std::string Stored = StoreText();
  TBRVConfig &W = Open();
  // Edits are made in two kinds of control, a line edit and a check box, and both are still
  // pending when Cancel is clicked.
  W.MailServerName->setText("after.test");
  W.SendFTP->setChecked(true);
  W.BtnCancel->click();
  // A rejected dialog alone is not enough: the store must also keep Stored's exact bytes.
  EXPECT_EQ(W.result(), QDialog::Rejected);
  EXPECT_EQ(StoreText(), Stored);
}

// A router UID that no definition carries selects None, as loading does.
TEST_F(ConfigWindowTest, UnknownRouterSelectsNone) {
  TBRVConfig &W = Open();
  // SelectRouterType takes a router UID: 22 matches the definition that the binding table expects
  // for RouterType 22, while 9999 matches none.
  W.SelectRouterType(22);
  EXPECT_EQ(W.cbRouterType->currentText(), "Linksys WRT54G");
  W.SelectRouterType(9999);
  EXPECT_EQ(W.cbRouterType->currentText(), "None");
}

// The pages of the configuration window and their layout. Labels sit in form
// layouts, whose style decides their alignment; each label is the buddy of its
// control and carries a mnemonic unique on its page; the tab order follows
// the controls from top to bottom.
#include "config/ConfigForm.h"
#include "config/ConfigLayout.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

const QStringList LogLevels{"Debug", "Information", "Warning", "Error", "None"};
const QStringList HttpMethods{"Get", "Post"};

// A number edit: wide enough for the numbers it takes.
QLineEdit *NumberEdit(QWidget *Parent, const char *Name) {
  auto *Edit = Make<QLineEdit>(Parent, Name);
  Edit->setMaximumWidth(Edit->fontMetrics().horizontalAdvance(QString(10, '0')) + 16);
  return Edit;
}

QLineEdit *MaskedEdit(QWidget *Parent, const char *Name) {
  auto *Edit = Make<QLineEdit>(Parent, Name);
  Edit->setEchoMode(QLineEdit::Password);
  return Edit;
}

QComboBox *DropDown(QWidget *Parent, const char *Name, const QStringList &Items) {
  auto *Box = Make<QComboBox>(Parent, Name);
  Box->addItems(Items);
  return Box;
}

QPushButton *Button(QWidget *Parent, const char *Name, const QString &Caption) {
  auto *Btn = Make<QPushButton>(Parent, Name);
  Btn->setText(Caption);
  Btn->setAutoDefault(false);
  return Btn;
}

// A row of widgets, left-aligned, as one field of a form.
QWidget *Row(QWidget *Parent, std::initializer_list<QWidget *> Widgets, bool Stretch = true) {
  auto *Holder = new QWidget(Parent);
  auto *Box = new QHBoxLayout(Holder);
  Box->setContentsMargins(0, 0, 0, 0);
  for (QWidget *W : Widgets)
    Box->addWidget(W);
  if (Stretch)
    Box->addStretch(1);
  return Holder;
}

} // namespace

void TBRVConfig::CreatePages() {
  BRVConfigPage = Make<QTabWidget>(this, "BRVConfigPage");
  struct TPage {
    QWidget *TBRVConfig::*Sheet;
    QWidget *(TBRVConfig::*Create)();
    const char *Caption;
    const char *Name;
    int32_t Help;
  };
  const TPage Pages[] = {
      {&TBRVConfig::TSGeneral, &TBRVConfig::CreateGeneralPage, "General", "TSGeneral",
       ConfigHelp::General},
      {&TBRVConfig::TSSMTP, &TBRVConfig::CreateSMTPPage, "SMTP (Mail)", "TSSMTP", ConfigHelp::SMTP},
      {&TBRVConfig::TSFTP, &TBRVConfig::CreateFTPPage, "FTP (File)", "TSFTP", ConfigHelp::FTP},
      {&TBRVConfig::TSFrontPage, &TBRVConfig::CreateFrontPagePage, "FrontPage", "TSFrontPage",
       ConfigHelp::FrontPage},
      {&TBRVConfig::TSHTTP, &TBRVConfig::CreateHTTPPage, "HTTP", "TSHTTP", ConfigHelp::HTTP},
      {&TBRVConfig::TSCommand, &TBRVConfig::CreateCommandPage, "Command", "TSCommand",
       ConfigHelp::Command},
      {&TBRVConfig::TSRouter, &TBRVConfig::CreateRouterPage, "Router", "TSRouter",
       ConfigHelp::Router},
      {&TBRVConfig::TSExternal, &TBRVConfig::CreateExternalPage, "External", "TSExternal",
       ConfigHelp::External},
      {&TBRVConfig::TSControl, &TBRVConfig::CreateControlPage, "Control", "TSControl",
       ConfigHelp::Control},
      {&TBRVConfig::TSLog, &TBRVConfig::CreateLogPage, "Log", "TSLog", ConfigHelp::Log},
      {&TBRVConfig::TSAbout, &TBRVConfig::CreateAboutPage, "About", "TSAbout", ConfigHelp::About},
  };
  for (const TPage &Page : Pages) {
    QWidget *Sheet = (this->*Page.Create)();
    Sheet->setObjectName(Page.Name);
    Sheet->setProperty(HelpContextProperty, Page.Help);
    this->*Page.Sheet = Sheet;
    BRVConfigPage->addTab(Sheet, Page.Caption);
    // The bottom bar's mnemonics are taken on every page.
    AssignMnemonics(Sheet, "sochth");
  }

  auto *Main = new QVBoxLayout(this);
  Main->addWidget(BRVConfigPage, 1);
  Main->addWidget(CreateButtonBar());
}

QWidget *TBRVConfig::CreateGeneralPage() {
  auto *Page = new QWidget;
  auto *Form = new QFormLayout(Page);
  ChkDelay = NumberEdit(Page, "ChkDelay");
  AddRow(Form, "Delay (Seconds):", ChkDelay);
  cbForceUpdate = Make<QCheckBox>(Page, "cbForceUpdate");
  AddRow(Form, "Force Update Each Loop:", cbForceUpdate);
  LogToEvent = DropDown(Page, "LogToEvent", LogLevels);
  AddRow(Form, "Log To Event Log:", Row(Page, {LogToEvent}), LogToEvent);
  LogToFile = DropDown(Page, "LogToFile", LogLevels);
  AddRow(Form, "Log To File:", Row(Page, {LogToFile}), LogToFile);
  LogFileName = Make<QLineEdit>(Page, "LogFileName");
  AddRow(Form, "Log File Name:", LogFileName);
  MonitorCards = Make<QListWidget>(Page, "MonitorCards");
  MonitorCards->setSortingEnabled(true);
  AddRow(Form, "Cards To Monitor:", MonitorCards);
  cbRouterType = Make<QComboBox>(Page, "cbRouterType");
  cbRouterType->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // The note stands right under the router list.
  lblRouterNote = Make<QLabel>(Page, "lblRouterNote");
  lblRouterNote->setText(
      "Note:  if using an external router or external address detection, then monitoring a "
      "network card is optional.  There is no need to select a card to monitor if the address "
      "being checked is external.");
  lblRouterNote->setWordWrap(true);
  auto *Router = new QWidget(Page);
  auto *RouterBox = new QVBoxLayout(Router);
  RouterBox->setContentsMargins(0, 0, 0, 0);
  RouterBox->addWidget(Row(Page, {cbRouterType}));
  RouterBox->addWidget(lblRouterNote);
  AddRow(Form, "External Router:", Router, cbRouterType);
  cbExternalAddress = Make<QCheckBox>(Page, "cbExternalAddress");
  AddRow(Form, "External Address Detection:", cbExternalAddress);
  return Page;
}

QWidget *TBRVConfig::CreateSMTPPage() {
  auto *Page = new QWidget;
  auto *Main = new QVBoxLayout(Page);
  auto *Columns = new QHBoxLayout;
  auto *Left = new QFormLayout;
  auto *Right = new QFormLayout;
  Columns->addLayout(Left, 1);
  Columns->addSpacing(12);
  Columns->addLayout(Right, 1);
  Main->addLayout(Columns);
  auto *Below = new QFormLayout;
  Main->addLayout(Below, 1);

  SendMail = Make<QCheckBox>(Page, "SendMail");
  SendMail->setChecked(true);
  AddRow(Left, "Send Mail (SMTP):", SendMail);
  SendHTMLMail = Make<QCheckBox>(Page, "SendHTMLMail");
  AddRow(Left, "Send HTML Mail:", SendHTMLMail);
  MailServerName = Make<QLineEdit>(Page, "MailServerName");
  AddRow(Left, "SMTP Mail Server:", MailServerName);
  MailPortNum = NumberEdit(Page, "MailPortNum");
  AddRow(Left, "Port:", MailPortNum);
  MailAuthenticate = Make<QCheckBox>(Page, "MailAuthenticate");
  AddRow(Left, "SMTP Authentication:", MailAuthenticate);
  MailUserID = Make<QLineEdit>(Page, "MailUserID");
  AddRow(Left, "User ID:", MailUserID);
  MailPassword = MaskedEdit(Page, "MailPassword");
  AddRow(Left, "Password:", MailPassword);

  cbPOP3 = Make<QCheckBox>(Page, "cbPOP3");
  AddRow(Right, "POP3 Authentication:", cbPOP3);
  txtPOP3Server = Make<QLineEdit>(Page, "txtPOP3Server");
  AddRow(Right, "Server:", txtPOP3Server);
  txtPOP3Port = NumberEdit(Page, "txtPOP3Port");
  AddRow(Right, "Port:", txtPOP3Port);
  txtPOP3UserID = Make<QLineEdit>(Page, "txtPOP3UserID");
  AddRow(Right, "User ID:", txtPOP3UserID);
  txtPOP3Password = MaskedEdit(Page, "txtPOP3Password");
  AddRow(Right, "Password:", txtPOP3Password);
  MailFromName = Make<QLineEdit>(Page, "MailFromName");
  AddRow(Right, "From:", MailFromName);
  MailFromAddr = Make<QLineEdit>(Page, "MailFromAddr");
  AddRow(Right, "Address:", MailFromAddr);

  MailToAddr = Memo(Page, "MailToAddr", false);
  MailToAddr->setFixedHeight(MailToAddr->fontMetrics().lineSpacing() * 3 + 12);
  AddRow(Below, "To:", MailToAddr);
  MailSubject = Make<QLineEdit>(Page, "MailSubject");
  AddRow(Below, "Subject:", MailSubject);
  MailBody = Memo(Page, "MailBody", true);
  AddRow(Below, "Body:", MailBody);
  AlignLabelColumns({Left, Below});
  AlignLabelColumns({Right});
  return Page;
}

QWidget *TBRVConfig::CreateFTPPage() {
  auto *Page = new QWidget;
  auto *Form = new QFormLayout(Page);
  SendFTP = Make<QCheckBox>(Page, "SendFTP");
  AddRow(Form, "Send File (FTP):", SendFTP);
  cbPassive = Make<QCheckBox>(Page, "cbPassive");
  AddRow(Form, "Passive:", cbPassive);
  FTPServerName = Make<QLineEdit>(Page, "FTPServerName");
  AddRow(Form, "FTP Server:", FTPServerName);
  FTPPortNum = NumberEdit(Page, "FTPPortNum");
  AddRow(Form, "Port:", FTPPortNum);
  FTPUserID = Make<QLineEdit>(Page, "FTPUserID");
  AddRow(Form, "Account:", FTPUserID);
  FTPPassword = MaskedEdit(Page, "FTPPassword");
  AddRow(Form, "Password:", FTPPassword);
  FTPFileName = Make<QLineEdit>(Page, "FTPFileName");
  AddRow(Form, "File Name:", FTPFileName);
  FTPSubdirectory = Make<QLineEdit>(Page, "FTPSubdirectory");
  AddRow(Form, "Subdirectory:", FTPSubdirectory);
  FTPHTML = Memo(Page, "FTPHTML", true);
  AddRow(Form, "HTML:", FTPHTML);
  return Page;
}

QWidget *TBRVConfig::CreateFrontPagePage() {
  auto *Page = new QWidget;
  auto *Form = new QFormLayout(Page);
  SendFP = Make<QCheckBox>(Page, "SendFP");
  AddRow(Form, "Send File (FrontPage):", SendFP);
  FPWebFile = Make<QLineEdit>(Page, "FPWebFile");
  AddRow(Form, "Web File Name:", FPWebFile);
  FPUserID = Make<QLineEdit>(Page, "FPUserID");
  AddRow(Form, "Account:", FPUserID);
  txtFPPwd = MaskedEdit(Page, "txtFPPwd");
  AddRow(Form, "Password:", txtFPPwd);
  FPHTML = Memo(Page, "FPHTML", true);
  AddRow(Form, "HTML:", FPHTML);
  return Page;
}

QWidget *TBRVConfig::CreateHTTPPage() {
  auto *Page = new QWidget;
  auto *Form = new QFormLayout(Page);
  cbSendHTTP = Make<QCheckBox>(Page, "cbSendHTTP");
  AddRow(Form, "Send HTTP:", cbSendHTTP);
  txtHttpURL = Make<QLineEdit>(Page, "txtHttpURL");
  AddRow(Form, "URL:", txtHttpURL);
  txtHttpParameters = Make<QLineEdit>(Page, "txtHttpParameters");
  AddRow(Form, "Parameters:", txtHttpParameters);
  ddHttpMethod = DropDown(Page, "ddHttpMethod", HttpMethods);
  AddRow(Form, "Method:", Row(Page, {ddHttpMethod}), ddHttpMethod);
  btnDynDNS = Button(Page, "btnDynDNS", "DynDNS Wizard");
  AddFieldRow(Form, Row(Page, {btnDynDNS}));
  return Page;
}

QWidget *TBRVConfig::CreateCommandPage() {
  auto *Page = new QWidget;
  auto *Form = new QFormLayout(Page);
  cbCommand = Make<QCheckBox>(Page, "cbCommand");
  AddRow(Form, "Execute Command:", cbCommand);
  txtCommandString = Make<QLineEdit>(Page, "txtCommandString");
  AddRow(Form, "Command To Execute:", txtCommandString);
  txtCommandTime = NumberEdit(Page, "txtCommandTime");
  AddRow(Form, "Maximum Time:", txtCommandTime);
  return Page;
}

QWidget *TBRVConfig::CreateRouterPage() {
  auto *Page = new QWidget;
  auto *Main = new QVBoxLayout(Page);
  auto *Form = new QFormLayout;
  Main->addLayout(Form);

  RouterURL = Make<QLineEdit>(Page, "RouterURL");
  AddRow(Form, "URL:", RouterURL);
  btnRouterDefaults = Button(Page, "btnRouterDefaults", "Reset To Defaults");
  btnDiscover = Button(Page, "btnDiscover", "Discover");
  AddFieldRow(Form, Row(Page, {btnRouterDefaults, btnDiscover}));
  cbFormAuth = Make<QCheckBox>(Page, "cbFormAuth");
  AddRow(Form, "Use Form Authentication:", cbFormAuth);
  cbRediscoverUPnP = Make<QCheckBox>(Page, "cbRediscoverUPnP");
  lblRediscoverUPnP = AddRow(Form, "Rediscover each loop:", cbRediscoverUPnP);

  // The two login panels take the same place; one of them shows.
  panStandartAuth = Make<QWidget>(Page, "panStandartAuth");
  auto *Standard = new QFormLayout(panStandartAuth);
  Standard->setContentsMargins(0, 0, 0, 0);
  RouterAccount = Make<QLineEdit>(panStandartAuth, "RouterAccount");
  AddRow(Standard, "Account:", RouterAccount);
  RouterPassword = MaskedEdit(panStandartAuth, "RouterPassword");
  AddRow(Standard, "Password:", RouterPassword);
  Main->addWidget(panStandartAuth);

  panFormAuth = Make<QWidget>(Page, "panFormAuth");
  auto *FormLogin = new QFormLayout(panFormAuth);
  FormLogin->setContentsMargins(0, 0, 0, 0);
  ddRHttpMethod = DropDown(panFormAuth, "ddRHttpMethod", HttpMethods);
  AddRow(FormLogin, "Method:", Row(panFormAuth, {ddRHttpMethod}), ddRHttpMethod);
  txtRFormURL = Make<QLineEdit>(panFormAuth, "txtRFormURL");
  AddRow(FormLogin, "URL:", txtRFormURL);
  txtRFormParam = Make<QLineEdit>(panFormAuth, "txtRFormParam");
  AddRow(FormLogin, "Parameters:", txtRFormParam);
  panFormAuth->hide();
  Main->addWidget(panFormAuth);

  auto *Lower = new QFormLayout;
  Main->addLayout(Lower);
  txtWANIPConnection = Make<QLineEdit>(Page, "txtWANIPConnection");
  lblLocation = AddRow(Lower, "Location:", txtWANIPConnection);
  lblLocation->setObjectName("lblLocation");
  btnRouterTest = Button(Page, "btnRouterTest", "Test");
  btnTestFile = Button(Page, "btnTestFile", "Test File");
  btnTestFile->hide();
  AddFieldRow(Lower, Row(Page, {btnRouterTest, btnTestFile}));
  txtRouterTest = Make<QLineEdit>(Page, "txtRouterTest");
  txtRouterTest->setReadOnly(true);
  btnClearTest = Button(Page, "btnClearTest", "Clear");
  lblRouterTest =
      AddRow(Lower, "Address Returned:", Row(Page, {txtRouterTest, btnClearTest}), txtRouterTest);
  lblRouterTest->setObjectName("lblRouterTest");
  memoRouterTest = Memo(Page, "memoRouterTest", true);
  memoRouterTest->setReadOnly(true);
  AddFieldRow(Lower, memoRouterTest);
  Main->addStretch(1);
  for (QWidget *W : {static_cast<QWidget *>(lblRouterTest), static_cast<QWidget *>(txtRouterTest),
                     static_cast<QWidget *>(memoRouterTest), static_cast<QWidget *>(btnClearTest)})
    W->hide();
  AlignLabelColumns({Form, Standard, FormLogin, Lower});
  return Page;
}

QWidget *TBRVConfig::CreateExternalPage() {
  auto *Page = new QWidget;
  auto *Main = new QVBoxLayout(Page);
  auto *Form = new QFormLayout;
  Main->addLayout(Form);
  txtExternalURL = Make<QLineEdit>(Page, "txtExternalURL");
  AddRow(Form, "External URL:", txtExternalURL);
  txtExternalAccount = Make<QLineEdit>(Page, "txtExternalAccount");
  AddRow(Form, "External Account:", txtExternalAccount);
  txtExternalPassword = MaskedEdit(Page, "txtExternalPassword");
  AddRow(Form, "Password:", txtExternalPassword);
  txtESPreceding = Make<QLineEdit>(Page, "txtESPreceding");
  AddRow(Form, "Preceding String:", txtESPreceding);
  txtESFollowing = Make<QLineEdit>(Page, "txtESFollowing");
  AddRow(Form, "Following String:", txtESFollowing);
  btnExternalTest = Button(Page, "btnExternalTest", "Test");
  AddFieldRow(Form, Row(Page, {btnExternalTest}));
  txtExternalTest = Make<QLineEdit>(Page, "txtExternalTest");
  txtExternalTest->setReadOnly(true);
  lblExternalTest = AddRow(Form, "Address Returned:", txtExternalTest);
  lblExternalTest->setObjectName("lblExternalTest");
  memoExternalTest = Memo(Page, "memoExternalTest", true);
  memoExternalTest->setReadOnly(true);
  AddFieldRow(Form, memoExternalTest);
  Main->addStretch(1);
  for (QWidget *W :
       {static_cast<QWidget *>(lblExternalTest), static_cast<QWidget *>(txtExternalTest),
        static_cast<QWidget *>(memoExternalTest)})
    W->hide();
  return Page;
}

QWidget *TBRVConfig::CreateControlPage() {
  auto *Page = new QWidget;
  auto *Main = new QVBoxLayout(Page);
  auto *Form = new QFormLayout;
  Main->addLayout(Form);
  txtServiceStat = Make<QLineEdit>(Page, "txtServiceStat");
  txtServiceStat->setReadOnly(true);
  txtServiceStat->setFocusPolicy(Qt::NoFocus);
  txtServiceStat->setText("Unknown - hit <Refresh>");
  btnRefreshStat = Button(Page, "btnRefreshStat", "Refresh Status");
  AddRow(Form, "Service Status:", Row(Page, {txtServiceStat, btnRefreshStat}, false),
         btnRefreshStat);

  // Each command button with what it does beside it.
  auto *Commands = new QFormLayout;
  Main->addLayout(Commands);
  auto Command = [&](QPushButton *&Btn, const char *Name, const char *Caption, const char *Text) {
    Btn = Button(Page, Name, Caption);
    auto *Label = new QLabel(Text, Page);
    Label->setWordWrap(true);
    Commands->addRow(Btn, Label);
    return Label;
  };
  Command(btnRecheck, "btnRecheck", "Recheck",
          "Force rechecking of addresses and only resend if necessary.");
  Command(btnReset, "btnReset", "Reset",
          "Force BRV to forget any saved IP addresses and resend notification.");
  Command(btnStop, "btnStop", "Stop", "Stop the background service.");
  lblCommandStart = Command(btnStart, "btnStart", "Start", "Start the background service.");
  lblCommandStart->setObjectName("lblCommandStart");
  Main->addStretch(1);
  AlignLabelColumns({Form, Commands});
  return Page;
}

QWidget *TBRVConfig::CreateLogPage() {
  auto *Page = new QWidget;
  auto *Main = new QVBoxLayout(Page);
  auto *Label = new QLabel("Log File Contents:", Page);
  Main->addWidget(Label);
  txtLogFileContents = Memo(Page, "txtLogFileContents", true);
  txtLogFileContents->setReadOnly(true);
  Label->setBuddy(txtLogFileContents);
  Main->addWidget(txtLogFileContents, 1);
  btnRefreshLog = Button(Page, "btnRefreshLog", "Refresh");
  btnResetLog = Button(Page, "btnResetLog", "Reset");
  Main->addWidget(Row(Page, {btnRefreshLog, btnResetLog}));
  return Page;
}

QWidget *TBRVConfig::CreateAboutPage() {
  auto *Page = new QWidget;
  auto *Main = new QVBoxLayout(Page);
  Main->addWidget(new QLabel("You are running \"Brisvane\"", Page));
  lblBRVVersion = Make<QLabel>(Page, "lblBRVVersion");
  Main->addWidget(lblBRVVersion);
  Main->addStretch(1);
  return Page;
}

QWidget *TBRVConfig::CreateButtonBar() {
  auto *Bar = new QWidget(this);
  auto *Box = new QHBoxLayout(Bar);
  Box->setContentsMargins(0, 0, 0, 0);
  btnSave = Button(Bar, "btnSave", "&Save");
  BtnOK = Button(Bar, "BtnOK", "&OK");
  BtnOK->setDefault(true);
  BtnCancel = Button(Bar, "BtnCancel", "&Cancel");
  btnHelp = Button(Bar, "btnHelp", "&Help");
  btnTokens = Button(Bar, "btnTokens", "Help - Templates && &Tokens");
  Box->addWidget(btnSave);
  Box->addWidget(BtnOK);
  Box->addWidget(BtnCancel);
  Box->addStretch(1);
  Box->addWidget(btnHelp);
  Box->addWidget(btnTokens);
  return Bar;
}

// The pages of the configuration window and their layout. Labels sit in form
// layouts, whose style decides their alignment; each label is the buddy of its
// control and carries a mnemonic unique on its page; the tab order follows
// the controls from top to bottom.
#include "config/ConfigBindings.h"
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

QPushButton *Button(QWidget *Parent, const char *Name, const QString &Caption) {
  auto *Btn = Make<QPushButton>(Parent, Name);
  Btn->setText(Caption);
  // With auto-default off, a focused button does not take over Enter, so Enter reaches only BtnOK,
  // the dialog's one default button.
  Btn->setAutoDefault(false);
  return Btn;
}

} // namespace

void TBRVConfig::CreatePages() {
  BRVConfigPage = Make<QTabWidget>(this, "BRVConfigPage");
  // Each entry holds pointers to members for the sheet field and its creator, so one loop builds,
  // names, tags and adds every page. The tab order follows the table.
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
    // The creator fills the page's control members. The sheet member is set only after the creator
    // returns.
    QWidget *Sheet = (this->*Page.Create)();
    Sheet->setObjectName(Page.Name);
    // The page's help context id is stored on the sheet as a Qt dynamic property named by
    // HelpContextProperty.
    Sheet->setProperty(HelpContextProperty, Page.Help);
    this->*Page.Sheet = Sheet;
    // The sheets are made without a parent; addTab reparents each one into the tab widget.
    BRVConfigPage->addTab(Sheet, Page.Caption);
    // The bottom bar's mnemonics are taken on every page.
    AssignMnemonics(Sheet, "sochth");
  }

  // The tab widget takes all spare height (stretch 1), and the bottom bar sits beneath it. The bar
  // is built after the pages, outside every sheet, so AssignMnemonics never touches its buttons.
  auto *Main = new QVBoxLayout(this);
  Main->addWidget(BRVConfigPage, 1);
  Main->addWidget(CreateButtonBar());
}

QWidget *TBRVConfig::CreateGeneralPage() {
  auto *Page = new QWidget;
  auto *Form = new QFormLayout(Page);
  // The order of the calls sets the row order: bound General rows, the card list, router rows, the
  // note, then external rows.
  AddBoundRows(*this, Page, Form, TBindSlot::General);
  MonitorCards = Make<QListWidget>(Page, "MonitorCards");
  // Sorting keeps the cards in text order whatever order they are added in.
  MonitorCards->setSortingEnabled(true);
  AddRow(Form, "Cards To Monitor:", MonitorCards);
  AddBoundRows(*this, Page, Form, TBindSlot::GeneralRouter);
  // The note stands right under the router list.
  lblRouterNote = Make<QLabel>(Page, "lblRouterNote");
  lblRouterNote->setText(
      "Note:  if using an external router or external address detection, then monitoring a "
      "network card is optional.  There is no need to select a card to monitor if the address "
      "being checked is external.");
  lblRouterNote->setWordWrap(true);
  // The note has no buddy, so AssignMnemonics gives it no letter.
  AddFieldRow(Form, lblRouterNote);
  AddBoundRows(*this, Page, Form, TBindSlot::GeneralExternal);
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
  AddBoundRows(*this, Page, Left, TBindSlot::MailLeft);
  AddBoundRows(*this, Page, Right, TBindSlot::MailRight);
  AddBoundRows(*this, Page, Below, TBindSlot::MailBelow);
  SendMail->setChecked(true);
  // The height is three text lines plus 12 pixels; with a line spacing of 16 this gives 16 * 3 +
  // 12 = 60.
  MailToAddr->setFixedHeight(MailToAddr->fontMetrics().lineSpacing() * 3 + 12);
  // Left and Below are stacked, so they share a label width. Right sits beside Left and is aligned
  // on its own.
  AlignLabelColumns({Left, Below});
  AlignLabelColumns({Right});
  return Page;
}

QWidget *TBRVConfig::CreateFTPPage() {
  auto *Page = new QWidget;
  AddBoundRows(*this, Page, new QFormLayout(Page), TBindSlot::FTP);
  return Page;
}

QWidget *TBRVConfig::CreateFrontPagePage() {
  auto *Page = new QWidget;
  AddBoundRows(*this, Page, new QFormLayout(Page), TBindSlot::FrontPage);
  return Page;
}

QWidget *TBRVConfig::CreateHTTPPage() {
  auto *Page = new QWidget;
  auto *Form = new QFormLayout(Page);
  AddBoundRows(*this, Page, Form, TBindSlot::HTTP);
  // The DynDNS button is not part of the binding table, so it is made here, below the bound HTTP
  // rows.
  btnDynDNS = Button(Page, "btnDynDNS", "DynDNS Wizard");
  AddFieldRow(Form, Row(Page, {btnDynDNS}));
  return Page;
}

QWidget *TBRVConfig::CreateCommandPage() {
  auto *Page = new QWidget;
  AddBoundRows(*this, Page, new QFormLayout(Page), TBindSlot::Command);
  return Page;
}

QWidget *TBRVConfig::CreateRouterPage() {
  auto *Page = new QWidget;
  auto *Main = new QVBoxLayout(Page);
  auto *Form = new QFormLayout;
  Main->addLayout(Form);

  AddBoundRows(*this, Page, Form, TBindSlot::RouterTop);
  btnRouterDefaults = Button(Page, "btnRouterDefaults", "Reset To Defaults");
  btnDiscover = Button(Page, "btnDiscover", "Discover");
  AddFieldRow(Form, Row(Page, {btnRouterDefaults, btnDiscover}));
  AddBoundRows(*this, Page, Form, TBindSlot::RouterLogin);
  // The label that AddBoundRows made for cbRediscoverUPnP is fetched through the form;
  // qobject_cast yields null if that item is not a QLabel.
  lblRediscoverUPnP = qobject_cast<QLabel *>(Form->labelForField(cbRediscoverUPnP));

  // The two login panels take the same place; one of them shows.
  panStandartAuth = Make<QWidget>(Page, "panStandartAuth");
  auto *Standard = new QFormLayout(panStandartAuth);
  // Zero margins keep the panel's rows flush with the page's other forms.
  Standard->setContentsMargins(0, 0, 0, 0);
  AddBoundRows(*this, panStandartAuth, Standard, TBindSlot::RouterStandard);
  Main->addWidget(panStandartAuth);

  panFormAuth = Make<QWidget>(Page, "panFormAuth");
  auto *FormLogin = new QFormLayout(panFormAuth);
  FormLogin->setContentsMargins(0, 0, 0, 0);
  AddBoundRows(*this, panFormAuth, FormLogin, TBindSlot::RouterForm);
  panFormAuth->hide();
  Main->addWidget(panFormAuth);

  auto *Lower = new QFormLayout;
  Main->addLayout(Lower);
  AddBoundRows(*this, Page, Lower, TBindSlot::RouterLocation);
  lblLocation = qobject_cast<QLabel *>(Lower->labelForField(txtWANIPConnection));
  // The label made for txtWANIPConnection gets a name so it can be found by it.
  lblLocation->setObjectName("lblLocation");
  btnRouterTest = Button(Page, "btnRouterTest", "Test");
  btnTestFile = Button(Page, "btnTestFile", "Test File");
  // The button starts hidden; RunConfigWindow shows it when AllowTestFromFile is nonzero.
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
  // The result widgets start hidden; Clear is hidden with them.
  for (QWidget *W : {static_cast<QWidget *>(lblRouterTest), static_cast<QWidget *>(txtRouterTest),
                     static_cast<QWidget *>(memoRouterTest), static_cast<QWidget *>(btnClearTest)})
    W->hide();
  // The four forms are stacked vertically, so they share one label width. sizeHint also counts
  // labels in the hidden panel, so switching panels does not shift the fields.
  AlignLabelColumns({Form, Standard, FormLogin, Lower});
  return Page;
}

QWidget *TBRVConfig::CreateExternalPage() {
  auto *Page = new QWidget;
  auto *Main = new QVBoxLayout(Page);
  auto *Form = new QFormLayout;
  Main->addLayout(Form);
  AddBoundRows(*this, Page, Form, TBindSlot::External);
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
  // The fields stay where they are when the test's result appears.
  AlignLabelColumns({Form});
  return Page;
}

QWidget *TBRVConfig::CreateControlPage() {
  auto *Page = new QWidget;
  auto *Main = new QVBoxLayout(Page);
  auto *Form = new QFormLayout;
  Main->addLayout(Form);
  txtServiceStat = Make<QLineEdit>(Page, "txtServiceStat");
  txtServiceStat->setReadOnly(true);
  // NoFocus makes Tab skip the status box, which is why the row's buddy is the Refresh button.
  txtServiceStat->setFocusPolicy(Qt::NoFocus);
  txtServiceStat->setText("Unknown - hit <Refresh>");
  btnRefreshStat = Button(Page, "btnRefreshStat", "Refresh Status");
  AddRow(Form, "Service Status:", Row(Page, {txtServiceStat, btnRefreshStat}, false),
         btnRefreshStat);

  // Each command button with what it does beside it.
  auto *Commands = new QFormLayout;
  Main->addLayout(Commands);
  // Each button goes in the label column and its wrapped description in the field column. The
  // label is returned so the caller can name it.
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
  // Only Start's description is kept in a member and named.
  lblCommandStart = Command(btnStart, "btnStart", "Start", "Start the background service.");
  lblCommandStart->setObjectName("lblCommandStart");
  Main->addStretch(1);
  // The status row and the command rows share one label width, so the status box starts where the
  // descriptions do.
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
  // With a buddy set, this label gets a mnemonic when CreatePages runs AssignMnemonics.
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
  // A label without a buddy, so it gets no mnemonic.
  Main->addWidget(new QLabel("You are running \"Brisvane\"", Page));
  // The version label is left empty here.
  lblBRVVersion = Make<QLabel>(Page, "lblBRVVersion");
  Main->addWidget(lblBRVVersion);
  Main->addStretch(1);
  return Page;
}

QWidget *TBRVConfig::CreateButtonBar() {
  auto *Bar = new QWidget(this);
  auto *Box = new QHBoxLayout(Bar);
  Box->setContentsMargins(0, 0, 0, 0);
  // These captions carry their own letters (s, o, c, h, t); each of them is in the letter set
  // CreatePages passes as already taken.
  btnSave = Button(Bar, "btnSave", "&Save");
  BtnOK = Button(Bar, "BtnOK", "&OK");
  // As the only default button, OK answers Enter anywhere in the window.
  BtnOK->setDefault(true);
  BtnCancel = Button(Bar, "BtnCancel", "&Cancel");
  btnHelp = Button(Bar, "btnHelp", "&Help");
  // "&&" shows one ampersand, and "&T" makes t the mnemonic.
  btnTokens = Button(Bar, "btnTokens", "Help - Templates && &Tokens");
  Box->addWidget(btnSave);
  Box->addWidget(BtnOK);
  Box->addWidget(BtnCancel);
  Box->addStretch(1);
  Box->addWidget(btnHelp);
  Box->addWidget(btnTokens);
  return Bar;
}

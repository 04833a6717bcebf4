// Saving: the controls back into the settings, the list of watched sources
// from the ticked cards and the router and external choices, the token check
// of every watched source against every enabled action, the registry write
// and the warnings when the program would have nothing to do.
#include "config/ConfigForm.h"

#include "notify/CommaText.h"
#include "notify/Records.h"
#include "notify/Tokens.h"
#include "platform/AsciiText.h"
#include "platform/MessageBox.h"
#include "service/BRVUtil.h"
#include "service/Program.h"
#include "settings/RegUnit.h"
#include "sources/IPUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>

#include <charconv>

namespace {

std::string S(const QString &Text) {
  return Text.toStdString();
}

// The text of an edit as a decimal integer (an optional sign, digits, nothing
// else), or Fallback.
int32_t IntegerOr(const QLineEdit *Edit, int32_t Fallback) {
  const std::string Text = S(Edit->text());
  const char *First = Text.data();
  const char *Last = First + Text.size();
  if (First != Last && *First == '+')
    ++First;
  int32_t Value = 0;
  const auto [End, Error] = std::from_chars(First, Last, Value);
  if (First == Last || Error != std::errc() || End != Last)
    return Fallback;
  return Value;
}

// The lines of a memo as its line list holds them: a line break at the very
// end starts no further line.
std::vector<std::string> MemoLines(const QPlainTextEdit *Memo) {
  QString Text = Memo->toPlainText();
  std::vector<std::string> Lines;
  if (Text.isEmpty())
    return Lines;
  if (Text.endsWith('\n'))
    Text.chop(1);
  for (const QString &Line : Text.split('\n'))
    Lines.push_back(S(Line));
  return Lines;
}

// A memo's text as the setting holds it: lines joined by CR LF.
std::string MemoText(const QPlainTextEdit *Memo) {
  QString Text = Memo->toPlainText();
  Text.replace('\n', "\r\n");
  return S(Text);
}

// The address index written before the first ". " of a card's item.
int32_t CardIndexOf(const QString &ItemText) {
  const int Dot = ItemText.indexOf(". ");
  return (Dot >= 0 ? ItemText.left(Dot) : ItemText).toInt();
}

} // namespace

bool TBRVConfig::ValidateAndSave() {
  bool Result = true;
  bool Monitoring = false;
  std::string Problems;

  // 1. Controls to settings.
  DoMail = SendMail->isChecked();
  DoHTMLMail = SendHTMLMail->isChecked();
  Mail_Server = S(MailServerName->text());
  Mail_PortNum = IntegerOr(MailPortNum, 25);
  Mail_FromName = S(MailFromName->text());
  Mail_FromAddr = S(MailFromAddr->text());
  Mail_ToAddr = WriteCommaText(MemoLines(MailToAddr));
  Mail_SubjField = S(MailSubject->text());
  MailBodyText = MemoText(MailBody);
  Mail_Authenticate = MailAuthenticate->isChecked();
  Mail_UserID = S(MailUserID->text());
  Mail_Password = S(MailPassword->text());
  POP3_Authenticate = cbPOP3->isChecked();
  POP3_Server = S(txtPOP3Server->text());
  POP3_PortNum = IntegerOr(txtPOP3Port, 110);
  POP3_UserID = S(txtPOP3UserID->text());
  POP3_Password = S(txtPOP3Password->text());
  DoFTP = SendFTP->isChecked();
  DoPassiveFTP = cbPassive->isChecked();
  FTP_Server = S(FTPServerName->text());
  FTP_PortNum = IntegerOr(FTPPortNum, 21);
  FTP_UserName = S(FTPUserID->text());
  FTP_Pwd = S(FTPPassword->text());
  FTP_DestDirName = S(FTPSubdirectory->text());
  FTP_DestFileName = S(FTPFileName->text());
  FTP_HTMLTemplate = MemoText(FTPHTML);
  DoFP = SendFP->isChecked();
  FP_WebFileName = S(FPWebFile->text());
  FP_User = S(FPUserID->text());
  FP_Pwd = S(txtFPPwd->text());
  FP_HTMLTemplate = MemoText(FPHTML);
  DoHTTP = cbSendHTTP->isChecked();
  HttpMethod = S(ddHttpMethod->currentText());
  HttpURL = S(txtHttpURL->text());
  HttpParameters = S(txtHttpParameters->text());
  DoCommand = cbCommand->isChecked();
  CommandString = S(txtCommandString->text());
  CommandTime = IntegerOr(txtCommandTime, 300);
  ChkIPDelay = IntegerOr(ChkDelay, 3600);
  DoForceUpdate = cbForceUpdate->isChecked();
  ::LogToEvent = ClampLogLevel(LogToEvent->currentIndex());
  ::LogToFile = ClampLogLevel(LogToFile->currentIndex());
  ::LogFileName = S(LogFileName->text());
  const int32_t RouterUID = RouterUIDOf(S(cbRouterType->currentText()));
  RouterType = RouterUID;
  ::RouterURL = S(RouterURL->text());
  ::RouterAccount = S(RouterAccount->text());
  ::RouterPassword = S(RouterPassword->text());
  WANIPConnection = S(txtWANIPConnection->text());
  RediscoverUPnP = cbRediscoverUPnP->isChecked();
  UseFormAuth = cbFormAuth->isChecked();
  RouterHttpMethod = S(ddRHttpMethod->currentText());
  RouterFormURL = S(txtRFormURL->text());
  RouterFormParam = S(txtRFormParam->text());
  DoExternal = cbExternalAddress->isChecked();
  ExternalURL = S(txtExternalURL->text());
  ExternalAccount = S(txtExternalAccount->text());
  ExternalPassword = S(txtExternalPassword->text());
  ExternalPreceding = S(txtESPreceding->text());
  ExternalFollowing = S(txtESFollowing->text());

  // 2. - 4. The watched sources, each checked against the enabled actions.
  TSavedIPs Watched;
  for (int I = 0; I < MonitorCards->count(); ++I) {
    const QListWidgetItem *Item = MonitorCards->item(I);
    TSavedIP Entry;
    Entry.Index = CardIndexOf(Item->text());
    if (Item->checkState() == Qt::Checked) {
      Entry.Address = 1;
      Monitoring = true;
      if (!CheckTokensForAddress(Entry.Index, Problems))
        Result = false;
    }
    Watched.push_back(Entry);
  }
  for (const auto &[On, Index] :
       {std::pair{RouterUID != 0, RouterIndex}, std::pair{DoExternal.load(), ExternalIndex}}) {
    if (!On)
      continue;
    Monitoring = true;
    TSavedIP Entry;
    Entry.Index = Index;
    Entry.Address = 1;
    Watched.push_back(Entry);
    if (!CheckTokensForAddress(Index, Problems))
      Result = false;
  }
  SetMonitorIPs(std::move(Watched));

  // 5. The write, or the problems.
  if (Result)
    SaveSettings();
  else
    MessageBox("The following token problems exist:\r\n\r\n" + Problems, "BRVServ", MB_OK);

  // 6. Nothing to do is worth a question.
  const char *Warning = nullptr;
  if (!Monitoring)
    Warning = "Note:  no addresses are set to be monitored, meaning the program has nothing to "
              "do.  Are you sure you want to proceed?";
  else if (!DoMail && !DoFTP && !DoFP && !DoHTTP && !DoCommand)
    Warning = "Note:  mail, FTP, FrontPage, and HTTP are all turned off, meaning the program "
              "has nothing to do.  Are you sure you want to proceed?";
  if (Warning != nullptr && MessageBox(Warning, "Warning", MB_YESNO | MB_ICONWARNING) != IDYES)
    Result = false;
  return Result;
}

bool TBRVConfig::CheckTokensForAddress(int32_t Index, std::string &Problems) {
  bool Result = true;
  const struct {
    bool On;
    std::string Text;
    const char *What;
  } Actions[] = {
      {DoMail, MailBodyText, "mail template"},          {DoFTP, FTP_HTMLTemplate, "FTP template"},
      {DoFP, FP_HTMLTemplate, "FrontPage template"},    {DoHTTP, HttpParameters, "HTTP parameters"},
      {DoCommand, CommandString, "Command parameters"},
  };
  for (const auto &Action : Actions)
    if (Action.On && !CheckToken(Index, Action.Text, Problems, Action.What))
      Result = false;
  return Result;
}

bool TBRVConfig::CheckToken(int32_t Index, const std::string &Text, std::string &Problems,
                            const std::string &What) {
  const std::string Token = TokenName(Index);
  if (UpperCase(Text).find(UpperCase(Token)) != std::string::npos)
    return true;
  if (!Problems.empty())
    Problems += "\r\n";
  Problems += "  " + Token + " missing in " + What;
  return false;
}

void TBRVConfig::btnSaveClick() {
  ValidateAndSave();
}

void TBRVConfig::BtnOKClick() {
  if (!ValidateAndSave())
    return;
  if (StartServiceOnExit)
    SendServiceCommand(CommandStart, "Start", true);
  accept();
}

void TBRVConfig::BtnCancelClick() {
  reject();
}

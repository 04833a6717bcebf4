// Saving: the controls back into the settings, the list of watched sources
// from the ticked cards and the router and external choices, the token check
// of every watched source against every enabled action, the registry write
// and the warnings when the program would have nothing to do.
#include "config/ConfigBindings.h"
#include "config/ConfigForm.h"

#include "notify/Records.h"
#include "notify/Tokens.h"
#include "platform/AsciiText.h"
#include "platform/MessageBox.h"
#include "service/BRVUtil.h"
#include "service/Program.h"
#include "settings/RegUnit.h"
#include "sources/IPUnit.h"

#include <QListWidget>

namespace {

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

  // A number that does not fit its setting stops the save before anything
  // changes.
  if (!CheckBoundNumbers(*this))
    return false;

  // 1. Controls to settings.
  StoreBindings(*this, [](const TBinding &) { return true; });
  const int32_t RouterUID = RouterType;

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
  if (Result) {
    SaveSettingsAndMonitorIPs();
  } else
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

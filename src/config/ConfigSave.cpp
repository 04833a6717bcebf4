// Saving: the controls that the user changed over the settings as the
// registry file holds them now, the list of watched sources likewise from the
// cards and the router and external choices, the token check of every
// watched source against every enabled action, the write of what the user
// changed, and the warnings when the program would have nothing to do.
//
// Only what the user changed in the window is written: every other value
// stays as it is in the file at the moment of the save, also when it was
// edited by hand (or by another window) while this one was open. The token
// check therefore examines what will be in effect after the save: the file's
// current settings and watch flags with the user's changes over them.
//
// A file without settings (removed or emptied while the window was open, or
// made anew since with the empty settings key by a start or a check) has
// nothing to merge with: every setting and every card's tick is written as
// the window shows them, as into a new file. A re-read that fails
// leaves the settings as the window had them.
#include "config/ConfigBindings.h"
#include "config/ConfigForm.h"

#include "notify/Records.h"
#include "notify/Tokens.h"
#include "platform/AsciiText.h"
#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "service/BRVUtil.h"
#include "service/Program.h"
#include "settings/RegUnit.h"
#include "sources/IPUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>

#include <algorithm>
#include <optional>

namespace {

// The address index written before the first ". " of a card's item.
int32_t CardIndexOf(const QString &ItemText) {
  const int Dot = ItemText.indexOf(". ");
  return (Dot >= 0 ? ItemText.left(Dot) : ItemText).toInt();
}

// The watch flags as the file holds them, with changes put over them: the
// list that will be in effect after the save, and the changes to write.
struct TWatchFlags {
  TSavedIPs List;
  std::vector<TWatchFlagChange> Changes;

  // The value of Index becomes Flag, or goes when there is none.
  void Set(int32_t Index, std::optional<uint32_t> Flag) {
    Changes.push_back({Index, Flag});
    auto It = std::find_if(List.begin(), List.end(),
                           [&](const TSavedIP &Entry) { return Entry.Index == Index; });
    if (!Flag) {
      if (It != List.end())
        List.erase(It);
    } else if (It != List.end()) {
      It->Address = *Flag;
    } else {
      TSavedIP Entry;
      Entry.Index = Index;
      Entry.Address = *Flag;
      List.push_back(Entry);
    }
  }
};

bool Changed(const QListWidgetItem *Item) {
  const QVariant Loaded = Item->data(TBRVConfig::LoadedTickRole);
  return !Loaded.isValid() || Loaded.toBool() != (Item->checkState() == Qt::Checked);
}

// A flag as an item keeps it: none when the card had no value.
QVariant AsData(std::optional<uint32_t> Flag) {
  return Flag ? QVariant(*Flag) : QVariant();
}

// Whether the registry file holds settings now: the settings key with at
// least one value of its own.
bool FileHoldsSettings() {
  TRegistry Reg(KEY_READ);
  Reg.SetRootKey(HKEY_LOCAL_MACHINE);
  if (!Reg.OpenKeyReadOnly(SettingsKey))
    return false;
  std::vector<std::string> Names;
  Reg.GetValueNames(Names);
  return !Names.empty();
}

void LogReplaced(const std::string &Name) {
  LogIt("The value \"" + Name +
            "\" was changed in the registry file while the configuration window was open; the "
            "window's value was saved in its place.",
        EVENTLOG_WARNING_TYPE);
}

} // namespace

bool TBRVConfig::ValidateAndSave() {
  bool Result = true;
  bool Monitoring = false;
  std::string Problems;

  // What the user changed. A number that does not fit its setting stops the
  // save before anything changes.
  const std::vector<const TBinding *> ChangedRows = ChangedBindings(*this);
  if (!CheckBoundNumbers(*this, ChangedRows))
    return false;

  // 1. The settings and the watch flags as the file holds them now, and the
  // changed controls over the settings. When the file cannot be read, the
  // settings stay as they were (the Log page goes on with the window's log
  // file) and the reason is raised. Without settings in the file, every
  // setting is the window's.
  const std::vector<QVariant> Before = BoundSettingValues();
  try {
    LoadSettings();
  } catch (...) {
    SetBoundSettingValues(Before);
    throw;
  }
  LoadMonitorIPs();
  const bool Whole = !ShowDefaults && !FileHoldsSettings();
  std::vector<const TBinding *> SavedRows = ChangedRows;
  if (Whole) {
    StoreLoadedBindings(*this);
    SavedRows.clear();
    for (const TBinding &B : ConfigBindings())
      SavedRows.push_back(&B);
  }
  std::vector<std::string> Replaced = StoreChangedBindings(*this, ChangedRows);
  auto RowChanged = [&](const QWidget *Control) {
    return std::any_of(ChangedRows.begin(), ChangedRows.end(),
                       [&](const TBinding *B) { return BoundControl(*this, *B) == Control; });
  };

  // 2. - 4. The changed ticks over the watch flags, then the router and the
  // external page when their choice changed; then every source watched after
  // the save is checked against the enabled actions.
  TWatchFlags Flags{*MonitorIPs(), {}};
  std::vector<QListWidgetItem *> ChangedCards;
  for (int I = 0; I < MonitorCards->count(); ++I) {
    QListWidgetItem *Item = MonitorCards->item(I);
    if (!Whole && !Changed(Item))
      continue;
    const int32_t Index = CardIndexOf(Item->text());
    const uint32_t Flag = Item->checkState() == Qt::Checked ? 1 : 0;
    const std::optional<uint32_t> InFile = WatchFlagOf(Flags.List, Index);
    if (!Whole && AsData(InFile) != Item->data(LoadedFlagRole) && InFile != Flag)
      Replaced.push_back("MonitorIPs\\" + std::to_string(Index));
    Flags.Set(Index, Flag);
    ChangedCards.push_back(Item);
  }
  if (Whole || RowChanged(cbRouterType))
    Flags.Set(RouterIndex, RouterType != 0 ? std::optional<uint32_t>(1) : std::nullopt);
  if (Whole || RowChanged(cbExternalAddress))
    Flags.Set(ExternalIndex, DoExternal ? std::optional<uint32_t>(1) : std::nullopt);
  SetMonitorIPs(Flags.List);
  for (int I = 0; I < MonitorCards->count(); ++I) {
    const int32_t Index = CardIndexOf(MonitorCards->item(I)->text());
    if (!MonitorIt(Index))
      continue;
    Monitoring = true;
    if (!CheckTokensForAddress(Index, Problems))
      Result = false;
  }
  for (const int32_t Index : {RouterIndex, ExternalIndex}) {
    if (!MonitorIt(Index))
      continue;
    Monitoring = true;
    if (!CheckTokensForAddress(Index, Problems))
      Result = false;
  }

  // 5. The write of what the user changed, or the problems. From then on the
  // window tells changes from what it saved.
  if (Result) {
    std::vector<std::string> Names;
    for (const TBinding *B : SavedRows)
      Names.push_back(BoundSettingName(*B));
    SaveSettingsAndMonitorIPs(Names, Flags.Changes);
    if (!ShowDefaults)
      std::for_each(Replaced.begin(), Replaced.end(), LogReplaced);
    RememberBindings(*this, SavedRows);
    for (QListWidgetItem *Item : ChangedCards) {
      Item->setData(LoadedTickRole, Item->checkState() == Qt::Checked);
      Item->setData(LoadedFlagRole, Item->checkState() == Qt::Checked ? 1u : 0u);
    }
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

#include "config/ConfigForm.h"

#include "config/ConfigBindings.h"
#include "config/ConfigHelpLink.h"
#include "config/ConfigLayout.h"
#include "notify/Records.h"
#include "platform/MessageBox.h"
#include "platform/Platform.h"
#include "settings/RegUnit.h"
#include "settings/Routers.h"
#include "settings/Util.h"
#include "sources/IPUnit.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QWhatsThis>

#include <exception>

TBRVConfig *BRVConfig = nullptr;

TBRVConfig::TBRVConfig(QWidget *Parent) : QDialog(Parent) {
  setObjectName("BRVConfig");
  // A fixed dialog border: system menu, close and context-help buttons.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::WindowContextHelpButtonHint);
  CreatePages();
  ConnectHandlers();
  // Room for every tab, the optional ones shown.
  const QMargins Margins = layout()->contentsMargins();
  const int TabsWidth =
      BRVConfigPage->tabBar()->sizeHint().width() + Margins.left() + Margins.right() + 8;
  BRVConfig = this;
  FormCreate();
  // Room for every page, the test results of Router and External included.
  adjustSize();
  setFixedSize(size().expandedTo(QSize(std::max(680, TabsWidth), 600)));
  QApplication::instance()->installEventFilter(this);
}

TBRVConfig::~TBRVConfig() {
  QApplication::instance()->removeEventFilter(this);
  FormDestroy();
  if (BRVConfig == this)
    BRVConfig = nullptr;
}

void TBRVConfig::ConnectHandlers() {
  // An error that escapes a handler is shown in an error box; the window
  // stays as it is.
  auto Handler = [this](void (TBRVConfig::*Method)()) {
    return [this, Method] {
      try {
        (this->*Method)();
      } catch (const std::exception &Error) {
        MessageBox(Error.what(), "BRVServ", MB_OK | MB_ICONERROR);
      }
    };
  };
  connect(BRVConfigPage, &QTabWidget::currentChanged, this,
          Handler(&TBRVConfig::BRVConfigPageChange));
  connect(btnHelp, &QPushButton::clicked, this, Handler(&TBRVConfig::btnHelpClick));
  connect(btnTokens, &QPushButton::clicked, this, Handler(&TBRVConfig::btnTokensClick));
  connect(btnSave, &QPushButton::clicked, this, Handler(&TBRVConfig::btnSaveClick));
  connect(BtnOK, &QPushButton::clicked, this, Handler(&TBRVConfig::BtnOKClick));
  connect(BtnCancel, &QPushButton::clicked, this, Handler(&TBRVConfig::BtnCancelClick));
  connect(MailAuthenticate, &QCheckBox::clicked, this, Handler(&TBRVConfig::MailAuthenticateClick));
  connect(cbPOP3, &QCheckBox::clicked, this, Handler(&TBRVConfig::cbPOP3Click));
  connect(cbExternalAddress, &QCheckBox::clicked, this,
          Handler(&TBRVConfig::cbExternalAddressClick));
  connect(cbRouterType, &QComboBox::activated, this, Handler(&TBRVConfig::cbRouterTypeChange));
  connect(cbFormAuth, &QCheckBox::toggled, this, Handler(&TBRVConfig::cbFormAuthClick));
  connect(btnRouterDefaults, &QPushButton::clicked, this,
          Handler(&TBRVConfig::btnRouterDefaultsClick));
  connect(btnRouterTest, &QPushButton::clicked, this, Handler(&TBRVConfig::btnRouterTestClick));
  connect(btnTestFile, &QPushButton::clicked, this, Handler(&TBRVConfig::btnTestFileClick));
  connect(btnClearTest, &QPushButton::clicked, this, Handler(&TBRVConfig::btnClearTestClick));
  connect(btnDiscover, &QPushButton::clicked, this, Handler(&TBRVConfig::btnDiscoverClick));
  connect(btnExternalTest, &QPushButton::clicked, this, Handler(&TBRVConfig::btnExternalTestClick));
  connect(btnDynDNS, &QPushButton::clicked, this, Handler(&TBRVConfig::btnDynDNSClick));
  connect(btnRefreshStat, &QPushButton::clicked, this, Handler(&TBRVConfig::btnRefreshStatClick));
  connect(btnRecheck, &QPushButton::clicked, this, Handler(&TBRVConfig::btnRecheckClick));
  connect(btnReset, &QPushButton::clicked, this, Handler(&TBRVConfig::btnResetClick));
  connect(btnStop, &QPushButton::clicked, this, Handler(&TBRVConfig::btnStopClick));
  connect(btnStart, &QPushButton::clicked, this, Handler(&TBRVConfig::btnStartClick));
  connect(btnRefreshLog, &QPushButton::clicked, this, Handler(&TBRVConfig::btnRefreshLogClick));
  connect(btnResetLog, &QPushButton::clicked, this, Handler(&TBRVConfig::btnResetLogClick));
}

void TBRVConfig::FormCreate() {
  // 1. Help through the help file beside the executable.
  CreateHookHelp(*this);

  // 2. Caption and version.
  const QString Version = Q(GetFileVersion());
  setWindowTitle("BRVServ " + Version);
  lblBRVVersion->setText("Version " + Version);

  // 3. - 5. Every setting into its control, the router list filled and its
  // choice selected; the form-login panel takes the place of the account
  // panel while "Use Form Authentication:" is ticked.
  LoadBindings(*this);
  cbFormAuthClick();

  // 6. The cards.
  FillMonitorCards();

  // 7. Windows 9x has no event log and no service to start.
  if (!IsWinNT()) {
    LogToEvent->setCurrentIndex(LogLevelNone);
    LogToEvent->setEnabled(false);
    btnStart->hide();
    lblCommandStart->hide();
  }

  // 8. The first page.
  {
    const QSignalBlocker Quiet(BRVConfigPage);
    BRVConfigPage->setCurrentWidget(TSGeneral);
  }
  BRVConfigPageChange();

  // 9. Demonstration values over the defaults.
  if (ShowDefaults) {
    LogFileName->setText("C:\\Program Files\\Brisvane\\BRVServ.log");
    SelectRouterType(1);
    for (QCheckBox *Box : {cbExternalAddress, SendFTP, SendFP, cbSendHTTP, cbCommand})
      Box->setChecked(true);
    txtServiceStat->setText("The service is running.");
    txtLogFileContents->clear();
    const std::string Line = FormatLogLine(1, LocalNow(), "\"Brisvane\" started.");
    txtLogFileContents->appendPlainText(Q(Line).trimmed());
    for (int I = 0; I < MonitorCards->count(); ++I)
      MonitorCards->item(I)->setCheckState(Qt::Checked);
  }

  // 10. What follows from the boxes.
  MailAuthenticateClick();
  cbRouterTypeChange();
  cbPOP3Click();
  cbExternalAddressClick();
}

void TBRVConfig::FormDestroy() {
  DestroyHookHelp();
}

void TBRVConfig::FillMonitorCards() {
  LoadMonitorIPs();
  GetCurrentIPs(true);
  MonitorCards->clear();
  const TSavedIPsSnapshot Current = CurrentIPs();
  const TSavedIPsSnapshot Flags = MonitorIPs();
  for (const TSavedIP &Entry : *Current) {
    if (Entry.Index == RouterIndex || Entry.Index == ExternalIndex)
      continue;
    const QString Text = QString::number(Entry.Index) + ". " + Q(Entry.Description) +
                         " (currently " + Q(IPToStr(Entry.Address)) + ")";
    // The list sorts itself; the tick goes to the item where it landed.
    auto *Item = new QListWidgetItem(Text);
    Item->setFlags(Item->flags() | Qt::ItemIsUserCheckable);
    Item->setCheckState(MonitorIt(Entry.Index) ? Qt::Checked : Qt::Unchecked);
    Item->setData(LoadedTickRole, Item->checkState() == Qt::Checked);
    if (const std::optional<uint32_t> Flag = WatchFlagOf(*Flags, Entry.Index))
      Item->setData(LoadedFlagRole, *Flag);
    MonitorCards->addItem(Item);
  }
}

void TBRVConfig::SelectRouterType(int32_t UID) {
  // A UID that no definition carries selects the definition None (UID 0), as
  // the settings' load does with such a value.
  const TRouterDef *Def = RouterDefs.FindByUID(UID);
  if (Def == nullptr)
    Def = RouterDefs.FindByUID(0);
  const int Item =
      Def != nullptr ? cbRouterType->findText(Q(Def->Description), Qt::MatchExactly) : -1;
  cbRouterType->setCurrentIndex(Item >= 0 ? Item : 0);
}

void TBRVConfig::BRVConfigPageChange() {
  QWidget *Page = BRVConfigPage->currentWidget();
  if (!ShowDefaults) {
    if (Page == TSControl)
      btnRefreshStatClick();
    else if (Page == TSLog)
      btnRefreshLogClick();
  }
  btnTokens->setVisible(Page == TSSMTP || Page == TSFTP || Page == TSFrontPage || Page == TSHTTP ||
                        Page == TSCommand);
}

void TBRVConfig::MailAuthenticateClick() {
  const bool On = MailAuthenticate->isChecked();
  MailUserID->setEnabled(On);
  MailPassword->setEnabled(On);
}

void TBRVConfig::cbPOP3Click() {
  const bool On = cbPOP3->isChecked();
  for (QLineEdit *Edit : {txtPOP3Server, txtPOP3Port, txtPOP3UserID, txtPOP3Password})
    Edit->setEnabled(On);
}

void TBRVConfig::cbExternalAddressClick() {
  BRVConfigPage->setTabVisible(BRVConfigPage->indexOf(TSExternal), cbExternalAddress->isChecked());
}

// --- Help -------------------------------------------------------------------

int32_t TBRVConfig::ActivePageHelpContext() const {
  return HelpContextOf(BRVConfigPage->currentWidget());
}

int32_t TBRVConfig::HelpContextOf(const QWidget *Widget) const {
  for (const QWidget *W = Widget; W != nullptr && W != this; W = W->parentWidget()) {
    const QVariant Id = W->property(HelpContextProperty);
    if (Id.isValid())
      return Id.toInt();
  }
  return ConfigHelp::Window;
}

void TBRVConfig::btnHelpClick() {
  if (HelpCalls.HelpContext)
    HelpCalls.HelpContext(ActivePageHelpContext());
}

void TBRVConfig::btnTokensClick() {
  if (HelpCalls.HelpContext)
    HelpCalls.HelpContext(ConfigHelp::Tokens);
}

void TBRVConfig::ElementHelp(const QWidget *Widget, const QPoint &ScreenPos) {
  if (!HelpCalls.HelpHook)
    return;
  // The position packed as the help framework sends it: X in the low 16 bits,
  // Y in the high 16 bits.
  const uint32_t Packed = (static_cast<uint32_t>(static_cast<uint16_t>(ScreenPos.y())) << 16) |
                          static_cast<uint16_t>(ScreenPos.x());
  bool CallHelp = false;
  HelpCalls.HelpHook(HELP_SETPOPUP_POS, static_cast<int32_t>(Packed), CallHelp);
  HelpCalls.HelpHook(HELP_CONTEXTPOPUP, HelpContextOf(Widget), CallHelp);
}

bool TBRVConfig::event(QEvent *Event) {
  // The help key with no element in focus: the window's help.
  if (Event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(Event)->key() == Qt::Key_F1) {
    if (HelpCalls.HelpHook) {
      bool CallHelp = false;
      HelpCalls.HelpHook(HELP_CONTEXT, ActivePageHelpContext(), CallHelp);
    }
    return true;
  }
  return QDialog::event(Event);
}

bool TBRVConfig::eventFilter(QObject *Watched, QEvent *Event) {
  auto *Widget = qobject_cast<QWidget *>(Watched);
  if (Widget == nullptr || Widget->window() != this)
    return QDialog::eventFilter(Watched, Event);
  switch (Event->type()) {
  case QEvent::WhatsThis: {
    // A click on an element after the title bar's context-help button.
    ElementHelp(Widget, static_cast<QHelpEvent *>(Event)->globalPos());
    return true;
  }
  case QEvent::MouseButtonRelease:
    // A click on a check box's caption is a click on the box.
    if (auto *Caption = qobject_cast<QLabel *>(Widget)) {
      auto *Box = qobject_cast<QCheckBox *>(Caption->buddy());
      const auto *Mouse = static_cast<QMouseEvent *>(Event);
      if (Box != nullptr && Box->isEnabled() && Mouse->button() == Qt::LeftButton &&
          Caption->rect().contains(Mouse->position().toPoint())) {
        Box->setFocus(Qt::MouseFocusReason);
        Box->click();
        return true;
      }
    }
    break;
  case QEvent::KeyPress:
    if (static_cast<QKeyEvent *>(Event)->key() == Qt::Key_F1 && Widget != this) {
      // The help key on the element that has the focus.
      ElementHelp(Widget, Widget->mapToGlobal(Widget->rect().center()));
      return true;
    }
    break;
  default:
    break;
  }
  return QDialog::eventFilter(Watched, Event);
}

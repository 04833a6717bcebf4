// TBRVConfig: the tabbed configuration window. Every setting has a control of
// its own; the window tests address detection, shows the service's status and
// sends it commands, and shows and resets the log file. It is the main window
// of the configuration process, which runs no monitor thread.
//
// The methods are spread over the files of this folder:
//   ConfigForm.cpp     creation, destruction, the list of cards, the router
//                      list, page changes, the enabling handlers, help
//   ConfigPages.cpp    the pages and their layout
//   ConfigBindings.cpp the controls that hold settings: one table for making,
//                      loading, checking and saving them
//   ConfigSave.cpp     ValidateAndSave with the token check, Save, OK, Cancel
//   ConfigControl.cpp  the Control and Log pages
//   ConfigRouter.cpp   the Router and External pages' handlers
#pragma once

#include "help/HelpHook.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QWidget;

// Help context ids of the window, its pages and the tokens topic.
namespace ConfigHelp {
constexpr int32_t Window = 1001;
constexpr int32_t About = 1000;
constexpr int32_t General = 1002;
constexpr int32_t SMTP = 1003;
constexpr int32_t FTP = 1004;
constexpr int32_t FrontPage = 1005;
constexpr int32_t HTTP = 1006;
constexpr int32_t Router = 1007;
constexpr int32_t External = 1008;
constexpr int32_t Control = 1009;
constexpr int32_t Log = 1010;
constexpr int32_t Command = 1011;
constexpr int32_t Tokens = 1050;
} // namespace ConfigHelp

// The help requests of the window, as the application's help handler takes
// them (HELP_CONTEXT, HELP_CONTEXTPOPUP, HELP_SETPOPUP_POS ...), and the topic
// display of a context id. The window sends its help through these: the
// requests to the application's help handler (HookHelp's while the window
// exists), the topics to HookHelp.
struct TConfigHelpCalls {
  std::function<bool(uint16_t Command, int32_t Data, bool &CallHelp)> HelpHook;
  std::function<int32_t(int32_t ContextId)> HelpContext;
};

class TBRVConfig : public QDialog {
  Q_OBJECT

public:
  explicit TBRVConfig(QWidget *Parent = nullptr);
  ~TBRVConfig() override;

  // --- Window ---------------------------------------------------------------
  void FormCreate();
  void FormDestroy();
  void BRVConfigPageChange();
  void btnHelpClick();
  void btnTokensClick();
  // Where the window's help goes; tests put their own in.
  TConfigHelpCalls HelpCalls;

  // The help context id of the active page.
  int32_t ActivePageHelpContext() const;

  // --- General and the action pages -----------------------------------------
  void FillMonitorCards();
  // What an item of MonitorCards was filled with, or last saved with: its
  // tick, and the card's flag in the subkey MonitorIPs then (none when the
  // card had no value there). An item without them counts as changed.
  static constexpr int LoadedTickRole = Qt::UserRole;
  static constexpr int LoadedFlagRole = Qt::UserRole + 1;
  void SelectRouterType(int32_t UID);
  void MailAuthenticateClick();
  void cbPOP3Click();
  void cbExternalAddressClick();

  // --- Saving ---------------------------------------------------------------
  bool ValidateAndSave();
  bool CheckTokensForAddress(int32_t Index, std::string &Problems);
  bool CheckToken(int32_t Index, const std::string &Text, std::string &Problems,
                  const std::string &What);
  void btnSaveClick();
  void BtnOKClick();
  void BtnCancelClick();

  // --- Router and External pages --------------------------------------------
  void cbRouterTypeChange();
  void cbFormAuthClick();
  void btnRouterDefaultsClick();
  void btnRouterTestClick();
  void btnTestFileClick();
  void TestRouter(const std::string &FileName);
  void btnClearTestClick();
  void btnDiscoverClick();
  void btnExternalTestClick();
  void btnDynDNSClick();

  // --- Control page ---------------------------------------------------------
  void btnRefreshStatClick();
  void btnRecheckClick();
  void btnResetClick();
  void btnStopClick();
  void btnStartClick();

  // --- Log page -------------------------------------------------------------
  void btnRefreshLogClick();
  void btnResetLogClick();

  // --- Components -----------------------------------------------------------
  QTabWidget *BRVConfigPage = nullptr;
  QWidget *TSGeneral = nullptr;
  QWidget *TSSMTP = nullptr;
  QWidget *TSFTP = nullptr;
  QWidget *TSFrontPage = nullptr;
  QWidget *TSHTTP = nullptr;
  QWidget *TSCommand = nullptr;
  QWidget *TSRouter = nullptr;
  QWidget *TSExternal = nullptr;
  QWidget *TSControl = nullptr;
  QWidget *TSLog = nullptr;
  QWidget *TSAbout = nullptr;

  // Bottom bar.
  QPushButton *btnSave = nullptr;
  QPushButton *BtnOK = nullptr;
  QPushButton *BtnCancel = nullptr;
  QPushButton *btnHelp = nullptr;
  QPushButton *btnTokens = nullptr;

  // General.
  QLineEdit *ChkDelay = nullptr;
  QCheckBox *cbForceUpdate = nullptr;
  QComboBox *LogToEvent = nullptr;
  QComboBox *LogToFile = nullptr;
  QLineEdit *LogFileName = nullptr;
  QListWidget *MonitorCards = nullptr;
  QComboBox *cbRouterType = nullptr;
  QCheckBox *cbExternalAddress = nullptr;
  QLabel *lblRouterNote = nullptr;

  // SMTP (Mail).
  QCheckBox *SendMail = nullptr;
  QCheckBox *SendHTMLMail = nullptr;
  QLineEdit *MailServerName = nullptr;
  QLineEdit *MailPortNum = nullptr;
  QCheckBox *MailAuthenticate = nullptr;
  QLineEdit *MailUserID = nullptr;
  QLineEdit *MailPassword = nullptr;
  QCheckBox *cbPOP3 = nullptr;
  QLineEdit *txtPOP3Server = nullptr;
  QLineEdit *txtPOP3Port = nullptr;
  QLineEdit *txtPOP3UserID = nullptr;
  QLineEdit *txtPOP3Password = nullptr;
  QLineEdit *MailFromName = nullptr;
  QLineEdit *MailFromAddr = nullptr;
  QPlainTextEdit *MailToAddr = nullptr;
  QLineEdit *MailSubject = nullptr;
  QPlainTextEdit *MailBody = nullptr;

  // FTP (File).
  QCheckBox *SendFTP = nullptr;
  QCheckBox *cbPassive = nullptr;
  QLineEdit *FTPServerName = nullptr;
  QLineEdit *FTPPortNum = nullptr;
  QLineEdit *FTPUserID = nullptr;
  QLineEdit *FTPPassword = nullptr;
  QLineEdit *FTPFileName = nullptr;
  QLineEdit *FTPSubdirectory = nullptr;
  QPlainTextEdit *FTPHTML = nullptr;

  // FrontPage.
  QCheckBox *SendFP = nullptr;
  QLineEdit *FPWebFile = nullptr;
  QLineEdit *FPUserID = nullptr;
  QLineEdit *txtFPPwd = nullptr;
  QPlainTextEdit *FPHTML = nullptr;

  // HTTP.
  QCheckBox *cbSendHTTP = nullptr;
  QLineEdit *txtHttpURL = nullptr;
  QLineEdit *txtHttpParameters = nullptr;
  QComboBox *ddHttpMethod = nullptr;
  QPushButton *btnDynDNS = nullptr;

  // Command.
  QCheckBox *cbCommand = nullptr;
  QLineEdit *txtCommandString = nullptr;
  QLineEdit *txtCommandTime = nullptr;

  // Router.
  QLineEdit *RouterURL = nullptr;
  QPushButton *btnRouterDefaults = nullptr;
  QPushButton *btnDiscover = nullptr;
  QCheckBox *cbFormAuth = nullptr;
  QLabel *lblRediscoverUPnP = nullptr;
  QCheckBox *cbRediscoverUPnP = nullptr;
  QWidget *panStandartAuth = nullptr;
  QLineEdit *RouterAccount = nullptr;
  QLineEdit *RouterPassword = nullptr;
  QWidget *panFormAuth = nullptr;
  QComboBox *ddRHttpMethod = nullptr;
  QLineEdit *txtRFormURL = nullptr;
  QLineEdit *txtRFormParam = nullptr;
  QLabel *lblLocation = nullptr;
  QLineEdit *txtWANIPConnection = nullptr;
  QPushButton *btnRouterTest = nullptr;
  QPushButton *btnTestFile = nullptr;
  QLabel *lblRouterTest = nullptr;
  QLineEdit *txtRouterTest = nullptr;
  QPlainTextEdit *memoRouterTest = nullptr;
  QPushButton *btnClearTest = nullptr;

  // External.
  QLineEdit *txtExternalURL = nullptr;
  QLineEdit *txtExternalAccount = nullptr;
  QLineEdit *txtExternalPassword = nullptr;
  QLineEdit *txtESPreceding = nullptr;
  QLineEdit *txtESFollowing = nullptr;
  QPushButton *btnExternalTest = nullptr;
  QLabel *lblExternalTest = nullptr;
  QLineEdit *txtExternalTest = nullptr;
  QPlainTextEdit *memoExternalTest = nullptr;

  // Control.
  QLineEdit *txtServiceStat = nullptr;
  QPushButton *btnRefreshStat = nullptr;
  QPushButton *btnRecheck = nullptr;
  QPushButton *btnReset = nullptr;
  QPushButton *btnStop = nullptr;
  QPushButton *btnStart = nullptr;
  QLabel *lblCommandStart = nullptr;

  // Log.
  QPlainTextEdit *txtLogFileContents = nullptr;
  QPushButton *btnRefreshLog = nullptr;
  QPushButton *btnResetLog = nullptr;

  // About.
  QLabel *lblBRVVersion = nullptr;

protected:
  bool event(QEvent *Event) override;
  bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
  // ConfigPages.cpp: the pages, each filling its tab sheet.
  void CreatePages();
  QWidget *CreateGeneralPage();
  QWidget *CreateSMTPPage();
  QWidget *CreateFTPPage();
  QWidget *CreateFrontPagePage();
  QWidget *CreateHTTPPage();
  QWidget *CreateCommandPage();
  QWidget *CreateRouterPage();
  QWidget *CreateExternalPage();
  QWidget *CreateControlPage();
  QWidget *CreateLogPage();
  QWidget *CreateAboutPage();
  QWidget *CreateButtonBar();
  void ConnectHandlers();

  // The help context id of the page that holds Widget (the window's own for
  // the bottom bar).
  int32_t HelpContextOf(const QWidget *Widget) const;
  // Help on an element at a screen position: HELP_SETPOPUP_POS, then
  // HELP_CONTEXTPOPUP with its page's context id.
  void ElementHelp(const QWidget *Widget, const QPoint &ScreenPos);
};

// The window of the configuration process, while it exists.
extern TBRVConfig *BRVConfig;

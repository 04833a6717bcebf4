/*
 * Ties each control of the configuration window to a global setting through one table of bindings,
 * each with its form slot, label, object name, window member, setting, kind and, for numbers, a
 * range. AddBoundRows makes a slot's controls and stores them in the window's members, which every
 * later call reaches through BoundControl, so it must have run for all slots before anything loads
 * or saves. LoadBindings fills every control from its setting and records, as properties on the
 * control, the setting's value and what the control then shows. A save can take the changed rows
 * from ChangedBindings, check them with CheckBoundNumbers, write them with StoreChangedBindings
 * and make them the new baseline with RememberBindings. Text that still shows what was loaded
 * keeps its original bytes.
 */
#include "config/ConfigBindings.h"

#include "config/ConfigLayout.h"
#include "notify/CommaText.h"
#include "platform/AsciiText.h"
#include "platform/MessageBox.h"
#include "settings/Routers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpressionValidator>
#include <QTabWidget>

#include <charconv>
#include <fmt/format.h>
#include <limits>

namespace {

using W = TBRVConfig;
using S = TBindSlot;
using K = TBindKind;

constexpr int32_t MaxPort = 65535;
// Upper bound for the seconds rows; its ten digits also set how many digits their edits accept.
constexpr int32_t MaxTime = std::numeric_limits<int32_t>::max();

// The item order is the value: LoadOne selects the level's number as the item index.
const QStringList LogLevels{"Debug", "Information", "Warning", "Error", "None"};
// Item 0 is Get and item 1 is Post, as MethodItem maps them.
const QStringList HttpMethods{"Get", "Post"};

// What a control was loaded with, or last saved from: its setting's value
// (the bytes of a text, else the number) and what the control showed of it.
constexpr const char *LoadedValueProperty = "brvLoadedValue";
// Both are Qt dynamic properties on the control itself. One never set reads as an invalid
// QVariant, which ChangedBindings counts as a change and TextToSave treats as changed text.
constexpr const char *LoadedStateProperty = "brvLoadedState";

} // namespace

// Built once, on the first call. The row order is the order of loading and storing, and of the
// lists that BoundSettingValues gives and SetBoundSettingValues takes, so reordering rows changes
// which index holds which setting.
const std::vector<TBinding> &ConfigBindings() {
  static const std::vector<TBinding> Table{
      // General
      {S::General, "Delay (Seconds):", "ChkDelay", &W::ChkDelay, &::ChkIPDelay, K::Number, 0,
       MaxTime},
      {S::General, "Force Update Each Loop:", "cbForceUpdate", &W::cbForceUpdate, &::DoForceUpdate,
       K::Switch},
      {S::General, "Log To Event Log:", "LogToEvent", &W::LogToEvent, &::LogToEvent, K::LogLevel},
      {S::General, "Log To File:", "LogToFile", &W::LogToFile, &::LogToFile, K::LogLevel},
      {S::General, "Log File Name:", "LogFileName", &W::LogFileName, &::LogFileName, K::Text},
      {S::GeneralRouter, "External Router:", "cbRouterType", &W::cbRouterType, &::RouterType,
       K::RouterList},
      {S::GeneralExternal, "External Address Detection:", "cbExternalAddress",
       &W::cbExternalAddress, &::DoExternal, K::Switch},
      // SMTP (Mail)
      {S::MailLeft, "Send Mail (SMTP):", "SendMail", &W::SendMail, &::DoMail, K::Switch},
      {S::MailLeft, "Send HTML Mail:", "SendHTMLMail", &W::SendHTMLMail, &::DoHTMLMail, K::Switch},
      {S::MailLeft, "SMTP Mail Server:", "MailServerName", &W::MailServerName, &::Mail_Server,
       K::Text},
      {S::MailLeft, "Port:", "MailPortNum", &W::MailPortNum, &::Mail_PortNum, K::Number, 1,
       MaxPort},
      {S::MailLeft, "SMTP Authentication:", "MailAuthenticate", &W::MailAuthenticate,
       &::Mail_Authenticate, K::Switch},
      {S::MailLeft, "User ID:", "MailUserID", &W::MailUserID, &::Mail_UserID, K::Text},
      {S::MailLeft, "Password:", "MailPassword", &W::MailPassword, &::Mail_Password, K::Secret},
      {S::MailRight, "POP3 Authentication:", "cbPOP3", &W::cbPOP3, &::POP3_Authenticate, K::Switch},
      {S::MailRight, "Server:", "txtPOP3Server", &W::txtPOP3Server, &::POP3_Server, K::Text},
      {S::MailRight, "Port:", "txtPOP3Port", &W::txtPOP3Port, &::POP3_PortNum, K::Number, 1,
       MaxPort},
      {S::MailRight, "User ID:", "txtPOP3UserID", &W::txtPOP3UserID, &::POP3_UserID, K::Text},
      {S::MailRight, "Password:", "txtPOP3Password", &W::txtPOP3Password, &::POP3_Password,
       K::Secret},
      {S::MailRight, "From:", "MailFromName", &W::MailFromName, &::Mail_FromName, K::Text},
      {S::MailRight, "Address:", "MailFromAddr", &W::MailFromAddr, &::Mail_FromAddr, K::Text},
      {S::MailBelow, "To:", "MailToAddr", &W::MailToAddr, &::Mail_ToAddr, K::Recipients},
      {S::MailBelow, "Subject:", "MailSubject", &W::MailSubject, &::Mail_SubjField, K::Text},
      {S::MailBelow, "Body:", "MailBody", &W::MailBody, &::MailBodyText, K::Memo},
      // FTP (File)
      {S::FTP, "Send File (FTP):", "SendFTP", &W::SendFTP, &::DoFTP, K::Switch},
      {S::FTP, "Passive:", "cbPassive", &W::cbPassive, &::DoPassiveFTP, K::Switch},
      {S::FTP, "FTP Server:", "FTPServerName", &W::FTPServerName, &::FTP_Server, K::Text},
      {S::FTP, "Port:", "FTPPortNum", &W::FTPPortNum, &::FTP_PortNum, K::Number, 1, MaxPort},
      {S::FTP, "Account:", "FTPUserID", &W::FTPUserID, &::FTP_UserName, K::Text},
      {S::FTP, "Password:", "FTPPassword", &W::FTPPassword, &::FTP_Pwd, K::Secret},
      {S::FTP, "File Name:", "FTPFileName", &W::FTPFileName, &::FTP_DestFileName, K::Text},
      {S::FTP, "Subdirectory:", "FTPSubdirectory", &W::FTPSubdirectory, &::FTP_DestDirName,
       K::Text},
      {S::FTP, "HTML:", "FTPHTML", &W::FTPHTML, &::FTP_HTMLTemplate, K::Memo},
      // FrontPage
      {S::FrontPage, "Send File (FrontPage):", "SendFP", &W::SendFP, &::DoFP, K::Switch},
      {S::FrontPage, "Web File Name:", "FPWebFile", &W::FPWebFile, &::FP_WebFileName, K::Text},
      {S::FrontPage, "Account:", "FPUserID", &W::FPUserID, &::FP_User, K::Text},
      {S::FrontPage, "Password:", "txtFPPwd", &W::txtFPPwd, &::FP_Pwd, K::Secret},
      {S::FrontPage, "HTML:", "FPHTML", &W::FPHTML, &::FP_HTMLTemplate, K::Memo},
      // HTTP
      {S::HTTP, "Send HTTP:", "cbSendHTTP", &W::cbSendHTTP, &::DoHTTP, K::Switch},
      {S::HTTP, "URL:", "txtHttpURL", &W::txtHttpURL, &::HttpURL, K::Text},
      {S::HTTP, "Parameters:", "txtHttpParameters", &W::txtHttpParameters, &::HttpParameters,
       K::Text},
      {S::HTTP, "Method:", "ddHttpMethod", &W::ddHttpMethod, &::HttpMethod, K::Method},
      // Command
      {S::Command, "Execute Command:", "cbCommand", &W::cbCommand, &::DoCommand, K::Switch},
      {S::Command, "Command To Execute:", "txtCommandString", &W::txtCommandString,
       &::CommandString, K::Text},
      {S::Command, "Maximum Time:", "txtCommandTime", &W::txtCommandTime, &::CommandTime, K::Number,
       0, MaxTime},
      // Router
      {S::RouterTop, "URL:", "RouterURL", &W::RouterURL, &::RouterURL, K::Text},
      {S::RouterLogin, "Use Form Authentication:", "cbFormAuth", &W::cbFormAuth, &::UseFormAuth,
       K::Switch},
      {S::RouterLogin, "Rediscover each loop:", "cbRediscoverUPnP", &W::cbRediscoverUPnP,
       &::RediscoverUPnP, K::Switch},
      {S::RouterStandard, "Account:", "RouterAccount", &W::RouterAccount, &::RouterAccount,
       K::Text},
      {S::RouterStandard, "Password:", "RouterPassword", &W::RouterPassword, &::RouterPassword,
       K::Secret},
      {S::RouterForm, "Method:", "ddRHttpMethod", &W::ddRHttpMethod, &::RouterHttpMethod,
       K::Method},
      {S::RouterForm, "URL:", "txtRFormURL", &W::txtRFormURL, &::RouterFormURL, K::Text},
      {S::RouterForm, "Parameters:", "txtRFormParam", &W::txtRFormParam, &::RouterFormParam,
       K::Text},
      {S::RouterLocation, "Location:", "txtWANIPConnection", &W::txtWANIPConnection,
       &::WANIPConnection, K::Text},
      // External
      {S::External, "External URL:", "txtExternalURL", &W::txtExternalURL, &::ExternalURL, K::Text},
      {S::External, "External Account:", "txtExternalAccount", &W::txtExternalAccount,
       &::ExternalAccount, K::Text},
      {S::External, "Password:", "txtExternalPassword", &W::txtExternalPassword,
       &::ExternalPassword, K::Secret},
      {S::External, "Preceding String:", "txtESPreceding", &W::txtESPreceding, &::ExternalPreceding,
       K::Text},
      {S::External, "Following String:", "txtESFollowing", &W::txtESFollowing, &::ExternalFollowing,
       K::Text},
  };
  return Table;
}

// Reads the bytes as UTF-8.
QString Q(const std::string &Text) {
  return QString::fromStdString(Text);
}

// Bytes that are not valid UTF-8 are shown as Latin-1, one character per byte, so none becomes a
// replacement character; a lone byte 0xE9 shows as é.
QString DecodedText(const std::string &Bytes) {
  if (IsValidUtf8(Bytes))
    return Q(Bytes);
  return QString::fromLatin1(Bytes.data(), static_cast<qsizetype>(Bytes.size()));
}

// CR LF is replaced before lone CR; the other order would turn each CR LF into two breaks. For
// example, "a\r\nb\rc" shows as the lines a, b, c.
QString MemoShown(const std::string &Bytes) {
  QString Text = DecodedText(Bytes);
  Text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  Text.replace(QChar(u'\r'), QChar(u'\n'));
  return Text;
}

// POST in any letter case picks item 1; anything else, the empty text too, picks Get.
int MethodItem(const std::string &Method) {
  return UpperCase(Method) == "POST" ? 1 : 0;
}

// The binding holds a pointer to a window member, which may be of any of several control types.
// The visit reads whatever AddBoundRows stored there and returns it as a QWidget.
QWidget *BoundControl(const TBRVConfig &Window, const TBinding &Binding) {
  return std::visit([&](auto Member) -> QWidget * { return Window.*Member; }, Binding.Control);
}

namespace {

// --- Building ---------------------------------------------------------------

// The control of a row, made on Parent and configured for its kind; Field
// becomes what goes into the form's field column.
QWidget *MakeControl(const TBinding &B, QWidget *Parent, QWidget *&Field) {
  QWidget *Control = nullptr;
  switch (B.Kind) {
  case K::Text:
  case K::Secret:
  case K::Number: {
    auto *Edit = Make<QLineEdit>(Parent, B.Name);
    if (B.Kind == K::Secret)
      Edit->setEchoMode(QLineEdit::Password);
    if (B.Kind == K::Number) {
      // Digits only, as many as the largest number of the range has.
      const int Digits = static_cast<int>(std::to_string(B.Max).size());
      // With Max 65535 the pattern is [0-9]{0,5}. With MaxTime, 2147483647, it is [0-9]{0,10}, so
      // an edit can still hold a number past its range; NumberOf refuses such a number on save.
      Edit->setValidator(new QRegularExpressionValidator(
          QRegularExpression(QString("[0-9]{0,%1}").arg(Digits)), Edit));
      // Wide enough for ten digits plus a margin, the most any number row accepts.
      Edit->setMaximumWidth(Edit->fontMetrics().horizontalAdvance(QString(10, '0')) + 16);
    }
    Control = Edit;
    break;
  }
  case K::Switch:
    Control = Make<QCheckBox>(Parent, B.Name);
    break;
  case K::LogLevel:
  case K::Method:
  case K::RouterList: {
    auto *Box = Make<QComboBox>(Parent, B.Name);
    if (B.Kind == K::LogLevel)
      Box->addItems(LogLevels);
    else if (B.Kind == K::Method)
      Box->addItems(HttpMethods);
    else
      Box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // A combo box sits in a Row of its own, so Field differs from the control returned. Every
    // other kind puts the control itself in the field column.
    Field = Row(Parent, {Box});
    return Box;
  }
  case K::Memo:
  case K::Recipients:
    // Recipients and free memos share this widget; the flag is true only for Memo.
    Control = Memo(Parent, B.Name, B.Kind == K::Memo);
    break;
  }
  Field = Control;
  return Control;
}

// --- What was loaded -----------------------------------------------------------

// The value of a number, flag or threshold setting.
int32_t NumberIn(const TBoundSetting &Setting) {
  // Text settings count as 0. Every other kind is read with load() and narrowed to int32_t.
  return std::visit(
      [](auto *V) -> int32_t {
        if constexpr (std::is_same_v<std::remove_pointer_t<decltype(V)>, TStringSetting>)
          return 0;
        else
          return static_cast<int32_t>(V->load());
      },
      Setting);
}

// A setting's value as it stands in memory: the bytes of a text, else the
// number.
QVariant SettingValue(const TBoundSetting &Setting) {
  // A text is returned as a QByteArray rather than a QString. Values then compare byte for byte,
  // and bytes that are not valid UTF-8 survive a trip through SetSettingValue.
  if (const auto *Text = std::get_if<TStringSetting *>(&Setting)) {
    const std::string Bytes = (*Text)->Get();
    return QByteArray(Bytes.data(), static_cast<qsizetype>(Bytes.size()));
  }
  return NumberIn(Setting);
}

// What a control shows that the user can change: a text, a tick, an item.
QVariant ControlState(const QWidget *Control) {
  if (const auto *Edit = qobject_cast<const QLineEdit *>(Control))
    return Edit->text();
  if (const auto *Memo = qobject_cast<const QPlainTextEdit *>(Control))
    return Memo->toPlainText();
  if (const auto *Box = qobject_cast<const QCheckBox *>(Control))
    return Box->isChecked();
  // Any widget that is not a line edit, plain text edit or check box is taken as a combo box, the
  // remaining kind that MakeControl makes.
  return static_cast<const QComboBox *>(Control)->currentText();
}

// Remembers the value of the row's setting and what its control shows of it,
// as what later changes are told by.
void Remember(const TBRVConfig &Window, const TBinding &B) {
  // Called after each load and after each save of the row, so later changes are measured from the
  // latest of these.
  QWidget *Control = BoundControl(Window, B);
  Control->setProperty(LoadedValueProperty, SettingValue(B.Setting));
  Control->setProperty(LoadedStateProperty, ControlState(Control));
}

// The bytes to save for a text control that shows Now: the loaded bytes while
// it still shows what was loaded, else Changed.
std::string TextToSave(const QWidget *Control, const QString &Now, const std::string &Changed) {
  // Suppose a setting held Latin-1 bytes and the user left the field alone. Now then equals the
  // remembered state, and the original bytes are saved rather than their UTF-8 form. Before any
  // Remember the property is invalid, and Changed is always taken.
  const QVariant Loaded = Control->property(LoadedStateProperty);
  if (Loaded.isValid() && Loaded.toString() == Now)
    return Control->property(LoadedValueProperty).toByteArray().toStdString();
  return Changed;
}

// The lines of a memo as its line list holds them: a line break at the very
// end starts no further line.
std::vector<std::string> MemoLines(const QString &Shown) {
  // Traces: "" gives no lines, "a\nb\n" gives a and b, and "\n" gives one empty line.
  QString Text = Shown;
  std::vector<std::string> Lines;
  if (Text.isEmpty())
    return Lines;
  if (Text.endsWith('\n'))
    Text.chop(1);
  for (const QString &Line : Text.split('\n'))
    Lines.push_back(Line.toStdString());
  return Lines;
}

// --- Loading ----------------------------------------------------------------

void FillRouterList(QComboBox *Box) {
  // Cleared first, so each load lists the current definitions once. Item texts are descriptions,
  // which StoreOne maps back to a UID through RouterUIDOf.
  Box->clear();
  for (int32_t I = 0; I < RouterDefs.Count(); ++I)
    Box->addItem(Q(RouterDefs.GetRouter(I)->Description));
}

// Writes are cast to the atomic's own value type, such as bool or TLogLevel; a text setting
// ignores numbers.
void SetNumberIn(const TBoundSetting &Setting, int32_t Value) {
  std::visit(
      [&](auto *V) {
        using T = std::remove_pointer_t<decltype(V)>;
        if constexpr (!std::is_same_v<T, TStringSetting>)
          *V = static_cast<decltype(V->load())>(Value);
      },
      Setting);
}

// A value as SettingValue gives it into the setting.
void SetSettingValue(const TBoundSetting &Setting, const QVariant &Value) {
  // The inverse of SettingValue: a QByteArray restores the exact bytes, and a number goes through
  // SetNumberIn. An invalid QVariant gives empty text or 0.
  if (const auto *Text = std::get_if<TStringSetting *>(&Setting))
    **Text = Value.toByteArray().toStdString();
  else
    SetNumberIn(Setting, Value.toInt());
}

void LoadOne(TBRVConfig &Window, const TBinding &B) {
  QWidget *Control = BoundControl(Window, B);
  // Signals stay blocked while the control is filled, so slots connected to it do not react as if
  // the user had changed it. The blocker lifts when the function returns.
  const QSignalBlocker Quiet(Control);
  auto Number = [&] { return NumberIn(B.Setting); };
  switch (B.Kind) {
  case K::Text:
  case K::Secret:
    static_cast<QLineEdit *>(Control)->setText(
        DecodedText(std::get<TStringSetting *>(B.Setting)->Get()));
    break;
  case K::Number:
    static_cast<QLineEdit *>(Control)->setText(QString::number(Number()));
    break;
  case K::Switch:
    static_cast<QCheckBox *>(Control)->setChecked(std::get<std::atomic<bool> *>(B.Setting)->load());
    break;
  case K::LogLevel:
    static_cast<QComboBox *>(Control)->setCurrentIndex(Number());
    break;
  case K::Method:
    static_cast<QComboBox *>(Control)->setCurrentIndex(
        MethodItem(std::get<TStringSetting *>(B.Setting)->Get()));
    break;
  case K::RouterList:
    FillRouterList(static_cast<QComboBox *>(Control));
    // The list is refilled before the selection, so the setting's number is matched against the
    // current definitions.
    Window.SelectRouterType(Number());
    break;
  case K::Memo: {
    static_cast<QPlainTextEdit *>(Control)->setPlainText(
        MemoShown(std::get<TStringSetting *>(B.Setting)->Get()));
    break;
  }
  // The stored comma text is split into items and shown one address per line; StoreOne joins the
  // lines back with WriteCommaText.
  case K::Recipients: {
    const std::string Bytes = std::get<TStringSetting *>(B.Setting)->Get();
    QStringList Lines;
    for (const std::string &Line : ReadCommaText(Bytes))
      Lines << DecodedText(Line);
    static_cast<QPlainTextEdit *>(Control)->setPlainText(Lines.join('\n'));
    break;
  }
  }
  // Runs after the control is set, so the recorded state is what the control actually shows.
  Remember(Window, B);
}

// --- Saving -----------------------------------------------------------------

// The text of a number edit as an integer within the row's range.
bool NumberOf(const TBinding &B, const QLineEdit *Edit, int32_t &Value) {
  // Traces for a port row: "080" gives 80 and passes. "", "12a" and "70000" fail. The minus test
  // is needed because from_chars accepts a leading minus for signed types. Parsing into 64 bits
  // lets 9999999999 reach the Max test.
  const std::string Text = Edit->text().toStdString();
  int64_t Wide = 0;
  const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Wide);
  if (Text.empty() || Text.front() == '-' || Error != std::errc() ||
      End != Text.data() + Text.size() || Wide < B.Min || Wide > B.Max)
    return false;
  Value = static_cast<int32_t>(Wide);
  return true;
}

// A number row whose text fails NumberOf leaves its setting unchanged.
void StoreOne(const TBRVConfig &Window, const TBinding &B) {
  QWidget *Control = BoundControl(Window, B);
  auto SetNumber = [&](int32_t Value) { SetNumberIn(B.Setting, Value); };
  switch (B.Kind) {
  case K::Text:
  case K::Secret: {
    // While unchanged, the row saves its loaded bytes; otherwise it saves the edit's text as
    // UTF-8.
    const QString Now = static_cast<const QLineEdit *>(Control)->text();
    *std::get<TStringSetting *>(B.Setting) = TextToSave(Control, Now, Now.toStdString());
    break;
  }
  case K::Number: {
    int32_t Value = 0;
    if (NumberOf(B, static_cast<const QLineEdit *>(Control), Value))
      SetNumber(Value);
    break;
  }
  case K::Switch:
    *std::get<std::atomic<bool> *>(B.Setting) =
        static_cast<const QCheckBox *>(Control)->isChecked();
    break;
  case K::LogLevel:
    *std::get<std::atomic<TLogLevel> *>(B.Setting) =
        ClampLogLevel(static_cast<const QComboBox *>(Control)->currentIndex());
    break;
  // Saved as the item's text, Get or Post, which MethodItem reads back in any letter case.
  case K::Method:
    *std::get<TStringSetting *>(B.Setting) =
        static_cast<const QComboBox *>(Control)->currentText().toStdString();
    break;
  case K::RouterList:
    SetNumber(RouterUIDOf(static_cast<const QComboBox *>(Control)->currentText().toStdString()));
    break;
  case K::Memo: {
    const QString Now = static_cast<const QPlainTextEdit *>(Control)->toPlainText();
    // Line breaks are saved as CR LF, which MemoShown turns back on load. An unchanged memo keeps
    // its exact loaded bytes, lone CRs included.
    QString Lines = Now;
    Lines.replace('\n', QStringLiteral("\r\n"));
    *std::get<TStringSetting *>(B.Setting) = TextToSave(Control, Now, Lines.toStdString());
    break;
  }
  case K::Recipients: {
    // Empty lines in the middle reach WriteCommaText as empty items; only a break at the very end
    // is dropped.
    const QString Now = static_cast<const QPlainTextEdit *>(Control)->toPlainText();
    *std::get<TStringSetting *>(B.Setting) =
        TextToSave(Control, Now, WriteCommaText(MemoLines(Now)));
    break;
  }
  }
}

} // namespace

// Rows of Slot appear in table order. The cast stores each new control in the window member of the
// binding's own type, which BoundControl reads from then on.
void AddBoundRows(TBRVConfig &Window, QWidget *Parent, QFormLayout *Form, TBindSlot Slot) {
  for (const TBinding &B : ConfigBindings()) {
    if (B.Slot != Slot)
      continue;
    QWidget *Field = nullptr;
    QWidget *Control = MakeControl(B, Parent, Field);
    std::visit(
        [&](auto Member) {
          Window.*Member = static_cast<std::remove_reference_t<decltype(Window.*Member)>>(Control);
        },
        B.Control);
    AddRow(Form, B.Label, Field, Control);
  }
}

// Covers every row, whatever its slot, so every slot's controls must exist by then.
void LoadBindings(TBRVConfig &Window) {
  for (const TBinding &B : ConfigBindings())
    LoadOne(Window, B);
}

// A row counts as changed when its control shows something other than what was remembered, or
// nothing was remembered. Setting values are not compared here.
std::vector<const TBinding *> ChangedBindings(const TBRVConfig &Window) {
  std::vector<const TBinding *> Changed;
  for (const TBinding &B : ConfigBindings()) {
    const QWidget *Control = BoundControl(Window, B);
    const QVariant Loaded = Control->property(LoadedStateProperty);
    if (!Loaded.isValid() || Loaded != ControlState(Control))
      Changed.push_back(&B);
  }
  return Changed;
}

// Stops at the first enabled number row that fails NumberOf. It brings that row's tab page into
// view, focuses and selects the text, warns, and returns false. It returns true when every enabled
// number row in Rows parses within range.
bool CheckBoundNumbers(TBRVConfig &Window, const std::vector<const TBinding *> &Rows) {
  for (const TBinding *Row : Rows) {
    const TBinding &B = *Row;
    if (B.Kind != K::Number)
      continue;
    // A disabled edit holds what was loaded, which the user cannot change
    // there; its setting stays as it is.
    auto *Edit = static_cast<QLineEdit *>(BoundControl(Window, B));
    int32_t Value = 0;
    if (!Edit->isEnabled() || NumberOf(B, Edit, Value))
      continue;
    // The field in view and in focus, then the reason.
    for (QWidget *P = Edit; P != nullptr; P = P->parentWidget())
      if (Window.BRVConfigPage->indexOf(P) >= 0) {
        Window.BRVConfigPage->setCurrentWidget(P);
        break;
      }
    Edit->setFocus();
    Edit->selectAll();
    std::string Label = B.Label;
    // A label of "Port:" gives the message: "Port" needs a whole number from 1 to 65535.
    if (Label.ends_with(':'))
      Label.pop_back();
    MessageBox(fmt::format("\"{}\" needs a whole number from {} to {}.", Label, B.Min, B.Max),
               "BRVServ", MB_OK | MB_ICONWARNING);
    return false;
  }
  return true;
}

// Stores every row that Which accepts, changed or not; unlike StoreChangedBindings, it reports
// nothing.
void StoreBindings(const TBRVConfig &Window, const std::function<bool(const TBinding &)> &Which) {
  for (const TBinding &B : ConfigBindings())
    if (Which(B))
      StoreOne(Window, B);
}

// A setting's name is reported when, before this store, it held neither what was last loaded or
// saved nor what the store writes. Example: port 25 was loaded, the setting since became 587, and
// the user typed 2525; 587 differs from both, so the name is reported. Had the user typed 587, it
// would not be.
std::vector<std::string> StoreChangedBindings(const TBRVConfig &Window,
                                              const std::vector<const TBinding *> &Rows) {
  std::vector<std::string> Replaced;
  for (const TBinding *B : Rows) {
    const QVariant Loaded = BoundControl(Window, *B)->property(LoadedValueProperty);
    const QVariant Before = SettingValue(B->Setting);
    StoreOne(Window, *B);
    if (Before != Loaded && Before != SettingValue(B->Setting))
      Replaced.push_back(BoundSettingName(*B));
  }
  return Replaced;
}

// Makes the stored values and shown states of Rows the new baseline; rows not listed keep the one
// they had.
void RememberBindings(const TBRVConfig &Window, const std::vector<const TBinding *> &Rows) {
  for (const TBinding *B : Rows)
    Remember(Window, *B);
}

// Writes back into every setting the value its control was last loaded with or saved from. A
// control never remembered gives empty text or 0.
void StoreLoadedBindings(const TBRVConfig &Window) {
  for (const TBinding &B : ConfigBindings())
    SetSettingValue(B.Setting, BoundControl(Window, B)->property(LoadedValueProperty));
}

// A snapshot in table order, in the form SettingValue gives.
std::vector<QVariant> BoundSettingValues() {
  std::vector<QVariant> Values;
  for (const TBinding &B : ConfigBindings())
    Values.push_back(SettingValue(B.Setting));
  return Values;
}

void SetBoundSettingValues(const std::vector<QVariant> &Values) {
  const std::vector<TBinding> &Rows = ConfigBindings();
  for (size_t I = 0; I < Rows.size() && I < Values.size(); ++I)
    SetSettingValue(Rows[I].Setting, Values[I]);
}

// SettingNameOf is given the setting's address with its type dropped.
std::string BoundSettingName(const TBinding &Binding) {
  return SettingNameOf(std::visit([](auto *V) -> const void * { return V; }, Binding.Setting));
}

// The pairing of the window's controls with the settings: one row per
// setting (where the row goes, its label, its control, its setting, its kind
// and, for numbers, its range). Building the rows, loading the settings into
// the controls, the range check and saving the controls back all run over
// this one table; a new setting is one more row (and the member that names
// its control).
//
// A text is shown as UTF-8 when it is that, else one character per byte
// (Latin-1), and a text or memo whose control still shows what was loaded is
// stored with the bytes that were loaded. Each control remembers what it was
// loaded with (its setting's value and what it showed of it), so that a save
// tells the controls the user changed from the others: it writes only those,
// and every other value stays as the registry file holds it.
#pragma once

#include "config/ConfigForm.h"
#include "settings/RegUnit.h"

#include <QString>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

class QFormLayout;

// How a control holds its setting.
enum class TBindKind {
  Text,       // edit: the text
  Secret,     // masked edit: the text
  Number,     // edit of digits: an integer from Min to Max
  Switch,     // check box: ticked = True
  LogLevel,   // list of the five levels: the item index
  Method,     // list "Get", "Post": shown "Post" for post in any case; saved as the item
  Memo,       // memo: the lines joined by CR LF
  Recipients, // memo: one recipient a line; the setting is their comma text
  RouterList, // list of the router descriptions: the UID of the chosen one
};

// Where the pages place a row: each names one form of one page.
enum class TBindSlot {
  General,
  GeneralRouter,
  GeneralExternal,
  MailLeft,
  MailRight,
  MailBelow,
  FTP,
  FrontPage,
  HTTP,
  Command,
  RouterTop,
  RouterLogin,
  RouterStandard,
  RouterForm,
  RouterLocation,
  External,
};

using TBoundControl = std::variant<QLineEdit * TBRVConfig::*, QCheckBox * TBRVConfig::*,
                                   QComboBox * TBRVConfig::*, QPlainTextEdit * TBRVConfig::*>;
using TBoundSetting = std::variant<TStringSetting *, std::atomic<bool> *, std::atomic<int32_t> *,
                                   std::atomic<TLogLevel> *>;

struct TBinding {
  TBindSlot Slot;
  const char *Label; // the label of the control on its page
  const char *Name;  // the control's object name
  TBoundControl Control;
  TBoundSetting Setting;
  TBindKind Kind;
  int32_t Min = 0; // the range of a number
  int32_t Max = 0;
};

// Every setting the window shows (all but ControllerPortNum), page by page,
// top to bottom.
const std::vector<TBinding> &ConfigBindings();

// The control of a row in Window.
QWidget *BoundControl(const TBRVConfig &Window, const TBinding &Binding);

// Makes the controls of the rows of Slot on Parent, sets their members and
// adds them, labelled, to Form in table order.
void AddBoundRows(TBRVConfig &Window, QWidget *Parent, QFormLayout *Form, TBindSlot Slot);

// Every setting into its control (the router list filled first); each
// control remembers what it was loaded with.
void LoadBindings(TBRVConfig &Window);

// The rows whose control shows something other than what it was loaded with
// (or last saved from), in table order: what the user changed.
std::vector<const TBinding *> ChangedBindings(const TBRVConfig &Window);

// Whether every enabled number edit of Rows holds a number within its range.
// At the first one that does not, shows a box naming its label and range,
// shows its page and puts the focus into it, and returns false.
bool CheckBoundNumbers(TBRVConfig &Window, const std::vector<const TBinding *> &Rows);

// The controls of the rows that Which accepts into their settings (numbers
// as checked by CheckBoundNumbers; an edit that holds no number leaves its
// setting as it is).
void StoreBindings(const TBRVConfig &Window, const std::function<bool(const TBinding &)> &Which);

// The controls of Rows into their settings, over the values these hold (at a
// save, the file's as just loaded again). Returns the registry names of the
// settings that held a value other than both the one their control was
// loaded with and the one stored now: a change made in the file while the
// window was open, which the window's value replaces.
std::vector<std::string> StoreChangedBindings(const TBRVConfig &Window,
                                              const std::vector<const TBinding *> &Rows);

// After a save: what the controls of Rows show and their settings' values
// become what later changes are told by.
void RememberBindings(const TBRVConfig &Window, const std::vector<const TBinding *> &Rows);

// Every row's setting to the value its control was loaded with (or last
// saved from): the window's settings whole, for a file that holds none.
void StoreLoadedBindings(const TBRVConfig &Window);

// The values of every row's setting in table order, and their return: what a
// save whose re-read of the file fails puts back.
std::vector<QVariant> BoundSettingValues();
void SetBoundSettingValues(const std::vector<QVariant> &Values);

// The registry value name of a row's setting.
std::string BoundSettingName(const TBinding &Binding);

// Text of the program (UTF-8) for Qt.
QString Q(const std::string &Text);

// Bytes as a control shows them: UTF-8 when they are that, else Latin-1.
QString DecodedText(const std::string &Bytes);

// Bytes as a memo shows them: decoded as above, lines ending at CR LF, CR or
// LF.
QString MemoShown(const std::string &Bytes);

// The item of a method list for a method: "Post" (1) for post in any letter
// case, else "Get" (0).
int MethodItem(const std::string &Method);

#include "gui/QtMessageBox.h"

#include "platform/MessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

#include <iterator>
#include <vector>

namespace {

// Answers of the button sets that MessageBox.h has no names for.
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;

struct TButton {
  QMessageBox::StandardButton Button;
  int Answer;
};

// The buttons of each button set (MB_TYPEMASK), left to right.
std::vector<TButton> ButtonsOf(UINT Flags) {
  using B = QMessageBox;
  switch (Flags & MB_TYPEMASK) {
  case MB_OKCANCEL:
    return {{B::Ok, IDOK}, {B::Cancel, IDCANCEL}};
  case 0x2: // abort, retry, ignore
    return {{B::Abort, IDABORT}, {B::Retry, IDRETRY}, {B::Ignore, IDIGNORE}};
  case MB_YESNOCANCEL:
    return {{B::Yes, IDYES}, {B::No, IDNO}, {B::Cancel, IDCANCEL}};
  case MB_YESNO:
    return {{B::Yes, IDYES}, {B::No, IDNO}};
  case 0x5: // retry, cancel
    return {{B::Retry, IDRETRY}, {B::Cancel, IDCANCEL}};
  default:
    return {{B::Ok, IDOK}};
  }
}

QMessageBox::Icon IconOf(UINT Flags) {
  switch (Flags & MB_ICONMASK) {
  case MB_ICONERROR:
    return QMessageBox::Critical;
  case MB_ICONQUESTION:
    return QMessageBox::Question;
  case MB_ICONWARNING:
    return QMessageBox::Warning;
  case MB_ICONINFORMATION:
    return QMessageBox::Information;
  default:
    return QMessageBox::NoIcon;
  }
}

int ShowHere(const std::string &Text, const std::string &Caption, UINT Flags) {
  const std::vector<TButton> Buttons = ButtonsOf(Flags);
  QMessageBox Box;
  Box.setWindowTitle(QString::fromStdString(Caption));
  Box.setTextFormat(Qt::PlainText);
  Box.setText(QString::fromStdString(Text));
  Box.setIcon(IconOf(Flags));
  QMessageBox::StandardButtons Set;
  for (const TButton &B : Buttons)
    Set |= B.Button;
  Box.setStandardButtons(Set);
  const UINT Default = (Flags & MB_DEFMASK) >> 8;
  Box.setDefaultButton(Buttons[Default < Buttons.size() ? Default : 0].Button);
  Box.exec();
  const QMessageBox::StandardButton Chosen = Box.standardButton(Box.clickedButton());
  for (const TButton &B : Buttons)
    if (B.Button == Chosen)
      return B.Answer;
  // Closed without a button (the loop was told to end while the box was
  // open): cancel where there is a cancel button, else the last button.
  for (const TButton &B : Buttons)
    if (B.Answer == IDCANCEL)
      return IDCANCEL;
  return Buttons.back().Answer;
}

} // namespace

int ShowQtMessageBox(const std::string &Text, const std::string &Caption, UINT Flags) {
  QCoreApplication *App = QCoreApplication::instance();
  if (App == nullptr)
    return 0; // no window can be shown
  if (QThread::currentThread() == App->thread())
    return ShowHere(Text, Caption, Flags);
  int Answer = 0;
  QMetaObject::invokeMethod(
      App, [&] { Answer = ShowHere(Text, Caption, Flags); }, Qt::BlockingQueuedConnection);
  return Answer;
}

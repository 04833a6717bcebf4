#include "gui/QtMessageBox.h"

#include "gui/GuiTestUtil.h"
#include "platform/MessageBox.h"

#include <QEventLoop>
#include <QKeyEvent>
#include <QPushButton>
#include <QThread>

#include <thread>

namespace {

using QtMessageBoxTest = QtAppTest;

// How the test ends the box: a click on a button, or the Escape key.
constexpr auto EscapeKey = QMessageBox::NoButton;

struct TBoxCase {
  const char *Name;
  UINT Flags;
  QMessageBox::Icon Icon;
  QMessageBox::StandardButtons Buttons;
  QMessageBox::StandardButton Default;
  QMessageBox::StandardButton Press; // EscapeKey: the Escape key
  int Answer;
};

const TBoxCase BoxCases[] = {
    {"PlainOkEscape", MB_OK, QMessageBox::NoIcon, QMessageBox::Ok, QMessageBox::Ok, EscapeKey,
     IDOK},
    {"OkCancelWarning", MB_OKCANCEL | MB_ICONWARNING, QMessageBox::Warning,
     QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok, QMessageBox::Cancel, IDCANCEL},
    {"YesNoQuestionSecondDefault", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2,
     QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No, QMessageBox::Yes,
     IDYES},
    {"YesNoCancelErrorEscape", MB_YESNOCANCEL | MB_ICONERROR | MB_DEFBUTTON3, QMessageBox::Critical,
     QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Cancel, EscapeKey,
     IDCANCEL},
    {"AbortRetryIgnoreInformation", 0x2 | MB_ICONINFORMATION, QMessageBox::Information,
     QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore, QMessageBox::Abort,
     QMessageBox::Ignore, 5},
    {"RetryCancel", 0x5, QMessageBox::NoIcon, QMessageBox::Retry | QMessageBox::Cancel,
     QMessageBox::Retry, QMessageBox::Retry, 4},
    {"DefaultPastTheButtonsIsTheFirst", MB_OK | MB_DEFBUTTON3, QMessageBox::NoIcon, QMessageBox::Ok,
     QMessageBox::Ok, QMessageBox::Ok, IDOK},
};

void Press(QMessageBox &Box, QMessageBox::StandardButton Button) {
  if (Button == EscapeKey) {
    QKeyEvent Escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&Box, &Escape);
  } else {
    Box.button(Button)->click();
  }
}

// The box shows the caption, the text as it is (no markup), the icon,
// buttons and default button of the flags, and answers with the button
// pressed.
TEST_F(QtMessageBoxTest, ShowsTheFlagsAndAnswersWithThePressedButton) {
  const std::string Text = "Line <b>one</b>\nline two & more";
  for (const TBoxCase &Case : BoxCases) {
    SCOPED_TRACE(Case.Name);
    bool Found = false;
    WhenBoxShows(
        [&](QMessageBox &Box) {
          EXPECT_EQ(Box.windowTitle(), "BRVServ");
          EXPECT_EQ(Box.text(), QString::fromStdString(Text));
          EXPECT_EQ(Box.textFormat(), Qt::PlainText);
          EXPECT_EQ(Box.icon(), Case.Icon);
          EXPECT_EQ(Box.standardButtons(), Case.Buttons);
          EXPECT_EQ(Box.standardButton(Box.defaultButton()), Case.Default);
          Press(Box, Case.Press);
        },
        &Found);
    EXPECT_EQ(ShowQtMessageBox(Text, "BRVServ", Case.Flags), Case.Answer);
    EXPECT_TRUE(Found);
  }
}

// A box asked for on another thread shows on the thread of Qt's loop, and the
// asking thread gets the answer.
TEST_F(QtMessageBoxTest, ABoxFromAnotherThreadShowsOnTheLoopThread) {
  QEventLoop Loop;
  TLoopGuard Guard;
  QThread *BoxThread = nullptr;
  bool Found = false;
  WhenBoxShows(
      [&](QMessageBox &Box) {
        BoxThread = Box.thread();
        Box.button(QMessageBox::No)->click();
      },
      &Found);
  int Answer = 0;
  std::thread Asker([&] {
    Answer = ShowQtMessageBox("Go on?", "BRVServ", MB_YESNO);
    QMetaObject::invokeMethod(&Loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  Loop.exec();
  Asker.join();
  ASSERT_FALSE(Guard.Fired());
  EXPECT_TRUE(Found);
  EXPECT_EQ(BoxThread, QCoreApplication::instance()->thread());
  EXPECT_EQ(Answer, IDNO);
}

} // namespace

// What the GUI tests share: the offscreen platform (set for the whole test
// program before any QApplication exists), a QApplication per test, and a way
// to answer the next modal box without blocking the test.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <gtest/gtest.h>
#include <memory>

// A QApplication on the offscreen platform for one test.
class QtAppTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(QCoreApplication::instance(), nullptr) << "an application was left behind";
    static int Argc = 1;
    static char Name[] = "gui_tests";
    static char *Argv[] = {Name, nullptr};
    FApp = std::make_unique<QApplication>(Argc, Argv);
    FApp->setQuitOnLastWindowClosed(false);
  }
  void TearDown() override { FApp.reset(); }

  std::unique_ptr<QApplication> FApp;
};

// Waits, inside the Qt loop that runs next on this thread, for a modal
// message box to show, then hands it to Answer (which clicks a button or
// presses a key). Gives up after a bounded number of looks; Found tells
// whether a box came.
inline void WhenBoxShows(std::function<void(QMessageBox &)> Answer, bool *Found, int Looks = 3000) {
  QTimer::singleShot(10, [Answer = std::move(Answer), Found, Looks]() mutable {
    if (auto *Box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
      *Found = true;
      Answer(*Box);
    } else if (Looks > 1) {
      WhenBoxShows(std::move(Answer), Found, Looks - 1);
    }
  });
}

// Ends every running Qt loop after a long while, so that a fault that keeps
// a loop from ending fails the test instead of hanging it. Fired() tells
// whether it had to.
class TLoopGuard {
public:
  TLoopGuard() {
    FTimer.setSingleShot(true);
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      FFired = true;
      QCoreApplication::exit(1);
    });
    FTimer.start(60000);
  }
  bool Fired() const { return FFired; }

private:
  QTimer FTimer;
  bool FFired = false;
};

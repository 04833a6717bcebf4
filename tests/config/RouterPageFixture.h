// The configuration window with the service module for its lookups, and the
// lookups' log lines (debug included) in a log file of the test's own.
#pragma once

#include "config/ConfigFixture.h"

#include "platform/Registry.h"
#include "support/LogEntries.h"
#include "support/LogFile.h"
#include "support/ServiceModule.h"

#include <QTimer>

#include <functional>
#include <ostream>

// Texts of the window in test messages.
inline void PrintTo(const QString &Text, std::ostream *Out) {
  *Out << '"' << Text.toStdString() << '"';
}

class RouterPageTest : public ConfigWindowTest {
protected:
  void SetUp() override {
    ConfigWindowTest::SetUp();
    TRegistry Registry;
    ASSERT_TRUE(Registry.OpenKey(SettingsKey, true));
    Registry.WriteInteger("LogToFile", 0);
    Registry.WriteInteger("LogToEvent", 4);
    Registry.WriteString("LogFileName", LogFile());
    Registry.CloseKey();
    // In memory too, so that a save before the window opens keeps them.
    LoadSettings();
  }

  std::string LogFile() const { return Dir.File("brv.log"); }
  std::vector<TLogEntry> Log() const { return ReadLogEntries(LogFile()); }

  // Shows the window on the given page and lays it out.
  void ShowPage(QWidget *Page) {
    Window->show();
    Window->BRVConfigPage->setCurrentWidget(Page);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
  }

  TServiceModule Module;
};

// Waits, inside the Qt loop that runs next on this thread, for a modal window
// of type T to show, then hands it to Answer. Gives up after a bounded number
// of looks; Found tells whether one came.
template <class T>
void WhenModalShows(std::function<void(T &)> Answer, bool *Found, int Looks = 3000) {
  QTimer::singleShot(5, [Answer = std::move(Answer), Found, Looks]() mutable {
    if (auto *Modal = qobject_cast<T *>(QApplication::activeModalWidget())) {
      *Found = true;
      Answer(*Modal);
    } else if (Looks > 1) {
      WhenModalShows<T>(std::move(Answer), Found, Looks - 1);
    }
  });
}

#include "config/BusyCall.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>

#include <exception>
#include <thread>

namespace {

// Holds back the window system's close requests while a call runs; the
// input that waits is delivered once the loop serves user input again.
class TCloseHold : public QObject {
public:
  TCloseHold() { QCoreApplication::instance()->installEventFilter(this); }
  ~TCloseHold() override { QCoreApplication::instance()->removeEventFilter(this); }

protected:
  bool eventFilter(QObject *, QEvent *Event) override {
    if (Event->type() == QEvent::Close && Event->spontaneous()) {
      Event->ignore();
      return true;
    }
    return false;
  }
};

class TBusyCursor {
public:
  TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
  TBusyCursor(const TBusyCursor &) = delete;
  TBusyCursor &operator=(const TBusyCursor &) = delete;
};

} // namespace

void RunWhileBusy(const std::function<void()> &Work) {
  TBusyCursor Cursor;
  TCloseHold Hold;
  QEventLoop Loop;
  std::exception_ptr Error;
  std::thread Worker([&] {
    try {
      Work();
    } catch (...) {
      Error = std::current_exception();
    }
    // Queued: the loop ends even when the call ends before it has begun.
    QMetaObject::invokeMethod(&Loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  Loop.exec(QEventLoop::ExcludeUserInputEvents);
  Worker.join();
  if (Error)
    std::rethrow_exception(Error);
}

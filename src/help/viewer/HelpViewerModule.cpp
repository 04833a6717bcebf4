// The viewer module's entries (HelpViewerApi.h). The windows share the
// process's QApplication (Qt is a shared library), so in the configuration
// window they run on its event loop; without one, GuiApp makes one that lives
// as long as the process.
#include "help/viewer/GuiApp.h"
#include "help/viewer/HelpViewerApi.h"
#include "help/viewer/HelpWindow.h"

#include <QPointer>
#include <map>
#include <vector>

#define BRV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// One window per help file, forgotten when it closes.
std::map<std::string, QPointer<THelpWindow>> &Windows() {
  static std::map<std::string, QPointer<THelpWindow>> Map;
  return Map;
}

} // namespace

BRV_EXPORT HWND BrvHelpShow(const char *HelpFile, DWORD ContextId) {
  if (HelpFile == nullptr || !GuiApp::Start())
    return nullptr;
  QPointer<THelpWindow> &Window = Windows()[HelpFile];
  if (Window.isNull()) {
    auto *Made = new THelpWindow(HelpFile);
    if (!Made->File().IsOpen()) {
      delete Made;
      return nullptr;
    }
    Window = Made;
  }
  if (!Window->ShowContext(ContextId))
    return nullptr;
  Window->show();
  Window->setWindowState(Window->windowState() & ~Qt::WindowMinimized);
  Window->raise();
  Window->activateWindow();
  return reinterpret_cast<HWND>(Window.data());
}

BRV_EXPORT void BrvHelpCloseAll() {
  // Taken out of the map first: a window that goes may change it.
  std::vector<QPointer<THelpWindow>> Open;
  for (const auto &[File, Window] : Windows())
    Open.push_back(Window);
  Windows().clear();
  for (const QPointer<THelpWindow> &Window : Open)
    if (!Window.isNull())
      delete Window.data();
}

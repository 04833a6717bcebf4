// The exported side of the GUI module (service/TrayModule.h): the tray icon,
// Qt's loop driving the host's descriptors, and message boxes as windows
// while the module is open with a display.
#include "service/TrayModule.h"

#include "config/ConfigModule.h"
#include "gui/LoopDriver.h"
#include "gui/QtMessageBox.h"
#include "gui/TrayIcon.h"
#include "help/viewer/GuiApp.h"
#include "platform/MessageBox.h"

#include <QApplication>

#include <atomic>
#include <memory>
#include <vector>

namespace {

struct TState {
  const BrvTrayHost *Host = nullptr;
  std::atomic<bool> AppStarted = false;
  std::unique_ptr<TLoopDriver> Driver;
  std::unique_ptr<TTrayIcon> Tray;
  bool InRun = false;
  bool QuitAsked = false;
};

TState &State() {
  static TState S;
  return S;
}

std::vector<int> HostDescriptors(const BrvTrayHost *Host) {
  std::vector<int> Fds(16);
  // The host's set can grow between two calls: ask again with room for it,
  // a bounded number of times.
  for (int Try = 0; Try < 8; ++Try) {
    int Count = Host->Descriptors(Host->Context, Fds.data(), static_cast<int>(Fds.size()));
    if (Count <= static_cast<int>(Fds.size())) {
      Fds.resize(Count > 0 ? Count : 0);
      return Fds;
    }
    Fds.resize(Count);
  }
  return Fds;
}

void Close();

int Open(const BrvTrayHost *Host) {
  TState &S = State();
  if (Host == nullptr || Host->Version != BRV_TRAY_INTERFACE_VERSION)
    return 0;
  if (S.AppStarted)
    Close();
  S.Host = Host;
  if (!GuiApp::Start())
    return 0;
  S.AppStarted = true;
  S.Driver = std::make_unique<TLoopDriver>([Host] { return HostDescriptors(Host); },
                                           [Host] { Host->Dispatch(Host->Context); });
  return TTrayIcon::TrayAvailable() ? 1 : 0;
}

int AddIcon(const char *Tip, const char *const *Items, int ItemCount) {
  TState &S = State();
  if (!S.AppStarted)
    return 0;
  S.Tray.reset();
  QStringList Texts;
  for (int I = 0; I < ItemCount; ++I)
    Texts << QString::fromUtf8(Items[I]);
  const BrvTrayHost *Host = S.Host;
  TTrayIcon::TCallbacks Callbacks{[Host](unsigned Message) { Host->Mouse(Host->Context, Message); },
                                  [Host](int Item) { Host->MenuItem(Host->Context, Item); }};
  auto Tray = std::make_unique<TTrayIcon>(TTrayIcon::ProgramIcon(),
                                          QString::fromUtf8(Tip != nullptr ? Tip : ""), Texts,
                                          std::move(Callbacks));
  if (!Tray->Show())
    return 0;
  S.Tray = std::move(Tray);
  return 1;
}

void PopupMenu() {
  if (State().Tray)
    State().Tray->PopupMenu();
}

void RemoveIcon() {
  // Hidden at once; the objects go in Close, since this may run inside one
  // of the icon's own callbacks.
  if (State().Tray)
    State().Tray->Remove();
}

void DescriptorsChanged() {
  if (State().Driver)
    State().Driver->Refresh();
}

void Run() {
  TState &S = State();
  if (S.QuitAsked || !S.AppStarted) {
    S.QuitAsked = false;
    return;
  }
  S.InRun = true;
  QApplication::exec();
  S.InRun = false;
}

void Quit() {
  TState &S = State();
  if (S.InRun)
    QCoreApplication::exit(0);
  else
    S.QuitAsked = true;
}

void Close() {
  TState &S = State();
  S.Tray.reset();
  S.Driver.reset();
  if (S.AppStarted)
    GuiApp::Stop();
  S.AppStarted = false;
  S.Host = nullptr;
  S.QuitAsked = false;
}

int ShowMessageBox(const char *Text, const char *Caption, unsigned Flags) {
  const std::string TextString = Text != nullptr ? Text : "";
  const std::string CaptionString = Caption != nullptr ? Caption : "";
  if (State().AppStarted)
    return ShowQtMessageBox(TextString, CaptionString, Flags);
  // Printed here: the host's MessageBox may be routed to this very function.
  return PrintMessageBox(TextString, Flags);
}

const BrvTrayModule Table{BRV_TRAY_INTERFACE_VERSION,
                          Open,
                          AddIcon,
                          PopupMenu,
                          RemoveIcon,
                          DescriptorsChanged,
                          Run,
                          Quit,
                          Close,
                          ShowMessageBox,
                          RunConfigWindow};

} // namespace

extern "C" [[gnu::visibility("default")]] const BrvTrayModule *brv_tray_module() {
  return &Table;
}

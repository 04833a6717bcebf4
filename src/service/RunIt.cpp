#include "service/RunIt.h"

#include "platform/Paths.h"
#include "platform/StopRequest.h"
#include "platform/SysError.h"
#include "service/BRVUtil.h"
#include "service/ThreadUnit.h"
#include "service/TrayLoader.h"
#include "settings/RegUnit.h"

#include <stdexcept>
#include <vector>

bool NoTrayIcon = false;

namespace {

// The menu, in this order.
enum { ItemReset, ItemRecheck, ItemExit };
const char *const MenuItems[] = {"&Reset", "Re&check", "E&xit"};

TBRVRunIt *Self(void *Context) {
  return static_cast<TBRVRunIt *>(Context);
}

// The one-check run ends itself once its check has ended: a check that a
// wake started meanwhile runs to its end. Any other end (a signal, /stop,
// the menu's Exit, the one-check run's before its check ended) stops the
// check in progress.
TCheckInProgress CheckAtEnd() {
  return RunOnceMode && MonitorThread && MonitorThread->OneCheckEnded() ? TCheckInProgress::RunToEnd
                                                                        : TCheckInProgress::Stop;
}

} // namespace

TBRVRunIt::TBRVRunIt(std::unique_ptr<TStopSignals> Signals) : FStopSignals(std::move(Signals)) {
  FWindow = TBusWindow::Create(RunItWindowText);
  if (!FWindow)
    throw std::runtime_error(std::string("Cannot create the window \"") + RunItWindowText +
                             "\": " + RuntimeFault(WindowBusDir(), GetLastError()));
  FWatch = TMessageLoop::Main().AddWatch(FWindow->Fd(), [this] { TakeMessages(); });
  if (FStopSignals->Fd() >= 0)
    FStopWatch = TMessageLoop::Main().AddWatch(FStopSignals->Fd(), [this] {
      FStopSignals->Take();
      Exit1Click();
    });
  if (!NoTrayIcon)
    AddTrayIcon();
  MonitorThread = std::make_unique<TBRVThread>(false);
  LogIt("\"Brisvane\" started.", EVENTLOG_INFORMATION_TYPE);
}

TBRVRunIt::~TBRVRunIt() {
  EndMonitorThread(CheckAtEnd());
}

void TBRVRunIt::TTrayCloser::operator()(const BrvTrayModule *Tray) const {
  TMessageLoop::Main().SetDescriptorsChanged(nullptr);
  Tray->RemoveIcon();
  CloseTrayModule(Tray);
}

void TBRVRunIt::AddTrayIcon() {
  std::string Reason;
  const BrvTrayModule *Loaded = LoadTrayModule(Reason);
  if (Loaded == nullptr) {
    LogIt("No tray icon: " + Reason + ".", DebugEventType);
    return;
  }
  FHost.Version = BRV_TRAY_INTERFACE_VERSION;
  FHost.Context = this;
  FHost.Mouse = [](void *Context, unsigned Message) {
    Self(Context)->WndProc(MSG{nullptr, WM_TRAYNOTIFY, 0, static_cast<LPARAM>(Message)});
  };
  FHost.MenuItem = [](void *Context, int Item) {
    if (Item == ItemReset)
      Self(Context)->Reset1Click();
    else if (Item == ItemRecheck)
      Self(Context)->Recheck1Click();
    else if (Item == ItemExit)
      Self(Context)->Exit1Click();
  };
  FHost.Descriptors = [](void *, int *Fds, int Max) {
    const std::vector<int> All = TMessageLoop::Main().Descriptors();
    for (int I = 0; I < Max && I < static_cast<int>(All.size()); ++I)
      Fds[I] = All[I];
    return static_cast<int>(All.size());
  };
  FHost.Dispatch = [](void *) { TMessageLoop::Main().DispatchReady(); };
  TTrayHandle Tray(Loaded);
  if (OpenTrayModule(Loaded, &FHost) == 0) {
    Tray.reset();
    LogIt("No tray icon: no system tray.", DebugEventType);
    return;
  }
  if (Tray->AddIcon("Brisvane", MenuItems, 3) == 0) {
    Tray.reset();
    LogIt("No tray icon: the icon could not be shown.", DebugEventType);
    return;
  }
  FTray = std::move(Tray);
  TMessageLoop::Main().SetDescriptorsChanged([Loaded] { Loaded->DescriptorsChanged(); });
}

void TBRVRunIt::Run() {
  if (FTray)
    FTray->Run();
  else
    TMessageLoop::Main().Run();
}

void TBRVRunIt::TakeMessages() {
  MSG Message;
  while (FWindow->PeekMessage(Message))
    WndProc(Message);
}

void TBRVRunIt::WndProc(const MSG &Message) {
  if (Message.message == WM_TRAYNOTIFY) {
    if (Message.lParam == BRV_TRAY_RBUTTONDOWN && FTray)
      FTray->PopupMenu();
  } else if (Message.message == WM_RUNCOMMAND) {
    switch (Message.lParam) {
    case CommandStop:
      Exit1Click();
      break;
    case CommandReset:
      Reset1Click();
      break;
    case CommandRecheck:
      Recheck1Click();
      break;
    default:
      break;
    }
  }
}

void TBRVRunIt::Exit1Click() {
  if (FEnded) {
    // The one-check run lets a check that a wake started run to its end; a
    // stop meanwhile (a signal, /stop) stops that check too.
    RequestStop();
    return;
  }
  FEnded = true;
  if (FTray)
    FTray->RemoveIcon();
  if (MonitorThread && CheckAtEnd() == TCheckInProgress::RunToEnd) {
    // The loop runs on while the check ends, so that a stop still reaches it.
    MonitorThread->Shutdown();
    FThreadEnd = TMessageLoop::Main().AddWatch(MonitorThread->FinishedFd(), [this] {
      FThreadEnd.Reset();
      EndRun();
    });
    return;
  }
  EndRun();
}

void TBRVRunIt::EndRun() {
  EndMonitorThread(CheckAtEnd()); // serves the thread's log calls meanwhile
  LogIt("\"Brisvane\" stopped.", EVENTLOG_INFORMATION_TYPE);
  if (FTray)
    FTray->Quit();
  TMessageLoop::Main().Quit();
}

void TBRVRunIt::Reset1Click() {
  if (MonitorThread != nullptr)
    MonitorThread->Reset();
}

void TBRVRunIt::Recheck1Click() {
  if (MonitorThread != nullptr)
    MonitorThread->Recheck();
}

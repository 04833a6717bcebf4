// TBRVRunIt, the tray window: the hidden main window of the run modes
// (/runit, /runonce and the hidden run of Windows 9x). It is the window
// "BRVRunIt" on the window bus, by which other processes send it commands
// (WM_RUNCOMMAND), starts the monitor thread and ends it again, and shows the
// tray icon with Reset, Recheck and Exit where the tray module can show one.
#pragma once

#include "platform/MessageLoop.h"
#include "platform/StopSignals.h"
#include "platform/WindowBus.h"
#include "service/TrayModule.h"

#include <memory>

// No tray icon: set by the program entry for /runonce and for the hidden run
// of Windows 9x once it has registered as a service process.
extern bool NoTrayIcon;

class TBRVRunIt {
public:
  // Puts the window "BRVRunIt" on the bus, adds the tray icon unless
  // NoTrayIcon, starts the monitor thread and logs "\"Brisvane\" started.".
  // SIGINT, SIGHUP and SIGTERM, caught by Signals (made before any thread
  // starts), then end the run as Exit does; one caught before ends it at
  // once. Raises std::runtime_error when the window cannot be made.
  explicit TBRVRunIt(std::unique_ptr<TStopSignals> Signals);
  // Ends a monitor thread that still runs; the icon and the window go with
  // the members.
  ~TBRVRunIt();
  TBRVRunIt(const TBRVRunIt &) = delete;
  TBRVRunIt &operator=(const TBRVRunIt &) = delete;

  // Runs the main thread's loop (the tray module's, while it shows the icon)
  // until Exit1Click ends the application.
  void Run();

  // Every message to the window: the icon's right click opens the menu;
  // WM_RUNCOMMAND 1 exits, 129 resets, 130 rechecks; anything else is ignored.
  void WndProc(const MSG &Message);

  // Removes the icon, ends the monitor thread (a check in progress is
  // stopped, except the one-check run's, which runs to its end), waits for
  // it (serving its log calls meanwhile), frees it, logs "\"Brisvane\"
  // stopped." and ends the loop. While the one-check run's check runs to its
  // end the loop runs on; a later call (a stop that comes meanwhile) stops
  // that check. A call after the end does nothing more.
  void Exit1Click();
  void Reset1Click();
  void Recheck1Click();

  bool HasTrayIcon() const { return FTray != nullptr; }

private:
  // Ends the tray module: the loop stops telling it of its descriptors, the
  // icon goes and the module closes.
  struct TTrayCloser {
    void operator()(const BrvTrayModule *Tray) const;
  };
  using TTrayHandle = std::unique_ptr<const BrvTrayModule, TTrayCloser>;

  void AddTrayIcon();
  // Ends the monitor thread (Exit1Click's end), logs the stop and ends the
  // loop.
  void EndRun();
  // Takes every message that waits on the window.
  void TakeMessages();

  // Each watch is declared after the descriptor it watches, and the tray
  // after the host it holds: members go in reverse order (also when the
  // constructor fails), so a watch or the tray goes before what it uses.
  std::unique_ptr<TStopSignals> FStopSignals;
  TMessageLoop::TWatch FStopWatch;
  std::unique_ptr<TBusWindow> FWindow;
  TMessageLoop::TWatch FWatch;
  BrvTrayHost FHost{};             // the module holds it while it is open
  TTrayHandle FTray;               // while the icon is shown
  TMessageLoop::TWatch FThreadEnd; // while a check runs to its end
  bool FEnded = false;
};

// The tray icon of the run mode: the program's icon in the system tray with a
// tool tip and a popup menu. Mouse actions on the icon and chosen menu items
// go to the owner as callbacks; the icon opens its menu only when the owner
// asks for it (PopupMenu), as the owner does on a right click.
#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;

// Mouse messages on the icon, as the tray window's procedure takes them.
constexpr unsigned TrayLButtonDown = 0x0201;
constexpr unsigned TrayLButtonDblClk = 0x0203;
constexpr unsigned TrayRButtonDown = 0x0204;

class TTrayIcon {
public:
  // Mouse(message): a right click (TrayRButtonDown), a left click
  // (TrayLButtonDown) or a double click (TrayLButtonDblClk) on the icon.
  // MenuItem(position): the item of Items at that position was chosen.
  struct TCallbacks {
    std::function<void(unsigned Message)> Mouse;
    std::function<void(int Item)> MenuItem;
  };

  // The icon with Image and Tip and a menu of Items in this order ("&" marks
  // an item's mnemonic); not shown yet.
  TTrayIcon(const QIcon &Image, const QString &Tip, const QStringList &Items, TCallbacks Callbacks);
  // Must not run inside one of the icon's own callbacks (Remove can).
  ~TTrayIcon();
  TTrayIcon(const TTrayIcon &) = delete;
  TTrayIcon &operator=(const TTrayIcon &) = delete;

  // Whether the desktop has a system tray to show an icon in.
  static bool TrayAvailable();
  // The program's icon image.
  static QIcon ProgramIcon();

  // Shows the icon; True when it is shown.
  bool Show();
  // Opens the menu at the mouse cursor and returns at once.
  void PopupMenu();
  // Hides the icon and closes the menu; after it nothing more is reported.
  // Safe inside the icon's own callbacks.
  void Remove();

  QSystemTrayIcon &Icon() { return *FIcon; }
  QMenu &Menu() { return *FMenu; }

private:
  TCallbacks FCallbacks;
  bool FRemoved = false;
  std::unique_ptr<QMenu> FMenu;
  std::unique_ptr<QSystemTrayIcon> FIcon;
};

/*
 * Wraps an owned QSystemTrayIcon and QMenu and turns Qt's activation reasons and menu triggers
 * into the owner's Mouse and MenuItem callbacks. Both handlers check FRemoved first, so nothing
 * reaches the callbacks after Remove, while the Qt objects live until destruction.
 */
#include "gui/TrayIcon.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>

TTrayIcon::TTrayIcon(const QIcon &Image, const QString &Tip, const QStringList &Items,
                     TCallbacks Callbacks)
    : FCallbacks(std::move(Callbacks)), FMenu(std::make_unique<QMenu>()),
      FIcon(std::make_unique<QSystemTrayIcon>(Image)) {
  FIcon->setToolTip(Tip);
  for (int I = 0; I < Items.size(); ++I) {
    QAction *Item = FMenu->addAction(Items[I]);
    QObject::connect(Item, &QAction::triggered, FMenu.get(), [this, I] {
      if (!FRemoved && FCallbacks.MenuItem)
        FCallbacks.MenuItem(I);
    });
  }
  // No context menu is set on the icon: the owner opens it on a right click.
  QObject::connect(FIcon.get(), &QSystemTrayIcon::activated, FIcon.get(),
                   [this](QSystemTrayIcon::ActivationReason Reason) {
                     unsigned Message;
                     switch (Reason) {
                     case QSystemTrayIcon::Context:
                       Message = TrayRButtonDown;
                       break;
                     case QSystemTrayIcon::Trigger:
                       Message = TrayLButtonDown;
                       break;
                     case QSystemTrayIcon::DoubleClick:
                       Message = TrayLButtonDblClk;
                       break;
                     default:
                       return; // the middle button and the rest: nothing
                     }
                     if (!FRemoved && FCallbacks.Mouse)
                       FCallbacks.Mouse(Message);
                   });
}

TTrayIcon::~TTrayIcon() {
  Remove();
}

bool TTrayIcon::TrayAvailable() {
  return QSystemTrayIcon::isSystemTrayAvailable();
}

QIcon TTrayIcon::ProgramIcon() {
  // Falls back to a style icon when the application sets none, so the tray still gets an image.
  QIcon Image = QApplication::windowIcon();
  if (Image.isNull())
    Image = QApplication::style()->standardIcon(QStyle::SP_DriveNetIcon);
  return Image;
}

bool TTrayIcon::Show() {
  if (FRemoved || !TrayAvailable())
    return false;
  FIcon->show();
  // The result is the icon's visibility after show(), not the call itself.
  return FIcon->isVisible();
}

void TTrayIcon::PopupMenu() {
  if (!FRemoved)
    FMenu->popup(QCursor::pos());
}

void TTrayIcon::Remove() {
  // The flag comes first, and the objects are only closed and hidden, not freed, which is why
  // Remove can run inside a callback.
  FRemoved = true;
  FMenu->close();
  FIcon->hide();
}

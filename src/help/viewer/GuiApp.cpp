#include "help/viewer/GuiApp.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QString>

#include <cstdlib>
#include <string>

namespace {

const char OffscreenPlatform[] = "offscreen";

// QApplication keeps a reference to its argument count and the argument
// strings for its whole life.
int Argc = 0;
char *Argv[4] = {};
std::string Args[3];
QApplication *Owned = nullptr;

std::string Env(const char *Name) {
  const char *Value = std::getenv(Name);
  return Value != nullptr ? Value : "";
}

// The platforms to try, in Qt's list form "a;b": the one asked for, else the
// display servers that the environment names. Empty when there is none.
std::string WantedPlatforms() {
  std::string Asked = Env("QT_QPA_PLATFORM");
  if (!Asked.empty())
    return Asked;
  std::string List;
  if (!Env("WAYLAND_DISPLAY").empty())
    List = "wayland";
  if (!Env("DISPLAY").empty())
    List += List.empty() ? "xcb" : ";xcb";
  return List;
}

} // namespace

namespace GuiApp {

bool Start() {
  if (QCoreApplication::instance() != nullptr)
    return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
  const std::string Wanted = WantedPlatforms();
  if (Wanted.empty())
    return false;
  // Qt ends the process when no platform of its list starts, so an unreachable
  // display server falls back to the offscreen platform, which always starts;
  // landing there means there is no display.
  const bool OffscreenAsked =
      QString::fromStdString(Wanted).split(';').contains(OffscreenPlatform, Qt::CaseInsensitive);
  Args[0] = "BRVServ";
  Args[1] = "-platform";
  Args[2] = OffscreenAsked ? Wanted : Wanted + ";" + OffscreenPlatform;
  for (int I = 0; I < 3; ++I)
    Argv[I] = Args[I].data();
  Argv[3] = nullptr;
  Argc = 3;
  // The failed attempts on the way would each print a warning.
  QLoggingCategory::setFilterRules("qt.qpa.*=false");
  Owned = new QApplication(Argc, Argv);
  QLoggingCategory::setFilterRules(QString());
  if (!OffscreenAsked && QGuiApplication::platformName() == OffscreenPlatform) {
    Stop();
    return false;
  }
  // Closing a message box must not end the loop: the program decides when.
  Owned->setQuitOnLastWindowClosed(false);
  return true;
}

void Stop() {
  delete Owned;
  Owned = nullptr;
}

} // namespace GuiApp

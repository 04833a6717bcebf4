// Finding the tray-icon module (TrayModule.h) at run time: the library
// "libbrvgui.so" in the folder of the executable, loaded only where a display
// is there to show an icon on.
#pragma once

#include "service/TrayModule.h"

#include <string>

// The module's table, or null with Reason telling why there is no icon: no
// display (neither DISPLAY nor WAYLAND_DISPLAY set), the offscreen platform
// (QT_QPA_PLATFORM=offscreen, which has no system tray), a module that is
// missing or cannot be loaded, or one of another interface version. A loaded
// module stays loaded for the life of the process.
const BrvTrayModule *LoadTrayModule(std::string &Reason);

// The module's table, or null with Reason telling why: a module that is
// missing or cannot be loaded, or one of another interface version. Asks for
// no display; the module's operations find out themselves.
const BrvTrayModule *LoadGuiModule(std::string &Reason);

// Message boxes of this process become the module's windows (Module's
// MessageBox), or are printed again when Module is null.
void UseModuleMessageBox(const BrvTrayModule *Module);

// The module's path: the folder of the executable and BRV_TRAY_MODULE_FILE.
std::string TrayModulePath();

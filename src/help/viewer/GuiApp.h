// The process's Qt application, for the modules that show windows (the GUI
// module, the help viewer; each compiles this file in). It is made on the
// process's main thread, and only where a display is there to show windows
// on: a display server that the environment names and that answers, or the
// platform that QT_QPA_PLATFORM asks for.
#pragma once

namespace GuiApp {

// Starts the application unless one exists already (then that one is used).
// False, with no application left behind, when there is no display: no
// platform asked for and neither WAYLAND_DISPLAY nor DISPLAY set, or a display
// server that cannot be reached. Never aborts the process for want of one.
bool Start();

// Ends the application that Start made; one that existed before stays.
void Stop();

} // namespace GuiApp

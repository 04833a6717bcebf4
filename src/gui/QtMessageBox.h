// Message boxes as Qt windows: the GUI module's hook for MessageBox
// (platform/MessageBox.h) while it runs with a display.
#pragma once

#include "platform/WinTypes.h"

#include <string>

// Shows Text in a modal box captioned Caption, with the buttons, icon and
// default button of Flags (MB_*), and returns the answer (IDOK, IDCANCEL,
// IDYES, IDNO ...). Closing the box with Escape or its close button gives the
// answer of its cancelling button where it has one. Called on another thread,
// the box is shown on the thread of Qt's loop and the call waits for it.
// 0 when no QApplication exists.
int ShowQtMessageBox(const std::string &Text, const std::string &Caption, UINT Flags);

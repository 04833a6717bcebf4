// The help viewer module: the window part of the help control (Qt and
// chmlib), loaded by the control from its own folder only when the first
// topic is to be shown. Plain C entries, looked up by these names.
#pragma once

#include "platform/WinTypes.h"
#include "platform/WindowBus.h"

constexpr const char *HelpViewerFileName = "libbrvhelpview.so";

extern "C" {
// Shows the topic of ContextId from HelpFile in the help window of that file
// (made on first use, reused and raised after), without parent, at the
// front. Returns the window, or null when the file cannot be read, the id has
// no topic or there is no display. A QApplication is made when none exists.
using TBrvHelpShow = HWND (*)(const char *HelpFile, DWORD ContextId);
// Closes every help window.
using TBrvHelpCloseAll = void (*)();
}
constexpr const char *HelpViewerShowEntry = "BrvHelpShow";
constexpr const char *HelpViewerCloseAllEntry = "BrvHelpCloseAll";

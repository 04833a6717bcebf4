// The interface of the help control: the shared library of our own that
// shows topics of compiled help files (.chm) by context id. The help layer
// loads it at run time (help/hh.h) and calls it through these entry points;
// the library exports them under the names HtmlHelpA and HtmlHelpW.
#pragma once

#include "platform/WinTypes.h"
#include "platform/WindowBus.h"

#include <cstring>
#include <string>
#include <strings.h>

// The library's file name: found by this bare name through the library search
// path, else by the path in its class entry, else in the system folder.
constexpr const char *HelpControlFileName = "libbrvhhctrl.so";

// Commands.
constexpr UINT HH_HELP_CONTEXT = 0x0F; // Data: the context id; shows its topic
constexpr UINT HH_CLOSE_ALL = 0x12;    // Data: 0; closes every help window

// The help file of a help path: without an "mk:@MSITStore:" or "ms-its:"
// prefix, a "::/topic" and a ">window" suffix.
inline std::string HelpFileOfPath(std::string Path) {
  for (const char *Prefix : {"mk:@MSITStore:", "ms-its:"})
    if (strncasecmp(Path.c_str(), Prefix, strlen(Prefix)) == 0)
      Path.erase(0, strlen(Prefix));
  Path = Path.substr(0, Path.find('>'));
  return Path.substr(0, Path.find("::"));
}

// An entry point: the caller's window, the help file (an "mk:@MSITStore:" or
// "ms-its:" prefix, a "::/topic" and a ">window" suffix are allowed), the
// command and its data. Returns the help window shown, or null.
// HtmlHelpA takes the file as 8-bit text, HtmlHelpW as UTF-16.
extern "C" {
using THtmlHelpA = HWND (*)(HWND Caller, const char *File, UINT Command, DWORD Data);
using THtmlHelpW = HWND (*)(HWND Caller, const char16_t *File, UINT Command, DWORD Data);
}

// The caller window that leaves a help window independent of the
// application's windows (no parent).
inline HWND GetDesktopWindow() {
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(0x10010));
}

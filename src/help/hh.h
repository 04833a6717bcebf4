// Loader of the help control (HtmlHelpApi.h): finds and loads the library at
// start-up, in every run mode, and unloads it at exit. Nothing else loads it
// or looks up its entry points. Loading the control maps no window toolkit:
// the control loads its window part only when it first shows a topic.
#pragma once

#include "help/HtmlHelpApi.h"

#include <string>

// The loaded library (a dlopen handle); null = not loaded.
extern void *HelpControlModule;
// The start-up loads the library only when set (it always is).
extern bool LoadHelpControlAtStart;
// The entry points, null whenever the library is not loaded. HtmlHelp is
// "HtmlHelpA" again: the one that the help hook calls.
extern THtmlHelpA HtmlHelpA;
extern THtmlHelpW HtmlHelpW;
extern THtmlHelpA HtmlHelp;

// The class entry that names the library: HKEY_CLASSES_ROOT, this key, its
// default value (may begin with %SystemRoot%).
constexpr const char *HelpControlClassKey =
    "CLSID\\{adb880a6-d8ff-11cf-9377-00aa003b7a11}\\InprocServer32";

// Loads the library unless loaded: by its bare name (the library search path,
// the executable's run path included), else from FindHelpControlPath when a
// file is there; then looks up the entry points.
void LoadHelpControl();
// Frees the library and clears the entry points; nothing when not loaded.
void UnloadHelpControl();

// The file of the loaded library; FindHelpControlPath when none is loaded.
// The help layer reads the control's version from here, so that the version
// is that of the library in use wherever the search path found it.
std::string HelpControlPath();

// The library's path: the class entry's value (%SystemRoot% expanded) when a
// file exists there, else HHGetSystemDir + "/" + HelpControlFileName (whether
// or not that file exists).
std::string FindHelpControlPath();

// A path that begins with %SystemRoot% (any letter case) gets HHGetWindowsDir
// in its place; any other path stays as it is.
void ExpandSystemRoot(std::string &Path);

// The system folder and the Windows folder (platform/Paths.h), without one
// trailing "/".
std::string HHGetSystemDir();
std::string HHGetWindowsDir();

// Module start-up and exit: once per process (a start-up counter), the
// start-up after the settings, the exit after the diagnostic log's exit.
void InitHelpControl();
void DoneHelpControl();

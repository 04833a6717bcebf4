// Small routines of the help layer: texts and folders, file versions and the
// release names of the help control and the browser library, and starting a
// program with an error report. Texts are 8-bit (UTF-8); positions count
// from 1 and a match never begins inside a multi-byte character.
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>
#include <string>

// Position (from 1) of the first Sub in Text; 0 when none or either is empty.
int StrPosition(const std::string &Text, const std::string &Sub);
// Replaces the first Find by Repl; its position, 0 when Find does not occur.
int ReplaceFirst(std::string &Text, const std::string &Find, const std::string &Repl);
// Replaces every Find (each search starts again at the beginning, so Repl
// must not contain Find); the number of replacements.
int ReplaceAll(std::string &Text, const std::string &Find, const std::string &Repl);
// Every backslash becomes "/".
void ForwardSlashes(std::string &Text);
void StripLeading(std::string &Text, char Ch);
void StripTrailing(std::string &Text, char Ch);
void StripBoth(std::string &Text, char Ch);
// Count copies of Ch; empty for 0 or less.
std::string RepeatChar(char Ch, int Count);
// "YES" or "NO".
std::string YesNo(bool Flag);

// The Windows folder and the system folder of the platform layer, and the
// temporary folder ("/tmp" when it is no existing folder), each without any
// trailing "/".
std::string GetWindowsFolder();
std::string GetSystemFolder();
std::string GetTempFolder();

// A four-part version a.b.c.d.
struct TFileVersion {
  uint16_t A = 0, B = 0, C = 0, D = 0;
  std::string Text; // "a.b.c.d"; empty when the version was not readable
};

// The file version of FileName's version resource; zeros and an empty text
// when the file is missing or has none.
TFileVersion GetFileVersionParts(const std::string &FileName);
std::string GetFileVersionText(const std::string &FileName);
// 1, 0 or -1 as the first version is greater, equal or smaller.
int CompareVersions(uint16_t A1, uint16_t B1, uint16_t C1, uint16_t D1, uint16_t A2, uint16_t B2,
                    uint16_t C2, uint16_t D2);
// The version of GetSystemFolder + "/Shdocvw.dll"; the oldest releases'
// form 4.70.0.n is reported as 4.70.n.0.
TFileVersion GetBrowserVersion();
// The release names of the help control (FindHelpControlPath) and of the
// browser library; empty when the version is not readable.
std::string HelpControlFriendlyVersion();
std::string BrowserFriendlyVersion();
// The release name of a help control or browser library of that version
// (Version.Text not empty).
std::string HelpControlReleaseName(const TFileVersion &Version);
std::string BrowserReleaseName(const TFileVersion &Version);

// Starts FileName with Params: a program directly, anything else (a
// document, an address) through xdg-open. True when started; otherwise a
// message box (and a diagnostic line in debug mode) tells the file, the
// parameters and LastErrorText, and the result is False.
bool ShellOpen(const std::string &FileName, const std::string &Params);
// "[Error:n] " and the text for the calling thread's last error n.
std::string LastErrorText();

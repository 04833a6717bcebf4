// Message boxes. The GUI module shows them as windows once it has installed
// its hook; until then (no display, no GUI module, a mode without windows) a
// box prints its text: information to stdout, warnings and errors to stderr.
#pragma once

#include "platform/WinTypes.h"

#include <functional>
#include <string>

// Buttons.
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_TYPEMASK = 0xF;
// Icons.
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr UINT MB_ICONMASK = 0xF0;
// Default button.
constexpr UINT MB_DEFBUTTON1 = 0x000;
constexpr UINT MB_DEFBUTTON2 = 0x100;
constexpr UINT MB_DEFBUTTON3 = 0x200;
constexpr UINT MB_DEFMASK = 0xF00;

// Answers.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// What a printed box is: it picks the stream. FromIcon: an error or warning
// icon prints to stderr, anything else to stdout. A plain box (no icon) that
// reports a failure says so with Error.
enum class TMessageKind { FromIcon, Information, Error };

// Shows Text in a box captioned Caption with the buttons and icon of Flags and
// returns the button chosen. Printed, the box shows only its text (one line
// end added) and answers with its default button.
int MessageBox(const std::string &Text, const std::string &Caption, UINT Flags,
               TMessageKind Kind = TMessageKind::FromIcon);

// The printed box, whatever hook is installed: for a hook that cannot show a
// window (it must not call MessageBox, which would call it again).
int PrintMessageBox(const std::string &Text, UINT Flags,
                    TMessageKind Kind = TMessageKind::FromIcon);

// Replaces the printing with Hook (an empty hook brings the printing back).
// The hook gets the text, caption and flags and returns the button chosen.
using TMessageBoxHook =
    std::function<int(const std::string &Text, const std::string &Caption, UINT Flags)>;
void SetMessageBoxHook(TMessageBoxHook Hook);

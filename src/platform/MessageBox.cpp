/*
 * Sends each message box either to the hook set by SetMessageBoxHook or to a printed line on
 * stdout or stderr. The hook is one global guarded by HookLock. MessageBox copies it under the
 * lock and calls the copy after the lock is released, so a hook may itself call SetMessageBoxHook.
 */
#include "platform/MessageBox.h"

#include <cstdio>
#include <iterator>
#include <mutex>

namespace {

std::mutex HookLock;
TMessageBoxHook Hook;

// The buttons of each button set, left to right.
int DefaultButton(UINT Flags) {
  static const int Buttons[][3] = {
      {IDOK, IDOK, IDOK},         // MB_OK
      {IDOK, IDCANCEL, IDCANCEL}, // MB_OKCANCEL
      {3, 4, 5},                  // abort, retry, ignore
      {IDYES, IDNO, IDCANCEL},    // MB_YESNOCANCEL
      {IDYES, IDNO, IDNO},        // MB_YESNO
      {4, IDCANCEL, IDCANCEL},    // retry, cancel
  };
  // Example: MB_YESNO | MB_DEFBUTTON2 (0x104) gives Type 4 and Default 1, so the answer is IDNO. A
  // default beyond the third button falls back to the first, and a button set beyond the table
  // answers IDOK.
  UINT Type = Flags & MB_TYPEMASK;
  UINT Default = (Flags & MB_DEFMASK) >> 8;
  if (Type >= std::size(Buttons))
    return IDOK;
  return Buttons[Type][Default < 3 ? Default : 0];
}

bool PrintsToStderr(UINT Flags, TMessageKind Kind) {
  switch (Kind) {
  case TMessageKind::Information:
    return false;
  case TMessageKind::Error:
    return true;
  case TMessageKind::FromIcon:
    break;
  }
  // Only reached for FromIcon. A question, information or missing icon prints to stdout.
  UINT Icon = Flags & MB_ICONMASK;
  return Icon == MB_ICONERROR || Icon == MB_ICONWARNING;
}

} // namespace

int MessageBox(const std::string &Text, const std::string &Caption, UINT Flags, TMessageKind Kind) {
  TMessageBoxHook Shown;
  {
    std::lock_guard<std::mutex> Guard(HookLock);
    Shown = Hook;
  }
  if (Shown)
    return Shown(Text, Caption, Flags);
  return PrintMessageBox(Text, Flags, Kind);
}

int PrintMessageBox(const std::string &Text, UINT Flags, TMessageKind Kind) {
  // The caption is not printed. The flush puts the text out before the answer returns.
  FILE *Stream = PrintsToStderr(Flags, Kind) ? stderr : stdout;
  std::fwrite(Text.data(), 1, Text.size(), Stream);
  std::fputc('\n', Stream);
  std::fflush(Stream);
  return DefaultButton(Flags);
}

void SetMessageBoxHook(TMessageBoxHook NewHook) {
  std::lock_guard<std::mutex> Guard(HookLock);
  Hook = std::move(NewHook);
}

// The window bus: top-level windows that other processes of the same user
// find by their text and post messages to. Each window is a Unix datagram
// socket "<pid>-<n>.sock" in the folder "windows" of the user's runtime
// folder, with its text beside it in "<pid>-<n>.text". Posting sends one
// datagram without waiting; the window's owner polls the socket in its
// message loop and takes the messages. Sockets left behind by a process that
// died are skipped and removed when the bus is enumerated or posted to, and
// when a window is made. The bus lives only in a folder of this user's own,
// and a window takes messages only from its own user (or root).
#pragma once

#include "platform/Handles.h"
#include "platform/UniqueFd.h"

#include <cstdint>
#include <memory>
#include <string>

struct HWND__;
using HWND = HWND__ *; // never dereferenced: it names a window on the bus
using WPARAM = uintptr_t;
using LPARAM = intptr_t;

constexpr UINT WM_USER = 0x0400;

constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_NOT_ENOUGH_QUOTA = 1816;

struct MSG {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// The folder of the bus in the user's runtime folder.
std::string WindowBusDir();

// A window of this process on the bus. It is a waitable: its descriptor is
// readable, and Claim() True, while a message waits; Claim takes nothing.
class TBusWindow : public TWaitable {
public:
  // Puts a new window with Text on the bus. Null with the last error set when
  // the runtime folder or the socket cannot be made.
  static std::unique_ptr<TBusWindow> Create(const std::string &Text);
  ~TBusWindow() override; // leaves the bus

  HWND Handle() const { return FHandle; }
  const std::string &Text() const { return FText; }
  // Replaces the text that other processes read. False with the last error
  // set when it cannot be written (the old text stays).
  bool SetText(const std::string &Text);

  int Fd() const override { return FSocket.Get(); }
  bool Claim() override;
  // Takes the next message without waiting. False when none waits.
  bool PeekMessage(MSG &Msg);

private:
  TBusWindow(HWND Handle, std::string Base, UniqueFd Socket, std::string Text);

  HWND FHandle;
  std::string FBase; // path without ".sock" / ".text"
  UniqueFd FSocket;
  std::string FText;
};

// Calls Proc for every live window on the bus (this process's included), in a
// fixed order, until Proc returns False. Returns False when Proc stopped the
// enumeration, else True.
using WNDENUMPROC = BOOL (*)(HWND Window, LPARAM Param);
BOOL EnumWindows(WNDENUMPROC Proc, LPARAM Param);

// Copies at most MaxCount - 1 bytes of the window's text and a terminating
// null into Buffer; returns the number of bytes copied. 0 with error 1400 when
// the window is gone; 0 with error 0 for an empty text.
int GetWindowText(HWND Window, char *Buffer, int MaxCount);

// Queues (Message, wParam, lParam) for the window without waiting for it.
// False with 1400 when the window is gone, 1816 when its queue is full.
BOOL PostMessage(HWND Window, UINT Message, WPARAM wParam, LPARAM lParam);

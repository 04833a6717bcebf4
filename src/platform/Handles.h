// Kernel-object handles. Every object that a platform call hands out as a
// HANDLE (events, processes, mutexes) derives from TKernelObject; CloseHandle
// destroys it. Objects that a wait can take derive from TWaitable.
#pragma once

#include "platform/WinTypes.h"

#include <functional>
#include <utility>

class TKernelObject {
public:
  TKernelObject() = default;
  TKernelObject(const TKernelObject &) = delete;
  TKernelObject &operator=(const TKernelObject &) = delete;
  virtual ~TKernelObject() = default;
};

// An object that a wait can report. The wait polls Fd() for readability;
// when it chooses this object it calls Claim(), which takes the signal (an
// auto-reset event clears itself) and returns False when there was nothing to
// take after all (another waiter was first), so the wait goes on.
// An object without a descriptor returns -1 from Fd(); the wait then asks
// Claim() in short steps.
class TWaitable : public TKernelObject {
public:
  virtual int Fd() const = 0;
  virtual bool Claim() = 0;
};

using HANDLE = TKernelObject *;

// Destroys the object behind Handle. A null handle: False, error 6.
BOOL CloseHandle(HANDLE Handle);

// Owns one handle and closes it when it goes.
class THandle {
public:
  THandle() = default;
  explicit THandle(HANDLE Handle) : FHandle(Handle) {}
  THandle(THandle &&Other) noexcept : FHandle(std::exchange(Other.FHandle, nullptr)) {}
  THandle &operator=(THandle &&Other) noexcept {
    if (this != &Other)
      Reset(std::exchange(Other.FHandle, nullptr));
    return *this;
  }
  ~THandle() { Reset(); }

  HANDLE Get() const { return FHandle; }
  explicit operator bool() const { return FHandle != nullptr; }
  HANDLE Release() { return std::exchange(FHandle, nullptr); }
  // Closes the owned handle (keeping the last error) and takes Handle.
  void Reset(HANDLE Handle = nullptr);

private:
  HANDLE FHandle = nullptr;
};

// A waitable made of a descriptor that someone else owns, for instance the
// address-change notification: Claim runs the given routine (drain, re-arm)
// and its result says whether the wake counts.
class TFdWaitable : public TWaitable {
public:
  TFdWaitable(int Fd, std::function<bool()> OnClaim) : FFd(Fd), FOnClaim(std::move(OnClaim)) {}
  int Fd() const override { return FFd; }
  bool Claim() override { return FOnClaim ? FOnClaim() : true; }

private:
  int FFd;
  std::function<bool()> FOnClaim;
};

// Lets Qt's event loop drive the platform layer's message loop: every
// descriptor of the platform loop gets a QSocketNotifier, and whenever one is
// readable the platform loop dispatches what waits (the window bus, the
// synchronised calls of other threads). Nothing polls on a timer.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QSocketNotifier;

class TLoopDriver {
public:
  using TDescriptors = std::function<std::vector<int>()>;

  // Watches the descriptors that Descriptors lists and calls Dispatch on the
  // owner thread (the one that makes the driver, the thread of Qt's loop)
  // when one is readable. Dispatch must take what makes it readable.
  TLoopDriver(TDescriptors Descriptors, std::function<void()> Dispatch);
  ~TLoopDriver();
  TLoopDriver(const TLoopDriver &) = delete;
  TLoopDriver &operator=(const TLoopDriver &) = delete;

  // The set of descriptors has changed: asks for it again and replaces the
  // watches. May be called from inside Dispatch; a watch that goes stops at
  // once.
  void Refresh();

  // The descriptors watched now.
  std::vector<int> Watched() const;

private:
  void Activated();

  TDescriptors FDescriptors;
  std::function<void()> FDispatch;
  std::map<int, std::unique_ptr<QSocketNotifier>> FNotifiers;
  // Notifiers removed while a dispatch runs: one of them may be the one
  // whose signal is being delivered, so they are freed later, outside it.
  std::vector<std::unique_ptr<QSocketNotifier>> FRetired;
  int FDispatching = 0;
};

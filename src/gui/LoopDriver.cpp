/*
 * Keeps one read notifier per descriptor that FDescriptors lists, and calls FDispatch whenever one
 * fires. Refresh brings the notifiers in line with the current list. A notifier dropped during a
 * dispatch waits in FRetired, since its own signal may still be running, and Activated frees it
 * once no dispatch is active.
 */
#include "gui/LoopDriver.h"

#include <QSocketNotifier>

#include <set>

TLoopDriver::TLoopDriver(TDescriptors Descriptors, std::function<void()> Dispatch)
    : FDescriptors(std::move(Descriptors)), FDispatch(std::move(Dispatch)) {
  Refresh();
}

TLoopDriver::~TLoopDriver() = default;

void TLoopDriver::Refresh() {
  const std::vector<int> Listed = FDescriptors();
  // The set drops duplicate descriptors before they reach the loops below.
  const std::set<int> Wanted(Listed.begin(), Listed.end());
  for (auto It = FNotifiers.begin(); It != FNotifiers.end();) {
    if (Wanted.count(It->first) != 0) {
      ++It;
      continue;
    }
    It->second->setEnabled(false);
    // Outside a dispatch, the erase below destroys the notifier at once.
    if (FDispatching > 0)
      FRetired.push_back(std::move(It->second));
    It = FNotifiers.erase(It);
  }
  for (int Fd : Wanted) {
    // Negative descriptors get no notifier.
    if (Fd < 0 || FNotifiers.count(Fd) != 0)
      continue;
    auto Notifier = std::make_unique<QSocketNotifier>(Fd, QSocketNotifier::Read);
    // With the notifier as context, the connection ends when the notifier is destroyed.
    QObject::connect(Notifier.get(), &QSocketNotifier::activated, Notifier.get(),
                     [this] { Activated(); });
    FNotifiers.emplace(Fd, std::move(Notifier));
  }
}

std::vector<int> TLoopDriver::Watched() const {
  std::vector<int> Fds;
  for (const auto &Entry : FNotifiers)
    Fds.push_back(Entry.first);
  return Fds;
}

void TLoopDriver::Activated() {
  // No retired notifier is delivering a signal now: a disabled one does not
  // fire, and an outer dispatch would have raised the count.
  if (FDispatching == 0)
    FRetired.clear();
  // The count is lowered even if FDispatch throws, so a nested call still sees the correct depth.
  struct TDepth {
    int &Count;
    explicit TDepth(int &C) : Count(C) { ++Count; }
    ~TDepth() { --Count; }
  } Depth(FDispatching);
  FDispatch();
}

// Which files of a folder had which events while a test ran: an inotify
// watch on the folder, read without waiting once the test is done.
#pragma once

#include "platform/UniqueFd.h"

#include <cstdint>
#include <map>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>

namespace brvtest {

class TFolderWatch {
public:
  // Watches Folder for the events of Mask (IN_* bits).
  TFolderWatch(const std::string &Folder, uint32_t Mask)
      : FFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    FWatching = FFd && inotify_add_watch(FFd.Get(), Folder.c_str(), Mask) >= 0;
  }
  explicit operator bool() const { return FWatching; }

  // The names of the files that had one of the events of Mask among those
  // that wait, each with how many times; the events are read and gone.
  // Watch an event in between where two alike in a row must count twice
  // (inotify merges those).
  std::map<std::string, int> Names(uint32_t Mask) {
    std::map<std::string, int> Counted;
    alignas(inotify_event) char Buffer[8192];
    ssize_t Got;
    while ((Got = ::read(FFd.Get(), Buffer, sizeof Buffer)) > 0)
      for (ssize_t At = 0; At < Got;) {
        const auto *Event = reinterpret_cast<const inotify_event *>(Buffer + At);
        if (Event->len > 0 && (Event->mask & Mask) != 0)
          ++Counted[Event->name];
        At += static_cast<ssize_t>(sizeof(inotify_event) + Event->len);
      }
    return Counted;
  }

private:
  UniqueFd FFd;
  bool FWatching = false;
};

} // namespace brvtest

#include "platform/StopSignals.h"

#include <cerrno>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

TStopSignals::TStopSignals() {
  sigemptyset(&FSet);
  for (int Signal : {SIGINT, SIGHUP, SIGTERM}) {
    struct sigaction Current {};
    if (sigaction(Signal, nullptr, &Current) == 0 && Current.sa_handler != SIG_IGN)
      sigaddset(&FSet, Signal);
  }
  pthread_sigmask(SIG_BLOCK, &FSet, &FOldMask);
  FFd.Reset(signalfd(-1, &FSet, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!FFd)
    pthread_sigmask(SIG_SETMASK, &FOldMask, nullptr);
}

TStopSignals::~TStopSignals() {
  if (!FFd)
    return;
  Take();
  FFd.Reset();
  // A signal that came since is taken here rather than ending the process
  // with the default action at the unblock.
  const timespec NoWait{0, 0};
  while (sigtimedwait(&FSet, nullptr, &NoWait) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &FOldMask, nullptr);
}

void TStopSignals::Take() {
  if (!FFd)
    return;
  signalfd_siginfo Info;
  for (;;) {
    ssize_t N = read(FFd.Get(), &Info, sizeof Info);
    if (N < 0 && errno == EINTR)
      continue;
    if (N != static_cast<ssize_t>(sizeof Info))
      break;
  }
}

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
  sigset_t OldMask;
  pthread_sigmask(SIG_BLOCK, &FSet, &OldMask);
  FFd.Reset(signalfd(-1, &FSet, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!FFd)
    pthread_sigmask(SIG_SETMASK, &OldMask, nullptr);
}

TStopSignals::~TStopSignals() {
  // The signals stay blocked: one that comes from now on (a second SIGTERM
  // close behind the first) waits unseen and goes with the process, instead
  // of ending it by the default action while it ends the way it chose.
  FFd.Reset();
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

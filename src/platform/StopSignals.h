// The signals that ask a foreground process to end: SIGINT (Ctrl-C at a
// terminal), SIGHUP (the terminal went) and SIGTERM. While the object lives
// they are blocked in the thread that made it and in every thread started
// from it afterwards, and arrive instead as a readable descriptor that the
// message loop watches; so they interrupt no call of another thread, and the
// process ends the way its own Exit ends it. A signal that is ignored when the
// object is made (nohup, a hidden run that left its session) stays ignored.
// They stay blocked after the object has gone, until the process ends: one
// per process, made by the run that ends the process.
#pragma once

#include "platform/UniqueFd.h"

#include <csignal>

class TStopSignals {
public:
  // Make it on the main thread before any other thread starts.
  TStopSignals();
  // Closes the descriptor; the signals stay blocked, and one that comes
  // from then on is dropped with the process instead of ending it.
  ~TStopSignals();
  TStopSignals(const TStopSignals &) = delete;
  TStopSignals &operator=(const TStopSignals &) = delete;

  // Readable while a signal waits; -1 when none could be caught.
  int Fd() const { return FFd.Get(); }
  // Takes the signals that wait.
  void Take();

private:
  sigset_t FSet;
  UniqueFd FFd;
};

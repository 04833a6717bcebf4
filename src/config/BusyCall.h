// Long calls of the configuration window (the address lookups: a page fetch
// may try three times, UPnP discovery waits seconds for a reply) run on a
// worker thread while the window goes on painting but takes no input, like
// a window whose thread is busy: mouse and keys wait until the call has
// ended, and closing the window waits too.
#pragma once

#include <functional>

// Runs Work on a thread of its own (started from the calling thread, so it
// works in the caller's network namespace) and returns when it has ended.
// Meanwhile the calling thread serves Qt's events except user input, under a
// busy cursor. An exception of Work is raised again here.
void RunWhileBusy(const std::function<void()> &Work);

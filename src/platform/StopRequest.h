// The stop of the work in progress. Once a stop of the program is asked for
// (the stop control, SIGTERM, the tray's Exit), every wait of a check that
// can take long (a transfer, a mail server's reply, a started command, an
// answer to a discovery) ends at once, and no further action starts: the
// check ends as a failed one does. Process-wide; any thread may ask or look.
#pragma once

#include "platform/Handles.h"

// The reason that a wait or an action ended by the stop gives.
inline constexpr const char *StoppedText = "Stopped: the program is ending.";

// Asks for the stop; it holds until ClearStopRequest.
void RequestStop();
bool StopRequested();
// Readable (for poll) while a stop is asked for.
int StopRequestFd();
// An event that stays signalled while a stop is asked for, for the waits of
// Events.h; this module owns it.
HANDLE StopRequestEvent();
// Forgets the stop: a monitor thread that starts anew works as usual.
void ClearStopRequest();

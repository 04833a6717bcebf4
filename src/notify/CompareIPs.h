// The check: one comparison of the current addresses with the last notified
// ones and, when a watched address changed (or DoForceUpdate is on), the
// notifications in the order mail, FTP, web folder, HTTP, command; then the
// notified addresses are recorded in SavedIPs, or -1 for each when an action
// failed so that the next check notifies again.
#pragma once

#include <cstdint>

// One check. Logs its progress and results; every error raised inside ends
// the check with the line "CompareIPs error \"<message>\"." and is not passed
// on.
void CompareIPs();

// Whether the latest check of this process failed: it ended with its error
// line, or an action failed. False before the first check.
bool LastCheckFailed();
// Whether a check of this process has ended, well or not.
bool AnyCheckEnded();

// Compares SavedIPs[SavedIdx] with CurrentIPs[CurrentIdx] (an index outside
// its list names no entry), logs the outcome at debug level and adds a line
// to ChangeList for a new address. True when the check is to save: a new
// address, a source gone, or an address of 0.
bool ThisOneChanged(int32_t SavedIdx, int32_t CurrentIdx);

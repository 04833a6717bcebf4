// The users whose requests this process takes.
#pragma once

#include <sys/types.h>

// Whether a request from the user Uid is taken: one from root or from this
// process's effective user. Everyone else may only ask for status.
bool TrustedUser(uid_t Uid);

// The users this process trusts.
#pragma once

#include <sys/types.h>

// Whether the user Uid is trusted: root or this process's effective user.
// The control socket takes their commands (anyone else may only ask for
// status), a bus window their messages (anyone else's are dropped), and a
// folder that they own may hold the service's control socket.
bool TrustedUser(uid_t Uid);

/*
 * Compares Uid with 0 and with geteuid(), read anew at each call.
 */
#include "platform/Users.h"

#include <unistd.h>

bool TrustedUser(uid_t Uid) {
  return Uid == 0 || Uid == geteuid();
}

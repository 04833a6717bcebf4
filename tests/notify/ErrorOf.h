// The failure of one client step, as the client tests check it.
#pragma once

#include "notify/LineConnection.h"

#include <functional>
#include <string>

// The message of the ETransportError that Step raises; "(no error)" when it
// raises none.
inline std::string ErrorOf(const std::function<void()> &Step) {
  try {
    Step();
  } catch (const ETransportError &Error) {
    return Error.what();
  }
  return "(no error)";
}

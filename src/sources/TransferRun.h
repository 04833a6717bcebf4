// One run of a libcurl transfer with what every transfer of this program
// has, whatever its protocol: a total limit beside the connect and stall
// limits, an end at once when a stop of the program is asked for, and an
// error text that names what ended the transfer, fit for a log line.
#pragma once

#include "sources/HttpTransfer.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

struct TTransferOutcome {
  CURLcode Code = CURLE_OK;
  // Empty on success; else why the transfer ended, with every control
  // character escaped: the stop's reason (StoppedText), the total limit
  // (TotalLimitText), or libcurl's message for the error that ended it.
  std::string Error;
  // The stop or the total limit ended the transfer, not the peer.
  bool EndedHere = false;
};

struct TTransferHooks {
  // Called with each line that the peer sends outside a body (an FTP reply
  // line, an HTTP header line) as it arrived, line end and all.
  std::function<void(std::string_view Line)> OnLineIn{};
  // Run even while a stop is asked for; the run then ends at libcurl's
  // first progress call. For the end of a session, whose connection must
  // go without waiting for the peer.
  bool EvenWhenStopped = false;
};

// The error text of a transfer that the total limit ended.
std::string TotalLimitText(std::chrono::seconds Limit);

// Runs the transfer prepared on Easy (curl_easy_perform) within
// Limits.Total. A stop asked for (StopRequested) ends it at libcurl's next
// progress call (at least about once a second, also while nothing moves),
// also during its name lookup, whose thread is then left to end by itself; a
// run is not started while a stop is asked for. The options that this
// function sets (error buffer, progress and debug callbacks) are taken off
// Easy again, whatever way the run ends.
TTransferOutcome RunTransfer(CURL *Easy, const TTransferLimits &Limits,
                             const TTransferHooks &Hooks = {});

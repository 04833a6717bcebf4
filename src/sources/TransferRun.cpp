#include "sources/TransferRun.h"

#include "platform/AsciiText.h"
#include "platform/StopRequest.h"

#include <fmt/format.h>

namespace {

using TClock = std::chrono::steady_clock;

// libcurl counts whole milliseconds, and may count one more than have
// passed: its total limit can end a transfer that little early.
constexpr auto TimerSlack = std::chrono::milliseconds(10);

struct TRunState {
  const TTransferHooks *Hooks = nullptr;
  const char *ErrorText = nullptr;
  bool Stopped = false;
  // libcurl keeps the first error of a run in its buffer, also one that the
  // run got over: active FTP reports a harmless one as it offers its port,
  // a connect to a host's first address may fail before the second one
  // answers. Such a text does not name what ended the run.
  bool ErrorSeen = false;
  bool ErrorPassed = false; // the peer and libcurl went on talking after it
};

int OnProgress(void *User, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto *State = static_cast<TRunState *>(User);
  if (!StopRequested())
    return 0;
  State->Stopped = true;
  return 1;
}

int OnDebug(CURL *, curl_infotype Type, char *Data, size_t Size, void *User) {
  auto *State = static_cast<TRunState *>(User);
  // libcurl shows an error as text right after it fills the buffer.
  if (!State->ErrorSeen)
    State->ErrorSeen = State->ErrorText[0] != '\0';
  else if (Type != CURLINFO_TEXT)
    State->ErrorPassed = true;
  if (Type == CURLINFO_HEADER_IN && State->Hooks->OnLineIn)
    State->Hooks->OnLineIn(std::string_view(Data, Size));
  return 0;
}

// A transfer that ends during its name lookup (a stop, the connect limit)
// leaves libcurl's resolver thread to end by itself instead of waiting for a
// name server that may never answer: the thread frees what it holds once
// getaddrinfo returns. A libcurl older than 7.87 lacks the option and waits.
void SetQuickExit(CURL *Easy) {
  if (const CURLcode Code = TrySetCurlOption(Easy, CURLOPT_QUICK_EXIT, 1L);
      Code != CURLE_OK && Code != CURLE_UNKNOWN_OPTION)
    RaiseCurlOptionError(CURLOPT_QUICK_EXIT, Code);
}

} // namespace

std::string TotalLimitText(std::chrono::seconds Limit) {
  return fmt::format("The transfer took longer than {} s, the limit of a transfer", Limit.count());
}

TTransferOutcome RunTransfer(CURL *Easy, const TTransferLimits &Limits,
                             const TTransferHooks &Hooks) {
  TTransferOutcome Outcome;
  if (StopRequested() && !Hooks.EvenWhenStopped) {
    Outcome.Code = CURLE_ABORTED_BY_CALLBACK;
    Outcome.Error = StoppedText;
    Outcome.EndedHere = true;
    return Outcome;
  }

  char ErrorText[CURL_ERROR_SIZE] = {};
  TRunState State{.Hooks = &Hooks, .ErrorText = ErrorText};
  // The buffer and the state die with this call: leave no pointer to them.
  struct TUnhook {
    CURL *Easy;
    ~TUnhook() {
      ResetCurlOption(Easy, CURLOPT_VERBOSE, 0L);
      ResetCurlOption(Easy, CURLOPT_DEBUGFUNCTION, nullptr);
      ResetCurlOption(Easy, CURLOPT_DEBUGDATA, nullptr);
      ResetCurlOption(Easy, CURLOPT_NOPROGRESS, 1L);
      ResetCurlOption(Easy, CURLOPT_XFERINFOFUNCTION, nullptr);
      ResetCurlOption(Easy, CURLOPT_XFERINFODATA, nullptr);
      ResetCurlOption(Easy, CURLOPT_ERRORBUFFER, nullptr);
    }
  } Unhook{Easy};
  SetCurlOption(Easy, CURLOPT_ERRORBUFFER, ErrorText);
  SetQuickExit(Easy);
  SetCurlOption(Easy, CURLOPT_TIMEOUT_MS,
                static_cast<long>(std::chrono::milliseconds(Limits.Total).count()));
  SetCurlOption(Easy, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  SetCurlOption(Easy, CURLOPT_XFERINFODATA, &State);
  SetCurlOption(Easy, CURLOPT_NOPROGRESS, 0L);
  SetCurlOption(Easy, CURLOPT_DEBUGFUNCTION, &OnDebug);
  SetCurlOption(Easy, CURLOPT_DEBUGDATA, &State);
  SetCurlOption(Easy, CURLOPT_VERBOSE, 1L);

  const TClock::time_point Start = TClock::now();
  Outcome.Code = curl_easy_perform(Easy);
  if (Outcome.Code == CURLE_OK)
    return Outcome;
  if (State.Stopped) {
    Outcome.Error = StoppedText;
    Outcome.EndedHere = true;
  } else if (Outcome.Code == CURLE_OPERATION_TIMEDOUT && Limits.Total.count() > 0 &&
             TClock::now() - Start + TimerSlack >= Limits.Total) {
    // The connect and stall limits are shorter: a time-out this late is
    // the total limit's.
    Outcome.Error = TotalLimitText(Limits.Total);
    Outcome.EndedHere = true;
  } else {
    const bool Named = ErrorText[0] != '\0' && !State.ErrorPassed;
    Outcome.Error = EscapeControls(Named ? ErrorText : curl_easy_strerror(Outcome.Code));
  }
  return Outcome;
}

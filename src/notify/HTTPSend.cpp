// The HTTP action of the check: one GET with the parameters in the query, or
// one POST with them as a form body, on the module's shared HTTP client.
#include "notify/ActionLog.h"
#include "notify/ServiceNotify.h"
#include "platform/AsciiText.h"
#include "settings/RegUnit.h"

bool TBRVNotify::HTTPSend(const std::string &Params, std::string &ErrText) {
  // No credentials of an earlier request (the router's or the external
  // page's) go along: only those written in HttpURL, if any.
  IdHTTP1.SetUsername("");
  IdHTTP1.SetPassword("");
  IdHTTP1.SetBasicAuthentication(true);

  const std::string URL = HttpURL.Get();
  if (UpperCase(HttpMethod.Get()) != "POST") {
    ErrText.clear();
    return RunLoggingFailure("HTTP Get exception:  ", [&] {
      // The parameters go into the query as they are, after a "?" that is
      // added whatever the URL holds.
      const std::string Reply = IdHTTP1.Get(URL + "?" + Params);
      LogIt("HTTP Get result: " + EscapeControls(Reply), DebugEventType);
    });
  }

  ErrText = "Error with HTTP Post.";
  return RunLoggingFailure("HTTP Post exception:  ", [&] {
    // The form content type stays set on the client after the call.
    IdHTTP1.SetContentType("application/x-www-form-urlencoded");
    const std::string Reply = IdHTTP1.Post(URL, Params);
    LogIt("HTTP Post result: " + EscapeControls(Reply), DebugEventType);
    ErrText.clear();
  });
}

// The router and external address lookups of the service module: fetch a
// status page (or read a saved copy), log into the router by a web form
// first when it wants that, and cut the address out of the page between two
// regular expressions. The UPnP lookup is in UPnP.cpp.
#include "sources/ServiceLookups.h"

#include "platform/AsciiText.h"
#include "platform/Files.h"
#include "platform/StopRequest.h"
#include "platform/UniqueFd.h"
#include "settings/RegUnit.h"
#include "settings/Routers.h"
#include "settings/Util.h"
#include "sources/IPUnit.h"
#include "sources/RegExpr.h"
#include "sources/UPnP.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Attempts of one page lookup; a repeat follows only an error.
constexpr int MaxAttempts = 3;

// A saved page as the lookup reads it: its lines (ended by CR, LF or CR LF)
// joined again with CR LF after every line; the text ends at the end of the
// file or at its first NUL.
std::string ReadTestFile(const std::string &FileName) {
  const UniqueFd File(::open(FileName.c_str(), O_RDONLY | O_CLOEXEC));
  if (!File)
    throw std::runtime_error(
        fmt::format("Cannot open file \"{}\". {}", FileName, std::strerror(errno)));
  std::string Raw;
  if (!ReadToEnd(File.Get(), Raw))
    throw std::runtime_error(
        fmt::format("Cannot read file \"{}\". {}", FileName, std::strerror(errno)));
  if (const size_t Nul = Raw.find('\0'); Nul != std::string::npos)
    Raw.resize(Nul);

  std::string Text;
  Text.reserve(Raw.size() + Raw.size() / 16 + 2);
  size_t Start = 0;
  while (Start < Raw.size()) {
    const size_t End = Raw.find_first_of("\r\n", Start);
    if (End == std::string::npos) {
      Text.append(Raw, Start, std::string::npos).append("\r\n");
      break;
    }
    Text.append(Raw, Start, End - Start).append("\r\n");
    Start = End + ((Raw[End] == '\r' && End + 1 < Raw.size() && Raw[End + 1] == '\n') ? 2 : 1);
  }
  return Text;
}

} // namespace

uint32_t TBRVLookups::GetRouterAddress(const std::string &TestFile) {
  return GetAnAddress("Router", TestFile);
}

uint32_t TBRVLookups::GetExternalAddress() {
  return GetAnAddress("External", "");
}

uint32_t TBRVLookups::GetAnAddress(const std::string &Source, const std::string &TestFile) {
  FLastAddress = 0;
  std::string ErrorText;
  bool Failed = false;
  int Attempts = 0;
  FLookupName = Source;

  const bool Router = Source == "Router";
  if (Router && RouterType == UPnPRouterUID) {
    GetUPnPAddress(Failed, ErrorText);
  } else {
    const std::string PageURL = Router ? RouterURL.Get() : ExternalURL.Get();
    do {
      try {
        FLastDocument.clear();
        if (!TestFile.empty()) {
          FLastDocument = ReadTestFile(TestFile);
        } else {
          if (Router && UseFormAuth) {
            FormAuth();
          } else {
            IdHTTP1.SetBasicAuthentication(true);
            IdHTTP1.SetUsername(Router ? RouterAccount.Get() : ExternalAccount.Get());
            IdHTTP1.SetPassword(Router ? RouterPassword.Get() : ExternalPassword.Get());
          }
          FLastDocument = IdHTTP1.Get(PageURL);
        }
        LogIt("Address detection returned: " + EscapeControls(FLastDocument), DebugEventType);

        std::string Text;
        if (Router) {
          const TRouterDef *Def = RouterDefs.FindByUID(RouterType);
          Text = Def ? GetFromRegExpr(FLastDocument, Def->PrecedingString, Def->FollowingString)
                     : "0.0.0.0";
        } else {
          Text = GetFromRegExpr(FLastDocument, ExternalPreceding.Get(), ExternalFollowing.Get());
        }
        FLastAddress = StrToIP(Trim(Text));
        if (FLastAddress == 0)
          LogIt("\"" + PageURL + "\" returned:  " + EscapeControls(FLastDocument), DebugEventType);
        Failed = false;
      } catch (const std::exception &Error) {
        Failed = true;
        ++Attempts;
        ErrorText = fmt::format("GetAnAddress error:  \"{}\".", Error.what());
      }
      // A stop ends the lookup: no further attempt.
    } while (Failed && Attempts < MaxAttempts && !StopRequested());
  }

  uint32_t Result = FLastAddress;
  if (Failed) {
    LogIt(ErrorText, EVENTLOG_INFORMATION_TYPE);
    Result = 0xFFFFFFFFu;
  }
  try {
    IdHTTP1.Disconnect();
  } catch (...) {
    // A connection that does not close cleanly is gone all the same.
  }
  return Result;
}

std::string TBRVLookups::GetFromRegExpr(const std::string &Page, const std::string &Preceding,
                                        const std::string &Following) {
  try {
    const TRegexCut Cut = CutBetween(Page, Preceding, Following);
    switch (Cut.Status) {
    case TCutStatus::Found:
      return Cut.Text;
    case TCutStatus::PrecedingNotFound:
      LogIt("\"Preceding String\" not found in external document.", DebugEventType);
      break;
    case TCutStatus::FollowingNotFound:
      LogIt("\"Following String\" not found in external document.", DebugEventType);
      break;
    }
  } catch (const std::exception &Error) {
    LogIt(fmt::format("GetFromRegExpr exception:  \"{}\".", Error.what()), EVENTLOG_ERROR_TYPE);
  }
  return "0.0.0.0";
}

void TBRVLookups::FormAuth() {
  // The login form carries the credentials; the basic ones of an earlier
  // lookup (perhaps of the external page) are not sent to the router.
  IdHTTP1.SetBasicAuthentication(true);
  IdHTTP1.SetUsername("");
  IdHTTP1.SetPassword("");

  const bool Post = UpperCase(RouterHttpMethod.Get()) == "POST";
  const char *Method = Post ? "Post" : "Get";
  try {
    std::string Reply;
    if (Post) {
      IdHTTP1.SetContentType("application/x-www-form-urlencoded");
      Reply = IdHTTP1.Post(RouterFormURL.Get(), RouterFormParam.Get());
    } else {
      Reply = IdHTTP1.Get(RouterFormURL.Get() + "?" + RouterFormParam.Get());
    }
    const std::vector<std::string> Cookies = IdHTTP1.Cookies();
    for (size_t I = 0; I < Cookies.size(); ++I)
      LogIt(fmt::format("FormAuth {} cookie[{}]: {}", Method, I, EscapeControls(Cookies[I])),
            DebugEventType);
    LogIt(fmt::format("FormAuth {} result: {}", Method, EscapeControls(Reply)), DebugEventType);
  } catch (const std::exception &Error) {
    LogIt(fmt::format("FormAuth {} exception:  \"{}\".", Method, Error.what()),
          EVENTLOG_ERROR_TYPE);
  }
}

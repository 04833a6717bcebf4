// libcurl, loaded when the program first calls it.
//
// libcurl brings two TLS libraries and some twenty others with it: linked at
// start-up they cost a running service megabytes of memory and every start
// milliseconds, although a service may never make a transfer. So the program
// does not link libcurl; it links these functions of the same names, which
// load libcurl.so.4 at the first call and pass every call on. When the
// library cannot be loaded, each call fails the way libcurl reports a
// failure (CURLE_FAILED_INIT, a null handle) and curl_easy_strerror says why.
// libcurl's variadic functions are not among them: the program calls them
// through the typed functions of CurlLibrary.h, which pass libcurl's own
// function exactly one argument of the type it reads.
#include "sources/CurlLibrary.h"

#include <dlfcn.h>
#include <mutex>
#include <string>

namespace {

constexpr const char *CurlLibraryName = "libcurl.so.4";

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define BRV_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(BRV_SANITIZED)
constexpr int CurlBindFlags = 0;
#else
constexpr int CurlBindFlags = RTLD_DEEPBIND;
#endif

struct TCurlLibrary {
  void *Handle = nullptr;
  std::string Error;
};

const TCurlLibrary &Library() {
  static std::once_flag Once;
  static TCurlLibrary L;
  std::call_once(Once, [] {
    // The libraries that libcurl brings (some twenty, bound at once) look
    // their symbols up among themselves before the executable's libraries:
    // the loader then does a quarter less work. Nothing of ours stands in
    // for a symbol of theirs (the executable exports none of these names).
    // A sanitizer's runtime must see every allocation, so such builds bind
    // the usual way.
    L.Handle = ::dlopen(CurlLibraryName, RTLD_LAZY | RTLD_LOCAL | CurlBindFlags);
    if (L.Handle == nullptr) {
      const char *Why = ::dlerror();
      L.Error = std::string(CurlLibraryName) +
                " could not be loaded: " + (Why != nullptr ? Why : "unknown reason");
    }
  });
  return L;
}

// The library's own function Name, or null when it cannot be had.
template <typename TFunction> TFunction *Resolve(const char *Name) {
  const TCurlLibrary &L = Library();
  if (L.Handle == nullptr)
    return nullptr;
  return reinterpret_cast<TFunction *>(::dlsym(L.Handle, Name));
}

// The URL handle as curl_url_get takes it (newer headers make it const).
template <typename TFunction> struct TFirstParameter;
template <typename TResult, typename TFirst, typename... TRest>
struct TFirstParameter<TResult(TFirst, TRest...)> {
  using Type = TFirst;
};
using TUrlGetHandle = TFirstParameter<decltype(curl_url_get)>::Type;

} // namespace

// Each function looks its original up once; FAILED is what it returns when
// there is none.
#define BRV_CURL_FORWARD(RESULT, NAME, FAILED, PARAMS, ARGS)                                       \
  RESULT NAME PARAMS {                                                                             \
    using TFunction = RESULT PARAMS;                                                               \
    static TFunction *const Real = Resolve<TFunction>(#NAME);                                      \
    if (Real == nullptr)                                                                           \
      return FAILED;                                                                               \
    return Real ARGS;                                                                              \
  }

#define BRV_CURL_FORWARD_VOID(NAME, PARAMS, ARGS)                                                  \
  void NAME PARAMS {                                                                               \
    using TFunction = void PARAMS;                                                                 \
    static TFunction *const Real = Resolve<TFunction>(#NAME);                                      \
    if (Real != nullptr)                                                                           \
      Real ARGS;                                                                                   \
  }

extern "C" {

BRV_CURL_FORWARD(CURLcode, curl_global_init, CURLE_FAILED_INIT, (long Flags), (Flags))
BRV_CURL_FORWARD(CURL *, curl_easy_init, nullptr, (void), ())
BRV_CURL_FORWARD_VOID(curl_easy_cleanup, (CURL * Handle), (Handle))
BRV_CURL_FORWARD_VOID(curl_easy_reset, (CURL * Handle), (Handle))
BRV_CURL_FORWARD(CURLcode, curl_easy_perform, CURLE_FAILED_INIT, (CURL * Handle), (Handle))
BRV_CURL_FORWARD(CURLcode, curl_easy_recv, CURLE_FAILED_INIT,
                 (CURL * Handle, void *Buffer, size_t Length, size_t *Received),
                 (Handle, Buffer, Length, Received))
BRV_CURL_FORWARD(CURLcode, curl_easy_send, CURLE_FAILED_INIT,
                 (CURL * Handle, const void *Buffer, size_t Length, size_t *Sent),
                 (Handle, Buffer, Length, Sent))
BRV_CURL_FORWARD_VOID(curl_free, (void *Pointer), (Pointer))
BRV_CURL_FORWARD(curl_slist *, curl_slist_append, nullptr, (curl_slist * List, const char *Text),
                 (List, Text))
BRV_CURL_FORWARD_VOID(curl_slist_free_all, (curl_slist * List), (List))
BRV_CURL_FORWARD(CURLSH *, curl_share_init, nullptr, (void), ())
BRV_CURL_FORWARD(CURLSHcode, curl_share_cleanup, CURLSHE_NOT_BUILT_IN, (CURLSH * Share), (Share))
BRV_CURL_FORWARD(CURLU *, curl_url, nullptr, (void), ())
BRV_CURL_FORWARD_VOID(curl_url_cleanup, (CURLU * Url), (Url))
BRV_CURL_FORWARD(CURLUcode, curl_url_get, CURLUE_OUT_OF_MEMORY,
                 (TUrlGetHandle Url, CURLUPart What, char **Part, unsigned int Flags),
                 (Url, What, Part, Flags))
BRV_CURL_FORWARD(CURLUcode, curl_url_set, CURLUE_OUT_OF_MEMORY,
                 (CURLU * Url, CURLUPart What, const char *Part, unsigned int Flags),
                 (Url, What, Part, Flags))
BRV_CURL_FORWARD(const char *, curl_url_strerror, "libcurl is not available", (CURLUcode Code),
                 (Code))
BRV_CURL_FORWARD(const char *, curl_share_strerror, "libcurl is not available", (CURLSHcode Code),
                 (Code))

const char *curl_easy_strerror(CURLcode Code) {
  using TFunction = const char *(CURLcode);
  static TFunction *const Real = Resolve<TFunction>("curl_easy_strerror");
  if (Real == nullptr)
    return Library().Error.empty() ? "libcurl is not available" : Library().Error.c_str();
  return Real(Code);
}

} // extern "C"

namespace {

// Whether the information item Info is of Type (CURLINFO_LONG, ...).
bool IsInfoOf(CURLINFO Info, long Type) {
  return (static_cast<long>(Info) & CURLINFO_TYPEMASK) == Type;
}

// libcurl's variadic functions, called with one argument of the type named.
using TSetOption = CURLcode(CURL *, CURLoption, ...);
using TGetInfo = CURLcode(CURL *, CURLINFO, ...);
using TShareSetOption = CURLSHcode(CURLSH *, CURLSHoption, ...);

template <typename TValue> CURLcode SetOption(CURL *Easy, CURLoption Option, TValue Value) {
  static TSetOption *const Real = Resolve<TSetOption>("curl_easy_setopt");
  if (Real == nullptr)
    return CURLE_FAILED_INIT;
  return Real(Easy, Option, Value);
}

template <typename TValue> CURLcode GetInfo(CURL *Easy, CURLINFO Info, long Type, TValue *Value) {
  static TGetInfo *const Real = Resolve<TGetInfo>("curl_easy_getinfo");
  if (Real == nullptr)
    return CURLE_FAILED_INIT;
  if (!IsInfoOf(Info, Type))
    return CURLE_BAD_FUNCTION_ARGUMENT;
  return Real(Easy, Info, Value);
}

} // namespace

CURLcode CurlSetLongOption(CURL *Easy, CURLoption Option, long Value) {
  if (CurlOptionType(Option) != CURLOPTTYPE_LONG)
    return CURLE_BAD_FUNCTION_ARGUMENT;
  return SetOption(Easy, Option, Value);
}

CURLcode CurlSetPointerOption(CURL *Easy, CURLoption Option, const void *Value) {
  const long Type = CurlOptionType(Option);
  if (Type != CURLOPTTYPE_OBJECTPOINT && Type != CURLOPTTYPE_BLOB)
    return CURLE_BAD_FUNCTION_ARGUMENT;
  return SetOption(Easy, Option, const_cast<void *>(Value));
}

// libcurl reads each callback with its own type: the callbacks this program
// sets are converted back to theirs.
CURLcode CurlSetCallbackOption(CURL *Easy, CURLoption Option, TCurlCallback Value) {
  switch (Option) {
  case CURLOPT_WRITEFUNCTION:
  case CURLOPT_HEADERFUNCTION:
    return SetOption(Easy, Option, reinterpret_cast<curl_write_callback>(Value));
  case CURLOPT_READFUNCTION:
    return SetOption(Easy, Option, reinterpret_cast<curl_read_callback>(Value));
  case CURLOPT_SEEKFUNCTION:
    return SetOption(Easy, Option, reinterpret_cast<curl_seek_callback>(Value));
  case CURLOPT_DEBUGFUNCTION:
    return SetOption(Easy, Option, reinterpret_cast<curl_debug_callback>(Value));
  case CURLOPT_XFERINFOFUNCTION:
    return SetOption(Easy, Option, reinterpret_cast<curl_xferinfo_callback>(Value));
  case CURLOPT_OPENSOCKETFUNCTION:
    return SetOption(Easy, Option, reinterpret_cast<curl_opensocket_callback>(Value));
  default:
    return CURLE_BAD_FUNCTION_ARGUMENT;
  }
}

CURLcode CurlSetOffsetOption(CURL *Easy, CURLoption Option, curl_off_t Value) {
  if (CurlOptionType(Option) != CURLOPTTYPE_OFF_T)
    return CURLE_BAD_FUNCTION_ARGUMENT;
  return SetOption(Easy, Option, Value);
}

CURLcode CurlGetInfo(CURL *Easy, CURLINFO Info, long *Value) {
  return GetInfo(Easy, Info, CURLINFO_LONG, Value);
}

CURLcode CurlGetInfo(CURL *Easy, CURLINFO Info, curl_socket_t *Value) {
  return GetInfo(Easy, Info, CURLINFO_SOCKET, Value);
}

CURLcode CurlGetInfo(CURL *Easy, CURLINFO Info, curl_slist **Value) {
  return GetInfo(Easy, Info, CURLINFO_SLIST, Value);
}

CURLSHcode CurlShareData(CURLSH *Share, curl_lock_data Data) {
  static TShareSetOption *const Real = Resolve<TShareSetOption>("curl_share_setopt");
  if (Real == nullptr)
    return CURLSHE_NOT_BUILT_IN;
  // libcurl reads the data kind as an int.
  return Real(Share, CURLSHOPT_SHARE, static_cast<int>(Data));
}

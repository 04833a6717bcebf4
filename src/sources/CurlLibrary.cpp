// libcurl, loaded when the program first calls it.
//
// libcurl brings two TLS libraries and some twenty others with it: linked at
// start-up they cost a running service megabytes of memory and every start
// milliseconds, although a service may never make a transfer. So the program
// does not link libcurl; it links these functions of the same names, which
// load libcurl.so.4 at the first call and pass every call on. When the
// library cannot be loaded, each call fails the way libcurl reports a
// failure (CURLE_FAILED_INIT, a null handle) and curl_easy_strerror says why.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>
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
BRV_CURL_FORWARD_VOID(curl_global_cleanup, (void), ())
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
BRV_CURL_FORWARD(char *, curl_easy_escape, nullptr, (CURL * Handle, const char *Text, int Length),
                 (Handle, Text, Length))
BRV_CURL_FORWARD(char *, curl_easy_unescape, nullptr,
                 (CURL * Handle, const char *Text, int Length, int *OutLength),
                 (Handle, Text, Length, OutLength))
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
BRV_CURL_FORWARD(char *, curl_version, nullptr, (void), ())
BRV_CURL_FORWARD(curl_version_info_data *, curl_version_info, nullptr, (CURLversion Age), (Age))

const char *curl_easy_strerror(CURLcode Code) {
  using TFunction = const char *(CURLcode);
  static TFunction *const Real = Resolve<TFunction>("curl_easy_strerror");
  if (Real == nullptr)
    return Library().Error.empty() ? "libcurl is not available" : Library().Error.c_str();
  return Real(Code);
}

// The variadic calls take exactly one further argument, whose type the
// option's number tells (see CURLOPTTYPE_* and the share options).
CURLcode curl_easy_setopt(CURL *Handle, CURLoption Option, ...) {
  using TFunction = CURLcode(CURL *, CURLoption, ...);
  static TFunction *const Real = Resolve<TFunction>("curl_easy_setopt");
  if (Real == nullptr)
    return CURLE_FAILED_INIT;
  va_list Args;
  va_start(Args, Option);
  CURLcode Result;
  if (Option < CURLOPTTYPE_OBJECTPOINT) {
    long Value = va_arg(Args, long);
    Result = Real(Handle, Option, Value);
  } else if (Option < CURLOPTTYPE_FUNCTIONPOINT) {
    void *Value = va_arg(Args, void *);
    Result = Real(Handle, Option, Value);
  } else if (Option < CURLOPTTYPE_OFF_T) {
    // A function pointer travels as a pointer-sized argument.
    void (*Value)() = va_arg(Args, void (*)());
    Result = Real(Handle, Option, Value);
  } else if (Option < CURLOPTTYPE_BLOB) {
    curl_off_t Value = va_arg(Args, curl_off_t);
    Result = Real(Handle, Option, Value);
  } else {
    void *Value = va_arg(Args, void *);
    Result = Real(Handle, Option, Value);
  }
  va_end(Args);
  return Result;
}

CURLcode curl_easy_getinfo(CURL *Handle, CURLINFO Info, ...) {
  using TFunction = CURLcode(CURL *, CURLINFO, ...);
  static TFunction *const Real = Resolve<TFunction>("curl_easy_getinfo");
  if (Real == nullptr)
    return CURLE_FAILED_INIT;
  va_list Args;
  va_start(Args, Info);
  void *Target = va_arg(Args, void *);
  va_end(Args);
  return Real(Handle, Info, Target);
}

CURLSHcode curl_share_setopt(CURLSH *Share, CURLSHoption Option, ...) {
  using TFunction = CURLSHcode(CURLSH *, CURLSHoption, ...);
  static TFunction *const Real = Resolve<TFunction>("curl_share_setopt");
  if (Real == nullptr)
    return CURLSHE_NOT_BUILT_IN;
  va_list Args;
  va_start(Args, Option);
  CURLSHcode Result;
  if (Option == CURLSHOPT_SHARE || Option == CURLSHOPT_UNSHARE) {
    int Value = va_arg(Args, int);
    Result = Real(Share, Option, Value);
  } else {
    void *Value = va_arg(Args, void *);
    Result = Real(Share, Option, Value);
  }
  va_end(Args);
  return Result;
}

} // extern "C"

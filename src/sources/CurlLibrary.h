// The typed calls of libcurl's variadic functions (CurlLibrary.cpp). libcurl
// reads the one argument after an option with the type that the option's
// number names; each function here passes exactly that type, and refuses an
// option of another type (CURLE_BAD_FUNCTION_ARGUMENT) instead of passing a
// value that libcurl would read as something else. SetCurlOption
// (HttpTransfer.h) picks the right one for a value.
#pragma once

#include <curl/curl.h>

// The type of an option as its number tells: CURLOPTTYPE_LONG,
// _OBJECTPOINT, _FUNCTIONPOINT, _OFF_T or _BLOB (the numbers of each type lie
// in a block of 10000).
inline long CurlOptionType(CURLoption Option) {
  constexpr long Block = CURLOPTTYPE_OBJECTPOINT - CURLOPTTYPE_LONG;
  return static_cast<long>(Option) / Block * Block;
}

// Any callback of libcurl, converted to one function pointer type; the
// option's own callback type is restored before libcurl reads it.
using TCurlCallback = void (*)();

// curl_easy_setopt for the options of CURLOPTTYPE_LONG (and the enumerated
// ones).
CURLcode CurlSetLongOption(CURL *Easy, CURLoption Option, long Value);
// For CURLOPTTYPE_OBJECTPOINT (strings, lists, callback data) and
// CURLOPTTYPE_BLOB; null unsets.
CURLcode CurlSetPointerOption(CURL *Easy, CURLoption Option, const void *Value);
// For CURLOPTTYPE_FUNCTIONPOINT; null restores libcurl's default.
CURLcode CurlSetCallbackOption(CURL *Easy, CURLoption Option, TCurlCallback Value);
// For CURLOPTTYPE_OFF_T.
CURLcode CurlSetOffsetOption(CURL *Easy, CURLoption Option, curl_off_t Value);

// curl_easy_getinfo for an item of CURLINFO_LONG, CURLINFO_SOCKET and
// CURLINFO_SLIST.
CURLcode CurlGetInfo(CURL *Easy, CURLINFO Info, long *Value);
CURLcode CurlGetInfo(CURL *Easy, CURLINFO Info, curl_socket_t *Value);
CURLcode CurlGetInfo(CURL *Easy, CURLINFO Info, curl_slist **Value);

// curl_share_setopt(Share, CURLSHOPT_SHARE, Data).
CURLSHcode CurlShareData(CURLSH *Share, curl_lock_data Data);

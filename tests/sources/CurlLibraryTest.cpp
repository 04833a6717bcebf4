#include "sources/CurlLibrary.h"
#include "sources/HttpTransfer.h"

#include <gtest/gtest.h>

namespace {

size_t Discard(char *, size_t Size, size_t Count, void *) {
  return Size * Count;
}

int Debug(CURL *, curl_infotype, char *, size_t, void *) {
  return 0;
}

int Progress(void *, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return 0;
}

curl_socket_t OpenSocket(void *, curlsocktype, curl_sockaddr *) {
  return CURL_SOCKET_BAD;
}

} // namespace

// Each typed call takes the options of its own type and refuses the others,
// so that libcurl never reads a value as a type it does not have.
TEST(CurlLibrary, TypedCallsTakeOnlyOptionsOfTheirType) {
  const TCurlEasy Easy = NewCurlEasy();
  CURL *const E = Easy.get();
  const TCurlCallback Write = reinterpret_cast<TCurlCallback>(&Discard);
  struct TCase {
    const char *What;
    CURLcode Result;
    CURLcode Expected;
  } Cases[] = {
      {"long", CurlSetLongOption(E, CURLOPT_VERBOSE, 0L), CURLE_OK},
      {"long for a string", CurlSetLongOption(E, CURLOPT_URL, 0L), CURLE_BAD_FUNCTION_ARGUMENT},
      {"pointer", CurlSetPointerOption(E, CURLOPT_URL, "http://127.0.0.1/"), CURLE_OK},
      {"pointer for a long", CurlSetPointerOption(E, CURLOPT_VERBOSE, nullptr),
       CURLE_BAD_FUNCTION_ARGUMENT},
      {"callback", CurlSetCallbackOption(E, CURLOPT_WRITEFUNCTION, Write), CURLE_OK},
      {"callback for a pointer", CurlSetCallbackOption(E, CURLOPT_WRITEDATA, Write),
       CURLE_BAD_FUNCTION_ARGUMENT},
      {"offset", CurlSetOffsetOption(E, CURLOPT_INFILESIZE_LARGE, 5), CURLE_OK},
      {"offset for a long", CurlSetOffsetOption(E, CURLOPT_INFILESIZE, 5),
       CURLE_BAD_FUNCTION_ARGUMENT},
  };
  for (const TCase &Case : Cases)
    EXPECT_EQ(Case.Result, Case.Expected) << Case.What;

  long Code = -1;
  EXPECT_EQ(CurlGetInfo(E, CURLINFO_RESPONSE_CODE, &Code), CURLE_OK);
  EXPECT_EQ(Code, 0);
  EXPECT_EQ(CurlGetInfo(E, CURLINFO_COOKIELIST, &Code), CURLE_BAD_FUNCTION_ARGUMENT);
  curl_socket_t Socket = 0;
  EXPECT_EQ(CurlGetInfo(E, CURLINFO_ACTIVESOCKET, &Socket), CURLE_OK);
  EXPECT_EQ(Socket, CURL_SOCKET_BAD);
}

// SetCurlOption picks the call by the value: a number goes as a long or, for
// an option of that type, as a curl_off_t; a function as a callback; null as
// no callback or no pointer.
TEST(CurlLibrary, SetCurlOptionPicksTheCallByTheValue) {
  const TCurlEasy Easy = NewCurlEasy();
  CURL *const E = Easy.get();
  EXPECT_NO_THROW(SetCurlOption(E, CURLOPT_VERBOSE, 1L));
  EXPECT_NO_THROW(SetCurlOption(E, CURLOPT_HTTPAUTH, CURLAUTH_BASIC | CURLAUTH_DIGEST));
  EXPECT_NO_THROW(SetCurlOption(E, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(7)));
  EXPECT_NO_THROW(SetCurlOption(E, CURLOPT_POSTFIELDSIZE_LARGE, 7L));
  EXPECT_NO_THROW(SetCurlOption(E, CURLOPT_WRITEFUNCTION, &Discard));
  EXPECT_NO_THROW(SetCurlOption(E, CURLOPT_DEBUGFUNCTION, &Debug));
  EXPECT_NO_THROW(SetCurlOption(E, CURLOPT_DEBUGFUNCTION, nullptr));
  EXPECT_NO_THROW(SetCurlOption(E, CURLOPT_XFERINFOFUNCTION, &Progress));
  EXPECT_NO_THROW(SetCurlOption(E, CURLOPT_OPENSOCKETFUNCTION, &OpenSocket));
  EXPECT_NO_THROW(SetCurlOption(E, CURLOPT_OPENSOCKETFUNCTION, nullptr));
  EXPECT_NO_THROW(SetCurlOption(E, CURLOPT_URL, "http://127.0.0.1/"));
  EXPECT_NO_THROW(SetCurlOption(E, CURLOPT_USERAGENT, nullptr));
  EXPECT_THROW(SetCurlOption(E, CURLOPT_URL, 1L), EHttpError);
}

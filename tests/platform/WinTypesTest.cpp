/*
 * Checks that the last error is per thread: a new thread sees ERROR_SUCCESS. Also checks the
 * message of ERangeError.
 */
#include "platform/WinTypes.h"

#include <gtest/gtest.h>
#include <thread>

TEST(WinTypes, LastErrorIsPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  DWORD Other = 1;
  std::thread([&] { Other = GetLastError(); }).join();
  EXPECT_EQ(Other, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_STREQ(ERangeError().what(), "Range check error");
}

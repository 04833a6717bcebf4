// A file size limit of a few bytes for one scope: writing past it fails with
// EFBIG (SIGXFSZ is ignored meanwhile), so that a write fails after its file
// was created, whatever the user's rights. The whole process is limited, so
// keep the scope to the call under test.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <string>
#include <sys/resource.h>

class TFileSizeLimit {
public:
  explicit TFileSizeLimit(rlim_t Bytes) {
    struct sigaction Ignore {};
    Ignore.sa_handler = SIG_IGN;
    EXPECT_EQ(sigaction(SIGXFSZ, &Ignore, &FOldAction), 0);
    EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &FOldLimit), 0);
    rlimit Small = FOldLimit;
    Small.rlim_cur = Bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &Small), 0);
  }
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &FOldLimit);
    sigaction(SIGXFSZ, &FOldAction, nullptr);
  }
  TFileSizeLimit(const TFileSizeLimit &) = delete;
  TFileSizeLimit &operator=(const TFileSizeLimit &) = delete;

private:
  struct sigaction FOldAction {};
  rlimit FOldLimit{};
};

// What Call raises while no file may grow past Bytes: the text of its
// exception of type E, or "no exception" when it raises none.
template <typename E, typename TCall> std::string RaisedWithinFileSize(rlim_t Bytes, TCall &&Call) {
  try {
    TFileSizeLimit Limit(Bytes);
    Call();
  } catch (const E &Error) {
    return Error.what();
  }
  return "no exception";
}

// Another user than the one that runs the tests, for the checks of what a
// user without rights can do: user nobody, taken on in a child process.
#pragma once

#include <functional>
#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brvtest {

// The user that stands for "another user" (nobody).
inline constexpr uid_t OtherUid = 65534;

// Makes the calling process, a child of the test, user nobody without root's
// groups, so that file modes apply to it; true when it then is another user
// (a process that is not root already is).
inline bool BecomeOtherUser() {
  if (geteuid() != 0)
    return true;
  return setgroups(0, nullptr) == 0 && setgid(OtherUid) == 0 && setuid(OtherUid) == 0;
}

// Runs Body in a child process; its exit code, or -1 when it did not exit.
inline int InChild(const std::function<int()> &Body) {
  const pid_t Pid = fork();
  if (Pid == 0)
    _exit(Body());
  int Status = 0;
  if (Pid < 0 || waitpid(Pid, &Status, 0) != Pid)
    return -1;
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

} // namespace brvtest

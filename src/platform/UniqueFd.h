// A file descriptor owned by exactly one object: closed when the owner goes,
// handed on by moving.
#pragma once

#include <unistd.h>
#include <utility>

class UniqueFd {
public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int Fd) noexcept : FFd(Fd) {}
  ~UniqueFd() { Reset(); }

  UniqueFd(const UniqueFd &) = delete;
  UniqueFd &operator=(const UniqueFd &) = delete;
  UniqueFd(UniqueFd &&Other) noexcept : FFd(Other.Release()) {}
  UniqueFd &operator=(UniqueFd &&Other) noexcept {
    if (this != &Other)
      Reset(Other.Release());
    return *this;
  }

  int Get() const noexcept { return FFd; }
  explicit operator bool() const noexcept { return FFd >= 0; }

  // Gives up ownership without closing.
  int Release() noexcept { return std::exchange(FFd, -1); }

  // Closes the descriptor held (if any) and reports how: 0, or -1 with errno
  // set (a failed close can mean that written bytes never reached a file).
  // The descriptor is gone either way.
  int Close() noexcept { return FFd >= 0 ? ::close(std::exchange(FFd, -1)) : 0; }

  // Closes the descriptor held (if any) and takes Fd.
  void Reset(int Fd = -1) noexcept {
    if (FFd >= 0)
      ::close(FFd);
    FFd = Fd;
  }

private:
  int FFd = -1;
};

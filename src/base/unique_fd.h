#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/error.h"
#include "base/result.h"

namespace base {

// Owns one file descriptor and closes it on destruction. -1 means none.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  explicit operator bool() const { return Valid(); }

  // Gives up ownership without closing; the caller closes the returned descriptor.
  int Release() { return std::exchange(fd_, -1); }
  // Closes the held descriptor now and returns close's error; closing none succeeds.
  // Linux releases the descriptor even when close fails, so it is given up first and never
  // closed a second time.
  Status Close() {
    const int fd = Release();
    if (fd < 0 || ::close(fd) == 0) return Ok();
    return Error::FromErrno(errno);
  }
  // Closes the held descriptor (its close error is lost) and takes fd instead.
  void Reset(int fd = -1) {
    const int old = std::exchange(fd_, fd);
    if (old >= 0) ::close(old);
  }

 private:
  int fd_ = -1;
};

}  // namespace base

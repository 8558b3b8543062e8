#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace fbemu_test {

// A directory under the system's temporary directory, removed with its files.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);

// A child process with standard output and error in files. Killed and reaped on destruction
// if still running.
class Child {
 public:
  // Runs argv with the test's environment plus `env` (which replaces variables of the same
  // name). The preloaded emulator works under AddressSanitizer too.
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
        const TempDir& dir);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void Signal(int sig) const;
  // Exit status, or 128 + signal number; -1 (after killing it) when it outlives `limit`.
  int Wait(std::chrono::milliseconds limit = std::chrono::seconds(20));
  std::string Stdout() const { return ReadFile(out_); }
  std::string Stderr() const { return ReadFile(err_); }

 private:
  pid_t pid_ = -1;
  std::string out_, err_;
};

// Polls `ready` every 10 ms for up to `limit`.
template <typename Pred>
bool WaitFor(Pred ready, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    struct timespec ts {
      0, 10'000'000
    };
    nanosleep(&ts, nullptr);
  }
  return ready();
}

}  // namespace fbemu_test

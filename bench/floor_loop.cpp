// The least a dashboard like glancer can do each second, for scripts/frame-cost.sh to set
// glancer against: run `uptime` once, read each /proc file the screen needs once
// (/proc/stat, /proc/cpuinfo, /proc/meminfo, /proc/uptime, /proc/self/mounts) and statvfs
// each mount listed, then sleep until the next second. Nothing is drawn. Runs until killed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

std::string Read(const char* path) {
  std::string out;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[8192];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

// `uptime` with its output read from a pipe, as a dashboard runs it.
void RunUptime() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
  char arg0[] = "uptime";
  char* argv[] = {arg0, nullptr};
  pid_t pid = 0;
  const int err = posix_spawnp(&pid, "uptime", &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  char buf[4096];
  while (err == 0 && ::read(fds[0], buf, sizeof buf) > 0) {
  }
  ::close(fds[0]);
  if (err == 0) ::waitpid(pid, nullptr, 0);
}

}  // namespace

int main() {
  timespec next{};
  ::clock_gettime(CLOCK_MONOTONIC, &next);
  for (;;) {
    RunUptime();
    for (const char* f : {"/proc/stat", "/proc/cpuinfo", "/proc/meminfo", "/proc/uptime"}) {
      (void)Read(f);
    }
    const std::string mounts = Read("/proc/self/mounts");
    // The second field of each line is the mount point (escapes left as they are).
    for (size_t at = 0; at < mounts.size();) {
      const size_t end = mounts.find('\n', at);
      const std::string line = mounts.substr(at, end == std::string::npos ? end : end - at);
      at = end == std::string::npos ? mounts.size() : end + 1;
      const size_t a = line.find(' ');
      const size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
      if (b == std::string::npos) continue;
      struct statvfs st {};
      (void)::statvfs(line.substr(a + 1, b - a - 1).c_str(), &st);
    }
    next.tv_sec += 1;
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
    }
  }
}

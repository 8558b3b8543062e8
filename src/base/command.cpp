#include "base/command.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>

namespace base {

namespace {

// Owns one descriptor.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// A started child; the destructor reaps it if Wait was not reached.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    int status;
    if (pid_ > 0) Wait(status);
  }
  pid_t* pid() { return &pid_; }
  // waitpid with interrupted waits retried; the errno on failure, else 0.
  int Wait(int& status) {
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    pid_ = -1;
    return r < 0 ? errno : 0;
  }

 private:
  pid_t pid_ = -1;
};

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

Result<std::pair<int, int>> MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error::Wrap("creating pipe", Error::FromErrno(errno));
  return std::pair{fds[0], fds[1]};
}

// Reads both pipes until both reach end of file, keeping at most maxOutput bytes of out
// and nothing of err, and closes each as soon as it is done. Reading on past the limit lets
// the program finish its writes and exit normally instead of dying of a broken pipe.
// Returns 0, ETIMEDOUT when the deadline passes first, or the errno of a failure.
int Drain(UniqueFd& out, UniqueFd& err, std::size_t maxOutput, std::string& collected,
          std::chrono::steady_clock::time_point deadline) {
  UniqueFd* owners[2] = {&out, &err};
  pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
  int open = 2;
  int failure = 0;
  char buf[4096];
  while (open > 0) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 60000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // End of file, or a read error: this pipe is done either way. With its read end
        // closed the program gets a broken pipe rather than blocking on it forever.
        if (n < 0) failure = errno;
        owners[i]->reset();
        fds[i].fd = -1;
        --open;
        continue;
      }
      if (i == 0 && collected.size() < maxOutput) {
        collected.append(buf, std::min(static_cast<std::size_t>(n), maxOutput - collected.size()));
      }
    }
  }
  return failure;
}

}  // namespace

Result<std::string> RunCommand(const std::string& program, const std::vector<std::string>& args,
                               std::size_t maxOutput, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Declared first so that it is destroyed last: the child is reaped only after both read
  // ends are closed, so it cannot be left blocked on a full pipe.
  Child child;

  auto outPipe = MakePipe();
  if (!outPipe.ok()) return outPipe.error();
  UniqueFd outRead(outPipe->first), outWrite(outPipe->second);
  auto errPipe = MakePipe();
  if (!errPipe.ok()) return errPipe.error();
  UniqueFd errRead(errPipe->first), errWrite(errPipe->second);

  // The pipes are close-on-exec; dup2 into 0, 1 and 2 makes those three the only
  // descriptors of this call that the program sees.
  FileActions actions;
  posix_spawn_file_actions_addopen(&actions.fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions.fa, outWrite.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions.fa, errWrite.get(), STDERR_FILENO);

  // The calling thread may block signals (the programs wait for SIGINT and SIGTERM on a
  // thread of their own) or ignore SIGPIPE; the program starts with neither.
  SpawnAttr attr;
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr.attr, &none);
  posix_spawnattr_setsigdefault(&attr.attr, &defaults);
  // A group of its own, so that a run past its time can be ended with all it started.
  posix_spawnattr_setpgroup(&attr.attr, 0);
  posix_spawnattr_setflags(&attr.attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const int rc =
      ::posix_spawnp(child.pid(), program.c_str(), &actions.fa, &attr.attr, argv.data(), environ);
  if (rc != 0) {
    *child.pid() = -1;
    return Error::Wrap(fmt::format("starting {}", program), Error::FromErrno(rc));
  }
  outWrite.reset();
  errWrite.reset();

  std::string output;
  const int readErr = Drain(outRead, errRead, maxOutput, output, deadline);
  outRead.reset();
  errRead.reset();
  if (readErr == ETIMEDOUT) ::kill(-*child.pid(), SIGKILL);

  int status = 0;
  if (const int waitErr = child.Wait(status); waitErr != 0) {
    return Error::Wrap(fmt::format("waiting for {}", program), Error::FromErrno(waitErr));
  }
  if (readErr == ETIMEDOUT) {
    return Error(fmt::format("running {}: no exit within {} ms", program, timeout.count()));
  }
  if (readErr != 0) {
    return Error::Wrap(fmt::format("reading output of {}", program), Error::FromErrno(readErr));
  }
  if (WIFSIGNALED(status)) {
    return Error(fmt::format("running {}: killed by signal {}", program, WTERMSIG(status)));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Error(fmt::format("running {}: exit status {}", program, WEXITSTATUS(status)));
  }
  return output;
}

namespace {
class SystemCommandRunner : public CommandRunner {
 public:
  Result<std::string> Run(const std::string& program,
                          const std::vector<std::string>& args) override {
    return RunCommand(program, args);
  }
};
}  // namespace

std::unique_ptr<CommandRunner> NewSystemCommandRunner() {
  return std::make_unique<SystemCommandRunner>();
}

}  // namespace base

#include "base/command.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>

#include "base/unique_fd.h"

namespace base {

namespace {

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

using Clock = std::chrono::steady_clock;

// How often a run looks at what it cannot poll for: the exit of a child without a pidfd (a
// kernel before 5.3), a cancellation without its descriptor.
constexpr std::chrono::milliseconds kPollSlice{10};

int MillisUntil(SteadyTime t) {
  if (t == SteadyTime::max()) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

// Whether the child has exited, without reaping it: a reaped leader's pid (and so its
// process group's id) could be taken by an unrelated process, so the group is only ever
// killed while the leader is a zombie or alive.
bool ExitedUnreaped(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// How a run's wait ended.
enum class Outcome {
  kDone,       // exited, both pipes at end of file
  kLingering,  // exited, a pipe still open after the grace
  kTimeout,
  kCancelled,
  kReadError,
};

struct Watch {
  pid_t pid;
  const UniqueFd& pidfd;  // invalid: the exit is looked for in slices
  SteadyTime deadline;
  std::chrono::milliseconds grace;
  const CancellationToken* cancel;
};

// Reads both pipes, keeping at most maxOutput bytes of out and nothing of err, and closes
// each as soon as it reaches end of file, until the child has exited and both are done, or
// the grace after its exit, the deadline or the cancellation comes first. Reading on past
// the limit lets the program finish its writes and exit normally instead of dying of a
// broken pipe.
Outcome Drain(UniqueFd& out, UniqueFd& err, std::size_t maxOutput, std::string& collected,
              const Watch& w, int& failure) {
  UniqueFd* pipes[2] = {&out, &err};
  bool exited = false;
  SteadyTime graceEnd = SteadyTime::max();
  const int cancelFd = w.cancel != nullptr ? w.cancel->PollFd() : -1;
  char buf[4096];
  for (;;) {
    if (!exited && !w.pidfd && ExitedUnreaped(w.pid)) {
      exited = true;
      graceEnd = Clock::now() + w.grace;
    }
    if (exited && !out && !err) return Outcome::kDone;
    if (w.cancel != nullptr && w.cancel->IsCancelled()) return Outcome::kCancelled;
    const SteadyTime now = Clock::now();
    if (now >= w.deadline) return Outcome::kTimeout;
    if (now >= graceEnd) return Outcome::kLingering;

    pollfd fds[4];
    int n = 0;
    int pipeAt[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
      if (!*pipes[i]) continue;
      pipeAt[i] = n;
      fds[n++] = {pipes[i]->Get(), POLLIN, 0};
    }
    int pidAt = -1;
    if (!exited && w.pidfd) {
      pidAt = n;
      fds[n++] = {w.pidfd.Get(), POLLIN, 0};
    }
    if (cancelFd >= 0) fds[n++] = {cancelFd, POLLIN, 0};
    int wait = MillisUntil(std::min(w.deadline, graceEnd));
    const bool sliced = (!exited && !w.pidfd) || (w.cancel != nullptr && cancelFd < 0);
    if (sliced && (wait < 0 || wait > kPollSlice.count())) wait = kPollSlice.count();

    const int ready = ::poll(fds, static_cast<nfds_t>(n), wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      return Outcome::kReadError;
    }
    if (pidAt >= 0 && fds[pidAt].revents != 0) {
      exited = true;
      graceEnd = Clock::now() + w.grace;
    }
    for (int i = 0; i < 2; ++i) {
      if (pipeAt[i] < 0 || fds[pipeAt[i]].revents == 0) continue;
      const ssize_t got = ::read(pipes[i]->Get(), buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        // End of file, or a read error: this pipe is done either way. With its read end
        // closed the program gets a broken pipe rather than blocking on it forever.
        if (got < 0) failure = errno;
        pipes[i]->Reset();
        continue;
      }
      if (i == 0 && collected.size() < maxOutput) {
        collected.append(buf,
                         std::min(static_cast<std::size_t>(got), maxOutput - collected.size()));
      }
    }
  }
}

}  // namespace

Result<std::string> RunCommand(const std::string& program, const std::vector<std::string>& args,
                               const CommandLimits& limits) {
  if (limits.cancel != nullptr && limits.cancel->IsCancelled()) {
    return Error(fmt::format("not starting {}: stopping", program));
  }
  const auto start = Clock::now();
  const SteadyTime deadline = std::min(limits.deadline, start + limits.timeout);
  if (deadline <= start) return Error(fmt::format("not starting {}: no time left", program));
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
  posix_spawn_file_actions_adddup2(&actions.fa, outWrite.Get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions.fa, errWrite.Get(), STDERR_FILENO);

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
  outWrite.Reset();
  errWrite.Reset();
  const pid_t pid = *child.pid();
  // Readable once the child exits; the child is not reaped yet, so this cannot name
  // another process.
  const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  std::string output;
  int readErr = 0;
  const Outcome outcome = Drain(outRead, errRead, limits.maxOutput, output,
                                {pid, pidfd, deadline, limits.grace, limits.cancel}, readErr);
  outRead.Reset();
  errRead.Reset();
  // Whatever is left of the group goes: all of it past the deadline or on cancellation;
  // after an exit only what still held the pipes (the leader is a zombie by then, which
  // keeps the group's id from being reused).
  if (outcome == Outcome::kTimeout || outcome == Outcome::kCancelled ||
      outcome == Outcome::kLingering || outcome == Outcome::kReadError) {
    ::kill(-pid, SIGKILL);
  }

  int status = 0;
  if (const int waitErr = child.Wait(status); waitErr != 0) {
    return Error::Wrap(fmt::format("waiting for {}", program), Error::FromErrno(waitErr));
  }
  if (outcome == Outcome::kTimeout) {
    const auto allowed = std::chrono::round<std::chrono::milliseconds>(deadline - start);
    return Error(fmt::format("running {}: no exit within {} ms", program, allowed.count()));
  }
  if (outcome == Outcome::kCancelled) return Error(fmt::format("running {}: cancelled", program));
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

Result<std::string> RunCommand(const std::string& program, const std::vector<std::string>& args,
                               std::size_t maxOutput, std::chrono::milliseconds timeout) {
  return RunCommand(program, args, CommandLimits{.maxOutput = maxOutput, .timeout = timeout});
}

namespace {
class SystemCommandRunner : public CommandRunner {
 public:
  explicit SystemCommandRunner(const CancellationToken* cancel) : cancel_(cancel) {}
  Result<std::string> Run(const std::string& program,
                          const std::vector<std::string>& args) override {
    return RunCommand(program, args, CommandLimits{.cancel = cancel_});
  }
  Result<std::string> RunBy(const std::string& program, const std::vector<std::string>& args,
                            SteadyTime deadline) override {
    return RunCommand(program, args, CommandLimits{.deadline = deadline, .cancel = cancel_});
  }
  bool Cancelled() const override { return cancel_ != nullptr && cancel_->IsCancelled(); }

 private:
  const CancellationToken* cancel_;
};
}  // namespace

std::unique_ptr<CommandRunner> NewSystemCommandRunner(const CancellationToken* cancel) {
  return std::make_unique<SystemCommandRunner>(cancel);
}

}  // namespace base

#include "base/console.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <linux/tiocl.h>
#include <linux/vt.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <utility>

namespace base {
namespace {

class LinuxConsole : public ConsoleOps {
 public:
  LinuxConsole(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~LinuxConsole() override {
    if (owned_) ::close(fd_);
  }
  bool GetMode(int& mode) override {
    long m = 0;  // the kernel stores an int; a long leaves room whatever the width
    if (::ioctl(fd_, KDGETMODE, &m) != 0) return false;
    mode = static_cast<int>(m);
    return true;
  }
  bool SetMode(int mode) override { return ::ioctl(fd_, KDSETMODE, mode) == 0; }
  void Unblank() override {
    char arg = TIOCL_UNBLANKSCREEN;
    (void)::ioctl(fd_, TIOCLINUX, &arg);
  }
  int ActiveTerminal() override {
    vt_stat state{};
    if (::ioctl(fd_, VT_GETSTATE, &state) != 0) return 0;
    return state.v_active;
  }

 private:
  int fd_;
  bool owned_;
};

// State of the active guard, read by signal handlers: plain lock-free atomics only.
std::atomic<ConsoleOps*> activeOps{nullptr};
std::atomic<int> savedMode{KD_TEXT};
std::atomic<bool> restored{true};

// Faults raised by the program's own instructions: always handled, whatever was there.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
// The other signals whose default action ends the process (the real-time signals too).
// Handled only where the action is still the default: a signal the parent left ignored
// stays ignored, and one that a preloaded library handles (a test tool's dump signal)
// stays with that library. SIGINT, SIGTERM, SIGHUP and SIGQUIT are not here: they stop
// the program in order.
constexpr int kEndingSignals[] = {SIGALRM, SIGUSR1, SIGUSR2,   SIGVTALRM, SIGPROF,
                                  SIGXCPU, SIGXFSZ, SIGSTKFLT, SIGPWR,    SIGIO};

struct Saved {
  bool installed = false;
  struct sigaction previous {};
};
Saved saved[NSIG];  // by signal number; written only by the guard's constructor and destructor

void restoreNow() {
  if (restored.exchange(true)) return;
  if (ConsoleOps* ops = activeOps.load()) ops->SetMode(savedMode.load());
}

// Restores the console, then lets the signal take its default action.
void onFatalSignal(int sig) {
  restoreNow();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void install(int sig, bool onlyOverDefault) {
  struct sigaction current {};
  if (::sigaction(sig, nullptr, &current) != 0) return;
  if (onlyOverDefault && ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL)) {
    return;
  }
  struct sigaction sa {};
  sa.sa_handler = onFatalSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND | SA_NODEFER;
  if (::sigaction(sig, &sa, &saved[sig].previous) == 0) saved[sig].installed = true;
}

void installHandlers() {
  for (int sig : kCrashSignals) install(sig, false);
  for (int sig : kEndingSignals) install(sig, true);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) install(sig, true);
}

void removeHandlers() {
  for (int sig = 1; sig < NSIG; ++sig) {
    if (!saved[sig].installed) continue;
    ::sigaction(sig, &saved[sig].previous, nullptr);
    saved[sig].installed = false;
  }
}

}  // namespace

std::unique_ptr<ConsoleOps> OpenLinuxConsole() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    long mode = 0;
    if (::isatty(fd) && ::ioctl(fd, KDGETMODE, &mode) == 0) {
      return std::make_unique<LinuxConsole>(fd, false);
    }
  }
  const int fd = ::open("/dev/tty0", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  long mode = 0;
  if (::ioctl(fd, KDGETMODE, &mode) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<LinuxConsole>(fd, true);
}

std::unique_ptr<ConsoleGuard> ConsoleGuard::Acquire(std::unique_ptr<ConsoleOps> ops) {
  if (!ops || activeOps.load() != nullptr) return nullptr;
  int mode = KD_TEXT;
  if (!ops->GetMode(mode)) return nullptr;
  ops->Unblank();
  std::unique_ptr<ConsoleGuard> guard(new ConsoleGuard(std::move(ops), mode));
  if (!guard->ops_->SetMode(KD_GRAPHICS)) {
    restored.store(true);
    return nullptr;  // the destructor drops the crash handlers again
  }
  return guard;
}

ConsoleGuard::ConsoleGuard(std::unique_ptr<ConsoleOps> ops, int mode)
    : ops_(std::move(ops)), ownTerminal_(ops_->ActiveTerminal()) {
  savedMode.store(mode);
  activeOps.store(ops_.get());
  restored.store(false);
  installHandlers();
}

ConsoleGuard::~ConsoleGuard() {
  restoreNow();
  removeHandlers();
  activeOps.store(nullptr);
}

bool ConsoleGuard::ReturnedToScreen() {
  if (ownTerminal_ == 0) return false;
  const int active = ops_->ActiveTerminal();
  if (active == 0) return false;
  if (active != ownTerminal_) {
    away_ = true;
    return false;
  }
  return std::exchange(away_, false);
}

void RestoreConsoleForExit() { restoreNow(); }

}  // namespace base

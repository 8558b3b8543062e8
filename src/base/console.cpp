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

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE};
struct sigaction previousActions[sizeof kCrashSignals / sizeof kCrashSignals[0]];

void restoreNow() {
  if (restored.exchange(true)) return;
  if (ConsoleOps* ops = activeOps.load()) ops->SetMode(savedMode.load());
}

void onCrash(int sig) {
  restoreNow();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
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
  for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
    struct sigaction sa {};
    sa.sa_handler = onCrash;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND | SA_NODEFER;
    ::sigaction(kCrashSignals[i], &sa, &previousActions[i]);
  }
}

ConsoleGuard::~ConsoleGuard() {
  restoreNow();
  for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
    ::sigaction(kCrashSignals[i], &previousActions[i], nullptr);
  }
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

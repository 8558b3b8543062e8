#include "base/console.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <linux/tiocl.h>
#include <linux/vt.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/unique_fd.h"

namespace base {
namespace {

// Major 4, minors 1 to 63: /dev/tty1 to /dev/tty63.
bool isVirtualTerminal(dev_t dev) { return major(dev) == 4 && minor(dev) >= 1 && minor(dev) < 64; }

// A console on a descriptor it borrows (a standard stream) or owns (closed with it).
class LinuxConsole : public ConsoleOps {
 public:
  explicit LinuxConsole(int borrowed) : fd_(borrowed) {}
  explicit LinuxConsole(UniqueFd owned) : owned_(std::move(owned)), fd_(owned_.Get()) {}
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
  int OwnTerminal() override {
    // TIOCGDEV names the terminal behind /dev/tty0 or /dev/console; a plain /dev/ttyN is
    // its own device.
    unsigned int dev = 0;
    if (::ioctl(fd_, TIOCGDEV, &dev) == 0 && isVirtualTerminal(dev)) return minor(dev);
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && isVirtualTerminal(st.st_rdev)) {
      return static_cast<int>(minor(st.st_rdev));
    }
    return 0;
  }
  bool SetSwitchMode(int releaseSignal, int acquireSignal) override {
    vt_mode mode{};
    mode.mode = releaseSignal != 0 ? VT_PROCESS : VT_AUTO;
    mode.relsig = static_cast<short>(releaseSignal);
    mode.acqsig = static_cast<short>(acquireSignal);
    return ::ioctl(fd_, VT_SETMODE, &mode) == 0;
  }
  bool AnswerSwitch(int answer) override { return ::ioctl(fd_, VT_RELDISP, answer) == 0; }

 private:
  UniqueFd owned_;  // empty when the descriptor is borrowed
  int fd_;
};

// State of the active guard, read by signal handlers: plain lock-free atomics only.
std::atomic<ConsoleOps*> activeOps{nullptr};
std::atomic<int> savedMode{KD_TEXT};
std::atomic<bool> switchesTaken{false};  // VT_PROCESS is set and must be undone
std::atomic<bool> autoOnRestore{false};  // VT_AUTO is set on restore even when not taken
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
  ConsoleOps* ops = activeOps.load();
  if (ops == nullptr) return;
  // The switches go back to the kernel first, so that a switch the user asks for from now
  // on happens without this process; a switch away still waiting for its answer is let go
  // first, or the kernel would drop it. None of this brings the user to this terminal.
  if (switchesTaken.exchange(false)) {
    (void)ops->AnswerSwitch(1);
    ops->SetSwitchMode(0, 0);
  } else if (autoOnRestore.exchange(false)) {
    ops->SetSwitchMode(0, 0);
  }
  ops->SetMode(savedMode.load());
}

// Restores the console, then lets the signal take its default action.
void onFatalSignal(int sig) {
  restoreNow();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Whether a crash handler replaces any handler, or only the default action.
enum class Takeover { kAlways, kOnlyOverDefault };

void install(int sig, Takeover takeover) {
  struct sigaction current {};
  if (::sigaction(sig, nullptr, &current) != 0) return;
  if (takeover == Takeover::kOnlyOverDefault &&
      ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL)) {
    return;
  }
  struct sigaction sa {};
  sa.sa_handler = onFatalSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND | SA_NODEFER;
  if (::sigaction(sig, &sa, &saved[sig].previous) == 0) saved[sig].installed = true;
}

// The switch signals are left alone: they are the program's own, taken by its waiting thread.
void installHandlers(SwitchSignals switches) {
  for (int sig : kCrashSignals) install(sig, Takeover::kAlways);
  for (int sig : kEndingSignals) install(sig, Takeover::kOnlyOverDefault);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
    if (sig != switches.release && sig != switches.acquire)
      install(sig, Takeover::kOnlyOverDefault);
  }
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
  std::string whyNone;
  return OpenLinuxConsole(whyNone);
}

std::unique_ptr<ConsoleOps> OpenLinuxConsole(std::string& whyNone) {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    long mode = 0;
    if (::isatty(fd) && ::ioctl(fd, KDGETMODE, &mode) == 0) {
      return std::make_unique<LinuxConsole>(fd);
    }
  }
  UniqueFd fd(::open("/dev/tty0", O_RDWR | O_CLOEXEC | O_NOCTTY));
  if (!fd) {
    if (errno != ENOENT) whyNone = "/dev/tty0: " + Error::FromErrno(errno).Message();
    return nullptr;
  }
  long mode = 0;
  if (::ioctl(fd.Get(), KDGETMODE, &mode) != 0) {
    whyNone = "/dev/tty0: not a virtual console (" + Error::FromErrno(errno).Message() + ")";
    return nullptr;
  }
  return std::make_unique<LinuxConsole>(std::move(fd));
}

std::unique_ptr<ConsoleGuard> ConsoleGuard::Acquire(std::unique_ptr<ConsoleOps> ops,
                                                    SwitchSignals signals, FoundGraphics found) {
  if (!ops || activeOps.load() != nullptr) return nullptr;
  int mode = KD_TEXT;
  if (!ops->GetMode(mode)) return nullptr;
  // A dead program's graphics mode, perhaps with its VT_PROCESS, would leave the terminal
  // frozen: what is put back is the console's own text mode with the kernel's switching.
  const bool leftOver = found == FoundGraphics::kLeftOver && mode == KD_GRAPHICS;
  if (leftOver) mode = KD_TEXT;
  autoOnRestore.store(leftOver);
  ops->Unblank();
  std::unique_ptr<ConsoleGuard> guard(new ConsoleGuard(std::move(ops), mode, signals));
  // Switches are taken before graphics mode is set: in between, the kernel would refuse
  // them (and the user's switch request would be lost) instead of asking this process.
  if (signals.release != 0 && signals.acquire != 0) {
    guard->takesSwitches_ = guard->ops_->SetSwitchMode(signals.release, signals.acquire);
    switchesTaken.store(guard->takesSwitches_);
  }
  if (!guard->ops_->SetMode(KD_GRAPHICS)) {
    if (switchesTaken.exchange(false)) guard->ops_->SetSwitchMode(0, 0);
    restored.store(true);
    return nullptr;  // the destructor drops the crash handlers again
  }
  return guard;
}

ConsoleGuard::ConsoleGuard(std::unique_ptr<ConsoleOps> ops, int mode, SwitchSignals switches)
    : ops_(std::move(ops)), ownTerminal_(ops_->OwnTerminal()) {
  savedMode.store(mode);
  activeOps.store(ops_.get());
  restored.store(false);
  installHandlers(switches);
}

ConsoleGuard::~ConsoleGuard() {
  restoreNow();
  removeHandlers();
  activeOps.store(nullptr);
}

bool ConsoleGuard::OnScreen() {
  if (ownTerminal_ == 0) return true;
  const int active = ops_->ActiveTerminal();
  return active == 0 || active == ownTerminal_;
}

bool ConsoleGuard::AllowSwitchAway() { return ops_->AnswerSwitch(1); }

void ConsoleGuard::AcknowledgeReturn() { (void)ops_->AnswerSwitch(VT_ACKACQ); }

void RestoreConsoleForExit() { restoreNow(); }

}  // namespace base

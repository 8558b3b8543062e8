/*
 * Turns shutdown and terminal-switch signals into plain calls on one thread, where the callbacks
 * may lock and log as a signal handler may not. Start blocks the signals, opens a signalfd for
 * them and starts the thread, which polls it beside an eventfd. The destructor raises the eventfd
 * and joins, so a callback must not destroy the object.
 */
#include "app/shutdown_signals.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <system_error>

#include "base/log.h"

namespace app {

base::SwitchSignals ShutdownSignals::Switches() { return {SIGRTMIN, SIGRTMIN + 1}; }

ShutdownSignals::ShutdownSignals(std::function<void()> onSignal, SwitchHandlers switches)
    : onSignal_(std::move(onSignal)), switches_(std::move(switches)) {}

base::Result<std::unique_ptr<ShutdownSignals>> ShutdownSignals::Start(
    std::function<void()> onSignal, SwitchHandlers switches) {
  std::unique_ptr<ShutdownSignals> s(new ShutdownSignals(std::move(onSignal), std::move(switches)));
  const base::SwitchSignals vt = Switches();
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, vt.release, vt.acquire}) sigaddset(&set, sig);
  // A signal left unblocked would take its default action instead of waiting for the signalfd. The
  // mask stays in place after a failed Start and after destruction.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  s->signals_ = base::UniqueFd(::signalfd(-1, &set, SFD_CLOEXEC));
  if (!s->signals_) {
    return base::Error::Wrap("creating the signalfd", base::Error::FromErrno(errno));
  }
  s->wakeup_ = base::UniqueFd(::eventfd(0, EFD_CLOEXEC));
  if (!s->wakeup_) return base::Error::Wrap("creating the eventfd", base::Error::FromErrno(errno));
  try {
    // The raw pointer stays valid when the unique_ptr moves, and the destructor joins before the
    // members go.
    s->thread_ = std::thread([raw = s.get()] { raw->wait(); });
  } catch (const std::system_error& e) {
    return base::Error::Wrap("starting the signal thread",
                             base::Error::FromErrno(e.code().value()));
  }
  return s;
}

ShutdownSignals::~ShutdownSignals() {
  const std::uint64_t one = 1;
  if (wakeup_.Get() >= 0) (void)!::write(wakeup_.Get(), &one, sizeof one);
  if (thread_.joinable()) thread_.join();
}

void ShutdownSignals::wait() {
  const base::SwitchSignals vt = Switches();
  const bool serveSwitches = switches_.onRelease && switches_.onAcquire;
  bool stopped = false;
  pollfd fds[2] = {{signals_.Get(), POLLIN, 0}, {wakeup_.Get(), POLLIN, 0}};
  for (;;) {
    const int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the signals, so destruction ends the loop even with signals still pending.
    if (fds[1].revents != 0) return;
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info;
      if (::read(signals_.Get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) {
        continue;
      }
      const int signo = static_cast<int>(info.ssi_signo);
      if (signo == vt.release || signo == vt.acquire) {
        if (!serveSwitches) continue;
        if (signo == vt.release) {
          switches_.onRelease();
        } else {
          switches_.onAcquire();
        }
        continue;
      }
      // With switches served the thread outlives the first shutdown signal: a second Ctrl+C is
      // read and dropped, and onSignal_ runs once.
      if (stopped) continue;
      stopped = true;
      base::Log("Received shutdown signal");
      onSignal_();
      if (!serveSwitches) return;
    }
  }
}

}  // namespace app

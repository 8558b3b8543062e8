#include "sysstat/statvfs_prober.h"

#include <fmt/format.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/log.h"

namespace sysstat {

namespace {

int RealStatvfs(const std::string& path, struct statvfs& out) {
  return ::statvfs(path.c_str(), &out) == 0 ? 0 : errno;
}

}  // namespace

// One thread that answers requests one at a time. Everything the thread touches lives in
// State, which the thread shares, so that the thread stays safe if it outlives its Worker.
class StatvfsProber::Worker {
 public:
  // Throws std::system_error when the thread cannot be started (Probe catches it).
  explicit Worker(StatFn stat) : state_(std::make_shared<State>()) {
    thread_ = std::thread([state = state_, stat = std::move(stat)] { Serve(*state, stat); });
  }

  // Joins the thread when it is idle. A thread blocked in the kernel cannot be joined
  // (the wait could last for ever and would hang the stop of the whole program, leaving the
  // console in graphics mode), nor interrupted: it is let go instead. It owns all it will
  // touch (State), and when the call returns, if ever, it sees the stop and ends; if the
  // process exits first, the kernel ends it with the rest (the waits of NFS and FUSE are
  // killable). This is the one thread the programs do not join, on purpose.
  ~Worker() {
    std::unique_lock lock(state_->mu);
    state_->stop = true;
    const bool busy = state_->busy;
    lock.unlock();
    state_->cv.notify_all();
    if (busy) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Asks for path and waits until the deadline; nullopt when no answer came by then (the
  // worker is then blocked in the call).
  std::optional<std::pair<int, struct statvfs>> Ask(const std::string& path,
                                                    std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mu);
    state_->request = path;
    state_->answered = false;
    state_->cv.notify_all();
    if (!state_->cv.wait_for(lock, timeout, [&] { return state_->answered; })) {
      return std::nullopt;
    }
    return std::pair{state_->err, state_->result};
  }

 private:
  struct State {
    std::mutex mu;  // guards the fields below
    std::condition_variable cv;
    std::optional<std::string> request;  // waiting to be taken
    bool busy = false;                   // in the call
    bool answered = false;               // err and result hold the last request's answer
    int err = 0;
    struct statvfs result {};
    bool stop = false;
  };

  static void Serve(State& s, const StatFn& stat) {
    std::unique_lock lock(s.mu);
    for (;;) {
      s.cv.wait(lock, [&] { return s.stop || s.request.has_value(); });
      if (s.stop) return;
      const std::string path = std::move(*s.request);
      s.request.reset();
      s.busy = true;
      lock.unlock();
      struct statvfs out {};
      const int err = stat(path, out);
      lock.lock();
      s.busy = false;
      s.err = err;
      s.result = out;
      s.answered = true;
      s.cv.notify_all();
    }
  }

  std::shared_ptr<State> state_;
  std::thread thread_;
};

StatvfsProber::StatvfsProber(std::chrono::milliseconds timeout, StatFn stat)
    : timeout_(timeout), stat_(stat ? std::move(stat) : StatFn(RealStatvfs)) {}

StatvfsProber::~StatvfsProber() = default;

base::Result<struct statvfs> StatvfsProber::Probe(const std::string& path) {
  if (dead_.count(path) != 0) {
    return base::Error(fmt::format("statvfs {}: left out, it gave no answer", path));
  }
  if (!worker_) {
    try {
      worker_ = std::make_unique<Worker>(stat_);
    } catch (const std::system_error& e) {
      return base::Error::Wrap(fmt::format("statvfs {}: starting its thread", path),
                               base::Error(e.what()));
    }
  }
  auto answer = worker_->Ask(path, timeout_);
  if (!answer) {
    dead_.insert(path);
    stuck_.push_back(std::move(worker_));
    base::Log(fmt::format("Left out mount {}: no answer to statvfs within {} ms ({} left out)",
                          path, timeout_.count(), dead_.size()));
    return base::Error(fmt::format("statvfs {}: no answer within {} ms", path, timeout_.count()));
  }
  if (answer->first != 0) {
    return base::Error::Wrap(fmt::format("statvfs {}", path),
                             base::Error::FromErrno(answer->first));
  }
  return answer->second;
}

}  // namespace sysstat

#include "sysstat/statvfs_prober.h"

#include <fmt/format.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/large_types.h"
#include "base/log.h"

namespace sysstat {

namespace {

int RealStatvfs(const std::string& path, struct statvfs& out) {
  return ::statvfs(path.c_str(), &out) == 0 ? 0 : errno;
}

}  // namespace

// One thread that answers a list of paths one path at a time. Everything the thread touches
// lives in State, which the thread shares, so that the thread stays safe if it outlives its
// Worker.
class StatvfsProber::Worker {
 public:
  using Answer = std::pair<int, struct statvfs>;

  // Throws std::system_error when the thread cannot be started (ProbeAll catches it).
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

  // Asks for the paths and takes the answers in order, waiting for each at most the
  // timeout after the one before. Returns how many were answered: fewer than all when one
  // gave no answer in time (the worker is then blocked in its call).
  std::size_t Ask(std::vector<std::string> paths, std::chrono::milliseconds timeout,
                  std::vector<Answer>& answers) {
    const std::size_t n = paths.size();
    std::unique_lock lock(state_->mu);
    state_->request = std::move(paths);
    state_->answers.clear();
    state_->cv.notify_all();
    for (std::size_t i = 0; i < n; ++i) {
      if (!state_->cv.wait_for(lock, timeout, [&] { return state_->answers.size() > i; })) {
        state_->stop = true;  // the rest of the list is asked elsewhere
        return i;
      }
      answers.push_back(state_->answers[i]);
    }
    return n;
  }

 private:
  struct State {
    std::mutex mu;  // guards the fields below
    std::condition_variable cv;
    std::optional<std::vector<std::string>> request;  // waiting to be taken
    bool busy = false;                                // in the call
    std::vector<Answer> answers;                      // of the request taken, in its order
    bool stop = false;
  };

  static void Serve(State& s, const StatFn& stat) {
    std::unique_lock lock(s.mu);
    for (;;) {
      s.cv.wait(lock, [&] { return s.stop || s.request.has_value(); });
      if (s.stop) return;
      const std::vector<std::string> paths = std::move(*s.request);
      s.request.reset();
      for (const std::string& path : paths) {
        if (s.stop) return;
        s.busy = true;
        lock.unlock();
        struct statvfs out {};
        const int err = stat(path, out);
        lock.lock();
        s.busy = false;
        s.answers.emplace_back(err, out);
        s.cv.notify_all();
      }
    }
  }

  std::shared_ptr<State> state_;
  std::thread thread_;
};

StatvfsProber::StatvfsProber(std::chrono::milliseconds timeout, StatFn stat)
    : timeout_(timeout), stat_(stat ? std::move(stat) : StatFn(RealStatvfs)) {}

StatvfsProber::~StatvfsProber() = default;

base::Result<struct statvfs> StatvfsProber::Probe(const std::string& path) {
  return std::move(ProbeAll({path}).front());
}

std::vector<base::Result<struct statvfs>> StatvfsProber::ProbeAll(
    const std::vector<std::string>& paths) {
  std::vector<base::Result<struct statvfs>> out(
      paths.size(), base::Result<struct statvfs>(base::Error("statvfs: not asked")));
  std::size_t next = 0;  // paths before it are answered
  while (next < paths.size()) {
    // The paths from next on that are not left out, up to the end.
    std::vector<std::string> batch;
    std::vector<std::size_t> at;
    for (std::size_t i = next; i < paths.size(); ++i) {
      if (dead_.count(paths[i]) != 0) {
        out[i] = base::Error(fmt::format("statvfs {}: left out, it gave no answer", paths[i]));
      } else {
        batch.push_back(paths[i]);
        at.push_back(i);
      }
    }
    if (batch.empty()) break;
    if (!worker_) {
      try {
        worker_ = std::make_unique<Worker>(stat_);
      } catch (const std::system_error& e) {
        for (std::size_t i : at) {
          out[i] = base::Error::Wrap(fmt::format("statvfs {}: starting its thread", paths[i]),
                                     base::Error(e.what()));
        }
        break;
      }
    }
    std::vector<Worker::Answer> answers;
    const std::size_t answered = worker_->Ask(batch, timeout_, answers);
    for (std::size_t k = 0; k < answered; ++k) {
      const std::string& path = paths[at[k]];
      if (answers[k].first != 0) {
        out[at[k]] = base::Error::Wrap(fmt::format("statvfs {}", path),
                                       base::Error::FromErrno(answers[k].first));
      } else {
        out[at[k]] = answers[k].second;
      }
    }
    if (answered == batch.size()) break;
    const std::string& path = batch[answered];
    dead_.insert(path);
    stuck_.push_back(std::move(worker_));
    base::Log(fmt::format("Left out mount {}: no answer to statvfs within {} ms ({} left out)",
                          path, timeout_.count(), dead_.size()));
    out[at[answered]] =
        base::Error(fmt::format("statvfs {}: no answer within {} ms", path, timeout_.count()));
    next = at[answered] + 1;
  }
  return out;
}

}  // namespace sysstat

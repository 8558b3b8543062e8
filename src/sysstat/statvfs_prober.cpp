#include "sysstat/statvfs_prober.h"

#include <fmt/format.h>

#include <algorithm>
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
  // gave no answer in time (the worker is then blocked in its call, or never took the
  // list, and drops the rest of it).
  std::size_t Ask(std::vector<std::string> paths, std::chrono::milliseconds timeout,
                  std::vector<Answer>& answers) {
    const std::size_t n = paths.size();
    std::unique_lock lock(state_->mu);
    state_->request = std::move(paths);
    state_->answers.clear();
    state_->cv.notify_all();
    for (std::size_t i = 0; i < n; ++i) {
      if (!state_->cv.wait_for(lock, timeout, [&] { return state_->answers.size() > i; })) {
        state_->request.reset();  // the rest of the list is asked elsewhere
        state_->drop = true;
        return i;
      }
      answers.push_back(state_->answers[i]);
    }
    return n;
  }

  // Whether the thread waits for a request: not in a call, nothing handed over.
  bool Idle() {
    std::lock_guard lock(state_->mu);
    return !state_->busy && !state_->request;
  }
  // Hands one path over without waiting for its answer (see Answered).
  void Post(const std::string& path) {
    std::lock_guard lock(state_->mu);
    state_->request = std::vector<std::string>{path};
    state_->answers.clear();
    state_->cv.notify_all();
  }
  // The answer to the path of Post, once it is there.
  std::optional<Answer> Answered() {
    std::lock_guard lock(state_->mu);
    if (state_->request || state_->answers.empty()) return std::nullopt;
    return state_->answers.front();
  }

 private:
  struct State {
    std::mutex mu;  // guards the fields below
    std::condition_variable cv;
    std::optional<std::vector<std::string>> request;  // waiting to be taken
    bool busy = false;                                // in the call
    std::vector<Answer> answers;                      // of the request taken, in its order
    bool drop = false;  // the rest of the request taken is not wanted any more
    bool stop = false;
  };

  static void Serve(State& s, const StatFn& stat) {
    std::unique_lock lock(s.mu);
    for (;;) {
      s.cv.wait(lock, [&] { return s.stop || s.request.has_value(); });
      if (s.stop) return;
      const std::vector<std::string> paths = std::move(*s.request);
      s.request.reset();
      s.drop = false;
      for (const std::string& path : paths) {
        if (s.stop) return;
        if (s.drop) break;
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

namespace {

base::Error LeftOutError(const std::string& path) {
  return base::Error(fmt::format("statvfs {}: left out, it gave no answer", path));
}

base::Result<struct statvfs> FromAnswer(const std::string& path, int err,
                                        const struct statvfs& st) {
  if (err != 0)
    return base::Error::Wrap(fmt::format("statvfs {}", path), base::Error::FromErrno(err));
  return st;
}

}  // namespace

StatvfsProber::StatvfsProber(std::chrono::milliseconds timeout, StatFn stat, Now now, LogSink log)
    : timeout_(timeout),
      stat_(stat ? std::move(stat) : StatFn(RealStatvfs)),
      now_(now ? std::move(now) : Now(Clock::now)),
      log_(log ? std::move(log) : LogSink(base::Log)) {}

StatvfsProber::~StatvfsProber() = default;

base::Result<struct statvfs> StatvfsProber::Probe(const std::string& path) {
  return std::move(ProbeAll({path}).front());
}

base::Result<struct statvfs> StatvfsProber::retry(const std::string& path, Clock::time_point now) {
  LeftOutMount& m = leftOut_.at(path);
  if (m.asking) {
    if (std::optional<Worker::Answer> answer = m.worker->Answered(); answer) {
      const auto out = std::chrono::duration_cast<std::chrono::seconds>(now - m.since);
      log_(fmt::format("Mount {} answers statvfs again after {} s left out", path, out.count()));
      lastDelay_[path] = m.delay;
      leftOut_.erase(path);  // its worker is idle: joined
      return FromAnswer(path, answer->first, answer->second);
    }
    if (now - m.askedAt >= timeout_) {
      // No answer in time: the next try twice as late, counted from this one.
      m.delay = std::min(m.delay * 2, kLastRetryDelay);
      m.nextTry = m.askedAt + m.delay;
      m.asking = false;
    }
  } else if (now >= m.nextTry && m.worker->Idle()) {
    // Never a second worker for the path: while its own is still blocked, the try waits.
    m.worker->Post(path);
    m.asking = true;
    m.askedAt = now;
  }
  return LeftOutError(path);
}

std::vector<base::Result<struct statvfs>> StatvfsProber::ProbeAll(
    const std::vector<std::string>& paths) {
  std::vector<base::Result<struct statvfs>> out(
      paths.size(), base::Result<struct statvfs>(base::Error("statvfs: not asked")));
  // The paths left out before this call are answered without the batch, at once.
  std::vector<bool> settled(paths.size(), false);
  if (!leftOut_.empty()) {
    const Clock::time_point now = now_();
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (leftOut_.count(paths[i]) == 0) continue;
      out[i] = retry(paths[i], now);
      settled[i] = true;
    }
  }
  std::size_t next = 0;  // paths before it are answered
  while (next < paths.size()) {
    // The paths from next on that are not left out, up to the end.
    std::vector<std::string> batch;
    std::vector<std::size_t> at;
    for (std::size_t i = next; i < paths.size(); ++i) {
      if (settled[i]) continue;
      if (leftOut_.count(paths[i]) != 0) {
        out[i] = LeftOutError(paths[i]);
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
      out[at[k]] = FromAnswer(paths[at[k]], answers[k].first, answers[k].second);
    }
    if (answered == batch.size()) break;
    const std::string& path = batch[answered];
    auto last = lastDelay_.find(path);
    const std::chrono::seconds delay =
        last == lastDelay_.end() ? kFirstRetryDelay : std::min(last->second * 2, kLastRetryDelay);
    const Clock::time_point now = now_();
    leftOut_[path] = LeftOutMount{.worker = std::move(worker_),
                                  .since = now,
                                  .delay = delay,
                                  .nextTry = now + delay,
                                  .asking = false,
                                  .askedAt = {}};
    log_(fmt::format(
        "Left out mount {}: no answer to statvfs within {} ms ({} left out), asked again in {} s",
        path, timeout_.count(), leftOut_.size(), delay.count()));
    out[at[answered]] =
        base::Error(fmt::format("statvfs {}: no answer within {} ms", path, timeout_.count()));
    next = at[answered] + 1;
  }
  return out;
}

}  // namespace sysstat

#pragma once

#include <sys/statvfs.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace sysstat {

// How long a mount may take to answer statvfs before it is left out. A local or healthy
// network filesystem answers within milliseconds; one that has not answered in a second is
// served by a server or daemon that is gone or busy, for a moment or for good.
inline constexpr std::chrono::milliseconds kStatvfsTimeout{1000};

// How long a left-out mount stays out before it is asked again: the first delay, doubled
// after each try that gets no answer, up to the last.
inline constexpr std::chrono::seconds kFirstRetryDelay{30};
inline constexpr std::chrono::seconds kLastRetryDelay{600};

// Asks statvfs on a worker thread and waits for the answer at most the timeout, so that a
// mount that does not answer (a dead NFS server, a hung FUSE daemon) holds up one caller
// once, by the timeout. That path is then left out: it fails at once, its worker stays
// with it (blocked in the kernel, maybe for ever), and a fresh worker serves the other
// paths. Calls come from one thread at a time.
//
// A left-out path is asked again after kFirstRetryDelay, on its own worker and without
// waiting: the call that asks hands it over and the answer is taken by a later call, once
// it is there. A try that gets no answer within the timeout doubles the delay (counted from
// that try) up to kLastRetryDelay. A try that is due while the worker is still blocked in
// its earlier statvfs waits until that returns. A mount left out again later starts from
// double its last delay. So a mount never has more than one worker, and no call waits for
// a left-out mount. Logged once when left out ("Left out mount %s: no answer to statvfs
// within %d ms (%d left out), asked again in %d s") and once when back ("Mount %s answers
// statvfs again after %d s left out").
//
// ProbeAll hands a whole list to the worker at once, which answers path after path: one
// wake-up of the worker for the list rather than one for each path. Each path still has the
// timeout to itself: one that does not answer is left out as by Probe, and the rest of the
// list goes to a fresh worker.
class StatvfsProber {
 public:
  // The call that asks the kernel: 0 and out filled, or an errno. A seam for tests.
  using StatFn = std::function<int(const std::string& path, struct statvfs& out)>;
  // The clock of the retry delays (steady_clock::now unless a test steers it).
  using Now = std::function<std::chrono::steady_clock::time_point()>;
  // Where the lines on leaving out and coming back go (base::Log unless a test catches them).
  using LogSink = std::function<void(std::string_view)>;

  explicit StatvfsProber(std::chrono::milliseconds timeout = kStatvfsTimeout, StatFn stat = nullptr,
                         Now now = nullptr, LogSink log = nullptr);
  // Ends the idle workers. Never waits for a worker that is blocked in the kernel: see
  // Worker's destructor.
  ~StatvfsProber();
  StatvfsProber(const StatvfsProber&) = delete;
  StatvfsProber& operator=(const StatvfsProber&) = delete;

  // statvfs of path. Errors: "statvfs %s: %w" (the errno), "statvfs %s: no answer within
  // %d ms" (when it is left out), "statvfs %s: left out, it gave no answer" (afterwards,
  // until it answers again).
  base::Result<struct statvfs> Probe(const std::string& path);
  // Probe of each path, in order, in one batch.
  std::vector<base::Result<struct statvfs>> ProbeAll(const std::vector<std::string>& paths);
  // How many paths are left out.
  std::size_t LeftOut() const { return leftOut_.size(); }

 private:
  class Worker;
  using Clock = std::chrono::steady_clock;
  // A path left out, with the worker that got stuck on it and asks it again.
  struct LeftOutMount {
    std::unique_ptr<Worker> worker;
    Clock::time_point since;     // left out then
    std::chrono::seconds delay;  // from the last try (or the leaving out) to nextTry
    Clock::time_point nextTry;   // asked again from then on
    bool asking = false;         // a try is with the worker
    Clock::time_point askedAt;   // of that try
  };

  // The answer for a left-out path in this call, without waiting: its try's answer once it
  // is there (the path is back, and no longer in leftOut_), otherwise the left-out error
  // (after handing a try over when one is due).
  base::Result<struct statvfs> retry(const std::string& path, Clock::time_point now);

  const std::chrono::milliseconds timeout_;
  const StatFn stat_;
  const Now now_;
  const LogSink log_;
  std::unique_ptr<Worker> worker_;               // none until needed, and after one got stuck
  std::map<std::string, LeftOutMount> leftOut_;  // paths that did not answer in time
  std::map<std::string, std::chrono::seconds> lastDelay_;  // of each path that came back
};

}  // namespace sysstat

#pragma once

#include <sys/statvfs.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"

namespace sysstat {

// How long a mount may take to answer statvfs before it is left out for good. A local or
// healthy network filesystem answers within milliseconds; one that has not answered in a
// second is served by a dead server or daemon and may never answer.
inline constexpr std::chrono::milliseconds kStatvfsTimeout{1000};

// Asks statvfs on a worker thread and waits for the answer at most the timeout, so that a
// mount that never answers (a dead NFS server, a hung FUSE daemon) holds up one caller
// once, by the timeout, and nothing afterwards: from then on that path fails at once, its
// worker is left blocked in the kernel, and a fresh worker serves the other paths. The
// first such path is logged once ("Left out mount %s: no answer to statvfs within %d ms
// (%d left out)"). Calls come from one thread at a time.
//
// ProbeAll hands a whole list to the worker at once, which answers path after path: one
// wake-up of the worker for the list rather than one for each path. Each path still has the
// timeout to itself: one that does not answer is left out as by Probe, and the rest of the
// list goes to a fresh worker.
class StatvfsProber {
 public:
  // The call that asks the kernel: 0 and out filled, or an errno. A seam for tests.
  using StatFn = std::function<int(const std::string& path, struct statvfs& out)>;

  explicit StatvfsProber(std::chrono::milliseconds timeout = kStatvfsTimeout,
                         StatFn stat = nullptr);
  // Ends the idle worker. Never waits for a worker that is blocked in the kernel: see
  // Worker's destructor.
  ~StatvfsProber();
  StatvfsProber(const StatvfsProber&) = delete;
  StatvfsProber& operator=(const StatvfsProber&) = delete;

  // statvfs of path. Errors: "statvfs %s: %w" (the errno), "statvfs %s: no answer within
  // %d ms" (the first time), "statvfs %s: left out, it gave no answer" (afterwards).
  base::Result<struct statvfs> Probe(const std::string& path);
  // Probe of each path, in order, in one batch.
  std::vector<base::Result<struct statvfs>> ProbeAll(const std::vector<std::string>& paths);
  // The paths left out so far.
  std::size_t LeftOut() const { return dead_.size(); }

 private:
  class Worker;

  const std::chrono::milliseconds timeout_;
  const StatFn stat_;
  std::unique_ptr<Worker> worker_;              // none until needed, and after one got stuck
  std::vector<std::unique_ptr<Worker>> stuck_;  // blocked in the kernel, maybe for ever
  std::set<std::string> dead_;                  // paths that did not answer in time
};

}  // namespace sysstat

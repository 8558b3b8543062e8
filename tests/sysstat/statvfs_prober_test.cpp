// The prober with a scripted statvfs: paths that answer, fail, or block until released.
#include "sysstat/statvfs_prober.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sysstat {
namespace {

using namespace std::chrono_literals;

// A statvfs that blocks on "/dead" until released, as a mount whose server never answers.
struct Script {
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;  // guarded by mu
  std::atomic<int> calls{0};
  std::atomic<int> inDead{0};  // calls blocked on /dead right now

  void Release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
  static StatvfsProber::StatFn Fn(std::shared_ptr<Script> s) {
    return [s](const std::string& path, struct statvfs& out) {
      ++s->calls;
      if (path == "/dead") {
        ++s->inDead;
        std::unique_lock lock(s->mu);
        s->cv.wait(lock, [&] { return s->released; });
        --s->inDead;
        return EIO;
      }
      if (path == "/missing") return ENOENT;
      out.f_blocks = path.size();
      return 0;
    };
  }
};

TEST(StatvfsProber, AMountThatNeverAnswersHoldsUpOneCallOnly) {
  auto script = std::make_shared<Script>();
  {
    StatvfsProber prober(200ms, Script::Fn(script));
    auto ok = prober.Probe("/home");
    ASSERT_TRUE(ok.ok()) << ok.error().Message();
    EXPECT_EQ(ok->f_blocks, 5u);
    auto missing = prober.Probe("/missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().Message(), "statvfs /missing: No such file or directory");

    const auto start = std::chrono::steady_clock::now();
    auto dead = prober.Probe("/dead");
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(dead.ok());
    EXPECT_EQ(dead.error().Message(), "statvfs /dead: no answer within 200 ms");
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 2s);
    EXPECT_EQ(prober.LeftOut(), 1u);

    // From now on at once, without asking the kernel again; other paths still answer.
    const int callsBefore = script->calls;
    const auto again = std::chrono::steady_clock::now();
    auto deadAgain = prober.Probe("/dead");
    EXPECT_LT(std::chrono::steady_clock::now() - again, 100ms);
    ASSERT_FALSE(deadAgain.ok());
    EXPECT_EQ(deadAgain.error().Message(), "statvfs /dead: left out, it gave no answer");
    auto other = prober.Probe("/srv");
    ASSERT_TRUE(other.ok()) << other.error().Message();
    EXPECT_EQ(other->f_blocks, 4u);
    EXPECT_EQ(script->calls, callsBefore + 1);
    EXPECT_EQ(script->inDead, 1);
  }
  // The prober is gone without waiting for the blocked call; once that returns, the thread
  // it was on ends by itself.
  EXPECT_EQ(script->inDead, 1);
  script->Release();
  for (int i = 0; i < 200 && script->inDead != 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(script->inDead, 0);
  // Nothing but this test holds the script once that thread has ended.
  for (int i = 0; i < 200 && script.use_count() != 1; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(script.use_count(), 1);
}

// A batch goes on past a path that never answers: that one is left out after the timeout,
// the rest answered by a fresh worker, and the next batch skips it at once.
TEST(StatvfsProber, ABatchGoesOnPastADeadMount) {
  auto script = std::make_shared<Script>();
  {
    StatvfsProber prober(200ms, Script::Fn(script));
    const std::vector<std::string> paths = {"/a", "/dead", "/missing", "/home"};
    auto first = prober.ProbeAll(paths);
    ASSERT_EQ(first.size(), 4u);
    ASSERT_TRUE(first[0].ok());
    EXPECT_EQ(first[0]->f_blocks, 2u);
    EXPECT_EQ(first[1].error().Message(), "statvfs /dead: no answer within 200 ms");
    EXPECT_EQ(first[2].error().Message(), "statvfs /missing: No such file or directory");
    ASSERT_TRUE(first[3].ok());
    EXPECT_EQ(first[3]->f_blocks, 5u);
    EXPECT_EQ(prober.LeftOut(), 1u);
    const int calls = script->calls;
    const auto start = std::chrono::steady_clock::now();
    auto second = prober.ProbeAll(paths);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 150ms);
    EXPECT_EQ(second[1].error().Message(), "statvfs /dead: left out, it gave no answer");
    EXPECT_TRUE(second[3].ok());
    EXPECT_EQ(script->calls, calls + 3);
  }
  script->Release();
}

// A statvfs whose calls on "/flaky" each wait until the test lets that call go (Release),
// as a mount whose server is busy for a while.
struct Flaky {
  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu:
  int started = 0;   // calls on /flaky
  int released = 0;  // how many of them may return
  int returned = 0;
  int inCall = 0;      // waiting right now
  int mostInCall = 0;  // the most that ever waited at once

  void Release(int calls) {
    std::lock_guard lock(mu);
    released = calls;
    cv.notify_all();
  }
  // Waits (up to a deadline) until the counter reaches n.
  bool WaitFor(const int& counter, int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return counter >= n; });
  }
  int Started() {
    std::lock_guard lock(mu);
    return started;
  }
  static StatvfsProber::StatFn Fn(std::shared_ptr<Flaky> f) {
    return [f](const std::string& path, struct statvfs& out) {
      if (path == "/flaky") {
        std::unique_lock lock(f->mu);
        const int n = ++f->started;
        f->mostInCall = std::max(f->mostInCall, ++f->inCall);
        f->cv.notify_all();
        f->cv.wait(lock, [&] { return f->released >= n; });
        --f->inCall;
        ++f->returned;
        f->cv.notify_all();
      }
      out.f_blocks = path.size();
      return 0;
    };
  }
};

// The prober over Flaky with a clock the test moves and its log lines caught. The timeout
// is long enough that the worker takes each list within it however loaded the machine.
struct FlakyProber {
  std::shared_ptr<Flaky> flaky = std::make_shared<Flaky>();
  std::chrono::steady_clock::time_point t0{}, now{};
  std::vector<std::string> log;
  StatvfsProber prober{500ms, Flaky::Fn(flaky), [this] { return now; },
                       [this](std::string_view line) { log.emplace_back(line); }};

  void At(std::chrono::seconds s) { now = t0 + s; }
  // Probes /flaky at the same moment until it is back (its try's answer is in), or until
  // a deadline. Calls at one moment change nothing but that.
  base::Result<struct statvfs> UntilBack() {
    base::Result<struct statvfs> r = prober.Probe("/flaky");
    for (int i = 0; i < 10000 && !r.ok(); ++i) {
      std::this_thread::sleep_for(1ms);
      r = prober.Probe("/flaky");
    }
    return r;
  }
  // Probes /flaky at the same moment until the worker has taken a try (call n of /flaky).
  bool UntilAsked(int n) {
    for (int i = 0; i < 10000 && flaky->Started() < n; ++i) {
      EXPECT_FALSE(prober.Probe("/flaky").ok());
      std::this_thread::sleep_for(1ms);
    }
    return flaky->WaitFor(flaky->started, n);
  }
  ~FlakyProber() { flaky->Release(1 << 20); }
};

// A mount that stalls once is left out, asked again later on its own worker (never waiting
// for it), and is back with the first try that it answers; one line each way.
TEST(StatvfsProber, ALeftOutMountIsAskedAgainAndComesBack) {
  FlakyProber p;
  auto first = p.prober.Probe("/flaky");
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().Message(), "statvfs /flaky: no answer within 500 ms");
  ASSERT_EQ(p.log.size(), 1u);
  EXPECT_EQ(p.log[0],
            "Left out mount /flaky: no answer to statvfs within 500 ms (1 left out), asked again "
            "in 30 s");

  // Not yet due; then due while its worker is still blocked: no try, no second worker.
  p.At(29s);
  EXPECT_EQ(p.prober.Probe("/flaky").error().Message(),
            "statvfs /flaky: left out, it gave no answer");
  p.At(30s);
  EXPECT_FALSE(p.prober.Probe("/flaky").ok());
  EXPECT_EQ(p.flaky->Started(), 1);
  EXPECT_EQ(p.prober.Probe("/other")->f_blocks, 6u);  // others are asked as ever

  // Once the stalled call returns, the try goes out; the calls do not wait for it.
  p.flaky->Release(1);
  ASSERT_TRUE(p.flaky->WaitFor(p.flaky->returned, 1));
  p.At(31s);
  ASSERT_TRUE(p.UntilAsked(2));
  EXPECT_EQ(p.prober.Probe("/flaky").error().Message(),
            "statvfs /flaky: left out, it gave no answer");
  p.flaky->Release(2);

  // Its answer is taken by a later call: the mount is back.
  auto back = p.UntilBack();
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(back->f_blocks, 6u);
  EXPECT_EQ(p.prober.LeftOut(), 0u);
  ASSERT_EQ(p.log.size(), 2u);
  EXPECT_EQ(p.log[1], "Mount /flaky answers statvfs again after 31 s left out");
  // From now on asked with the rest.
  p.flaky->Release(3);
  auto again = p.prober.ProbeAll({"/a", "/flaky"});
  ASSERT_TRUE(again[1].ok()) << again[1].error().Message();
  EXPECT_EQ(p.flaky->Started(), 3);
  EXPECT_EQ(p.flaky->mostInCall, 1);
}

// Tries that get no answer within the timeout space out: 30 s, 60 s, 120 s, ... up to 10
// minutes from one try to the next, each on the one worker of the mount.
TEST(StatvfsProber, TriesWithoutAnswerBackOffToTenMinutes) {
  FlakyProber p;
  EXPECT_FALSE(p.prober.Probe("/flaky").ok());
  p.flaky->Release(1);
  ASSERT_TRUE(p.flaky->WaitFor(p.flaky->returned, 1));
  const std::chrono::seconds tries[] = {30s, 90s, 210s, 450s, 930s, 1530s, 2130s, 2730s};
  int calls = 1;
  for (std::chrono::seconds at : tries) {
    SCOPED_TRACE(at.count());
    p.At(at - 1s);
    EXPECT_FALSE(p.prober.Probe("/flaky").ok());
    EXPECT_EQ(p.flaky->Started(), calls);
    p.At(at);
    ASSERT_TRUE(p.UntilAsked(++calls));
    // A second later the try is past its 500 ms: given up, though its call still waits.
    p.At(at + 1s);
    EXPECT_FALSE(p.prober.Probe("/flaky").ok());
    p.flaky->Release(calls);
    ASSERT_TRUE(p.flaky->WaitFor(p.flaky->returned, calls));
  }
  EXPECT_EQ(p.prober.LeftOut(), 1u);
  EXPECT_EQ(p.flaky->mostInCall, 1);
  EXPECT_EQ(p.log.size(), 1u);
}

// A mount that stalls again once back is left out again, from double its last delay, so
// that one that blinks often holds up a frame less and less often.
TEST(StatvfsProber, LeftOutAgainStartsFromDoubleTheLastDelay) {
  FlakyProber p;
  EXPECT_FALSE(p.prober.Probe("/flaky").ok());
  p.flaky->Release(2);  // the stalled call and the first try
  ASSERT_TRUE(p.flaky->WaitFor(p.flaky->returned, 1));
  p.At(30s);
  ASSERT_TRUE(p.UntilBack().ok());
  p.At(40s);
  EXPECT_EQ(p.prober.Probe("/flaky").error().Message(), "statvfs /flaky: no answer within 500 ms");
  ASSERT_EQ(p.log.size(), 3u);
  EXPECT_EQ(p.log[2],
            "Left out mount /flaky: no answer to statvfs within 500 ms (1 left out), asked again "
            "in 60 s");
}

}  // namespace
}  // namespace sysstat

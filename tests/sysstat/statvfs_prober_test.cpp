// The prober with a scripted statvfs: paths that answer, fail, or block until released.
#include "sysstat/statvfs_prober.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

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

TEST(StatvfsProber, AMountThatNeverAnswersIsLeftOutOnceAndForAll) {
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

}  // namespace
}  // namespace sysstat

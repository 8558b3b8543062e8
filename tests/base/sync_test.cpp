#include "base/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace base {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

TEST(SyncStopSignal, RaisedOnceAndWaitReturns) {
  StopSignal signal;
  EXPECT_FALSE(signal.IsRaised());
  EXPECT_FALSE(signal.WaitUntil(steady_clock::now() + milliseconds(1)));

  std::thread raiser([&] { EXPECT_TRUE(signal.Raise()); });
  signal.Wait();
  raiser.join();
  EXPECT_TRUE(signal.IsRaised());
  EXPECT_FALSE(signal.Raise());
  EXPECT_TRUE(signal.WaitUntil(steady_clock::now()));  // a raised signal does not wait
}

TEST(SyncStopSignal, ConcurrentRaisersRaiseItOnce) {
  StopSignal signal;
  std::atomic<int> raised{0};
  std::vector<std::thread> threads;
  threads.reserve(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (signal.Raise()) ++raised;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(raised.load(), 1);
}

TEST(SyncCancellationToken, CancelWakesWaiterAndRepeatsHarmlessly) {
  CancellationToken ctx;
  std::thread waiter([&] { ctx.Wait(); });
  ctx.Cancel();
  ctx.Cancel();
  waiter.join();
  EXPECT_TRUE(ctx.IsCancelled());
  EXPECT_EQ(CancellationToken::Err().Message(), "context canceled");
}

TEST(SyncWaitGroup, WaitBlocksUntilEveryTaskIsDone) {
  WaitGroup wg;
  wg.Wait();  // zero: returns at once
  StopSignal release;
  std::atomic<int> finished{0};
  std::vector<std::thread> tasks;
  tasks.reserve(3);
  wg.Add(3);
  for (int i = 0; i < 3; ++i) {
    tasks.emplace_back([&] {
      release.Wait();
      ++finished;
      wg.Done();
    });
  }
  std::atomic<bool> waited{false};
  std::thread waiter([&] {
    wg.Wait();
    waited = true;
    EXPECT_EQ(finished.load(), 3);
  });
  EXPECT_FALSE(waited.load());
  release.Raise();
  waiter.join();
  for (auto& t : tasks) t.join();
  EXPECT_TRUE(waited.load());
}

// The tick grid and the single pending tick, on a fixed timeline.
TEST(SyncTicker, HoldsAtMostOnePendingTick) {
  const SteadyTime t0{};
  Ticker ticker(milliseconds(10), t0);
  EXPECT_EQ(ticker.NextTick(), t0 + milliseconds(10));
  EXPECT_FALSE(ticker.TryTake(t0 + milliseconds(9)));
  EXPECT_TRUE(ticker.TryTake(t0 + milliseconds(10)));
  EXPECT_FALSE(ticker.TryTake(t0 + milliseconds(10)));

  // A receiver 45 ms late finds one tick, not four; the next keeps to the 10 ms grid.
  EXPECT_TRUE(ticker.TryTake(t0 + milliseconds(55)));
  EXPECT_FALSE(ticker.TryTake(t0 + milliseconds(59)));
  EXPECT_EQ(ticker.NextTick(), t0 + milliseconds(60));
  EXPECT_TRUE(ticker.TryTake(t0 + milliseconds(60)));

  ticker.Stop();
  EXPECT_EQ(ticker.NextTick(), SteadyTime::max());
  EXPECT_FALSE(ticker.TryTake(t0 + seconds(100)));
}

// A hurried tick is pending at once and taken once; the periodic ticks keep their times.
TEST(SyncTicker, HurryAddsOneTickNowAndKeepsThePeriod) {
  const SteadyTime t0{};
  Ticker ticker(milliseconds(10), t0);
  ticker.Hurry();
  EXPECT_LE(ticker.NextTick(), t0);
  EXPECT_TRUE(ticker.TryTake(t0 + milliseconds(3)));
  EXPECT_FALSE(ticker.TryTake(t0 + milliseconds(4)));
  EXPECT_EQ(ticker.NextTick(), t0 + milliseconds(10));
  // Hurried while a periodic tick is due: the two are one tick.
  ticker.Hurry();
  EXPECT_TRUE(ticker.TryTake(t0 + milliseconds(12)));
  EXPECT_FALSE(ticker.TryTake(t0 + milliseconds(13)));
  EXPECT_EQ(ticker.NextTick(), t0 + milliseconds(20));
  ticker.Stop();
  ticker.Hurry();
  EXPECT_FALSE(ticker.TryTake(t0 + milliseconds(14)));
}

// A waiter asleep until a far tick wakes for a hurried one, and still for the signal.
TEST(SyncWaitSignalOrTick, HurriedTickWakesTheWaiter) {
  StopSignal signal;
  Ticker ticker(hours(1));
  std::atomic<int> ticks{0};
  std::thread waiter([&] {
    while (WaitSignalOrTick(signal, ticker) == Wake::kTick) ++ticks;
  });
  for (int i = 1; i <= 3; ++i) {
    ticker.Hurry();
    signal.Wake();
    const auto deadline = std::chrono::steady_clock::now() + seconds(20);
    while (ticks.load() < i && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    EXPECT_EQ(ticks.load(), i);
  }
  signal.Raise();
  waiter.join();
  EXPECT_EQ(ticks.load(), 3);
}

TEST(SyncTicker, PeriodIsKeptUsable) {
  struct Case {
    std::chrono::nanoseconds period, want;
  } cases[] = {
      {std::chrono::nanoseconds(0), milliseconds(1)},
      {std::chrono::nanoseconds(-5), milliseconds(1)},
      {std::chrono::nanoseconds(1), milliseconds(1)},
      {seconds(3), seconds(3)},
      {std::chrono::nanoseconds::max(), Ticker::kMaxPeriod},
  };
  for (const auto& c : cases) {
    // Compared with a time taken before, not after: a slow machine (an emulated one) may
    // take longer than the shortest period between the two.
    const auto before = steady_clock::now();
    Ticker ticker(c.period);
    EXPECT_EQ(ticker.Period(), c.want) << c.period.count();
    EXPECT_GT(ticker.NextTick(), before);  // no overflow into the past
  }
}

TEST(SyncWaitSignalOrTick, TicksAtThePeriodUntilTheSignal) {
  StopSignal signal;
  const auto start = steady_clock::now();
  Ticker ticker(milliseconds(5), start);
  for (int i = 1; i <= 4; ++i) {
    ASSERT_EQ(WaitSignalOrTick(signal, ticker), Wake::kTick);
    // A tick is never delivered before it falls due.
    EXPECT_GE(steady_clock::now() - start, i * milliseconds(5));
  }
  signal.Raise();
  EXPECT_EQ(WaitSignalOrTick(signal, ticker), Wake::kSignal);
}

TEST(SyncWaitSignalOrTick, SignalWinsOverAPendingTick) {
  StopSignal signal;
  Ticker ticker(milliseconds(1), steady_clock::now() - seconds(1));
  signal.Raise();
  EXPECT_EQ(WaitSignalOrTick(signal, ticker), Wake::kSignal);
}

// A ticker stopped while its tick is awaited delivers nothing; the wait then ends only
// with the signal.
TEST(SyncWaitSignalOrTick, StoppedTickerLeavesOnlyTheSignal) {
  StopSignal signal;
  Ticker ticker(milliseconds(20));
  ticker.Stop();
  std::thread raiser([&] {
    std::this_thread::sleep_for(milliseconds(50));  // lets two periods pass unticked
    signal.Raise();
  });
  EXPECT_EQ(WaitSignalOrTick(signal, ticker), Wake::kSignal);
  raiser.join();
}

}  // namespace
}  // namespace base

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/sync.h"
#include "fbdraw/display/events/device_events.h"
#include "support/display/device_events_memory.h"

namespace fbdraw {
namespace {

using std::chrono::steady_clock;

// With no display event the wait lasts until its deadline; a cancellation ends a long one
// at once. The kernel's own uevents need no daemon; udev's monitor is made where none runs
// too (it then hears nothing but the kernel's). Where no netlink socket can be made the
// source only waits, which this also holds for.
class UdevDeviceEventsWait : public testing::TestWithParam<UeventSource> {};

TEST_P(UdevDeviceEventsWait, LastsUntilTheDeadlineOrTheCancellation) {
  auto events = NewUdevDeviceEvents(GetParam());
  base::CancellationToken cancel;
  const auto deadline = steady_clock::now() + std::chrono::milliseconds(50);
  EXPECT_TRUE(events->WaitUntil(deadline, cancel).empty());
  EXPECT_GE(steady_clock::now(), deadline);

  std::jthread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cancel.Cancel();
  });
  const auto start = steady_clock::now();
  EXPECT_TRUE(events->WaitUntil(start + std::chrono::minutes(5), cancel).empty());
  EXPECT_LT(steady_clock::now() - start, std::chrono::minutes(1));
  // Once cancelled, a wait returns without waiting.
  EXPECT_TRUE(events->WaitUntil(steady_clock::now() + std::chrono::minutes(5), cancel).empty());
}

INSTANTIATE_TEST_SUITE_P(Sources, UdevDeviceEventsWait,
                         testing::Values(UeventSource::kKernel, UeventSource::kUdev));

// A burst pushed while no one waits is one return of merged events; with nothing pushed,
// the deadline ends the wait without counting a return.
TEST(MemoryDeviceEvents, ABurstIsOneReturn) {
  MemoryDeviceEvents events;
  for (int i = 0; i < 1000; ++i) {
    events.Push({DeviceEvent::Kind::kChanged, "drm", "/sys/card0", "/dev/dri/card0", ""});
  }
  base::CancellationToken cancel;
  const auto got = events.WaitUntil(steady_clock::now() + std::chrono::minutes(1), cancel);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(Describe(got[0]), "change /sys/card0 (/dev/dri/card0)");
  EXPECT_TRUE(
      events.WaitUntil(steady_clock::now() + std::chrono::milliseconds(10), cancel).empty());
  EXPECT_EQ(events.Returns(), 1);
  EXPECT_EQ(events.Waits(), 2);
}

}  // namespace
}  // namespace fbdraw

// Heap allocations while a display writes frames: none once its first frames are drawn, so
// that a dashboard running for months does not go to the heap every second. A program of its
// own: it replaces the global operator new to count.
#include <gtest/gtest.h>
#include <xf86drm.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "fbdraw/display/drm/drm_display.h"
#include "fbdraw/display/fb/fb_display.h"
#include "fbdraw/model/grid.h"
#include "support/allocation_counter.h"
#include "support/display/drm_device_memory.h"
#include "support/display/fb_device_memory.h"

namespace fbdraw {
namespace {

enum class Kind { kFbdev, kDrmUploading, kDrmScanningOut };

struct Case {
  const char* name;
  Kind kind;
  Rotation rotation;
  bool exclusive;  // steady frames: only the changed cells; otherwise every frame whole
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The display of the case over an in-memory device of 640 x 480 at 32 bits.
struct Opened {
  MemoryFbDeviceOps fbOps;
  MemoryDrmDeviceOps drmOps;
  std::unique_ptr<ScreenDisplay> display;
};

std::unique_ptr<Opened> Open(Kind kind) {
  auto o = std::make_unique<Opened>();
  if (kind == Kind::kFbdev) {
    o->fbOps.Add("/dev/fb0", NewMemoryFbDevice(640, 480, 32));
    auto d = NewFBDisplay("/dev/fb0", o->fbOps);
    if (d.ok()) o->display = std::move(*d);
  } else {
    MemoryDrmDevice mem = NewMemoryDrmDevice(640, 480);
    // One buffer drawn in place on a driver that uploads; two and flips on one that scans out.
    mem.driver = kind == Kind::kDrmUploading ? "virtio_gpu" : "bochs-drm";
    mem.keepDirties = false;  // the in-memory device would record each DIRTYFB on the heap
    o->drmOps.Add("/dev/dri/card0", std::move(mem));
    auto d = NewDrmDisplay("/dev/dri/card0", o->drmOps);
    if (d.ok()) o->display = std::move(*d);
  }
  return o;
}

// Frame n of a grid that changes every frame: a counter, a band whose colour moves along
// the row, and text that comes and goes, over the whole screen.
void Draw(CharGrid& g, int n) {
  g.Clear(Black);
  const std::string counter = std::to_string(10000 + n * 7);
  for (int i = 0; i < static_cast<int>(counter.size()) && i < g.Width; ++i) {
    g.At(i, 0).Rune = static_cast<unsigned char>(counter[static_cast<std::size_t>(i)]);
  }
  for (int x = 0; x < g.Width; ++x) {
    g.At(x, 2).Background = (x + n) % 5 == 0 ? Red : Gray30;
    if (n % 2 == 0) g.At(x, g.Height - 1).Rune = 'a' + (x + n) % 26;
  }
}

class FrameAllocations : public ::testing::TestWithParam<Case> {};

TEST_P(FrameAllocations, NoneOnceTheFirstFramesAreDrawn) {
  const Case& c = GetParam();
  std::unique_ptr<Opened> o = Open(c.kind);
  ASSERT_NE(o->display, nullptr);
  o->display->SetExclusive(c.exclusive);
  o->display->SetRotation(c.rotation);
  const auto [width, height] = o->display->PixelSize();
  CharGrid grid(width / 13, height / 27);
  grid.FontSize = 24;
  grid.CharWidth = 13;
  grid.CharHeight = 27;
  // Frame n, its heap allocations counted.
  const auto counted = [&](int n) -> std::uint64_t {
    Draw(grid, n);
    const std::uint64_t before = testsupport::heapAllocations.load();
    testsupport::countingHeap = true;
    const base::Status st = o->display->Write(grid);
    testsupport::countingHeap = false;
    EXPECT_TRUE(st.ok()) << st.error().Message();
    return testsupport::heapAllocations.load() - before;
  };
  // The first frame fills the glyph cache and sizes the writer's buffers: that it is seen to
  // allocate shows that the counting works. The next ones show every digit and letter drawn.
  EXPECT_GT(counted(0), 0u) << "the first frame allocated nothing: is the counter in place?";
  int n = 1;
  for (; n < 30; ++n) {
    Draw(grid, n);
    ASSERT_TRUE(o->display->Write(grid).ok());
  }
  std::uint64_t warm = 0;
  for (; n < 40; ++n) warm += counted(n);
  EXPECT_EQ(warm, 0u) << "heap allocations in 10 frames";
}

INSTANTIATE_TEST_SUITE_P(
    Displays, FrameAllocations,
    ::testing::Values(Case{"FbdevWhole", Kind::kFbdev, Rotation::k0, false},
                      Case{"FbdevSteady", Kind::kFbdev, Rotation::k0, true},
                      Case{"FbdevTurnedWhole", Kind::kFbdev, Rotation::k90, false},
                      Case{"FbdevTurnedSteady", Kind::kFbdev, Rotation::k90, true},
                      Case{"FbdevUpsideDownWhole", Kind::kFbdev, Rotation::k180, false},
                      Case{"FbdevTurnedLeftWhole", Kind::kFbdev, Rotation::k270, false},
                      Case{"DrmWhole", Kind::kDrmUploading, Rotation::k0, false},
                      Case{"DrmSteady", Kind::kDrmUploading, Rotation::k0, true},
                      Case{"DrmTurnedWhole", Kind::kDrmUploading, Rotation::k90, false},
                      Case{"DrmFlipWhole", Kind::kDrmScanningOut, Rotation::k0, false},
                      Case{"DrmFlipSteady", Kind::kDrmScanningOut, Rotation::k0, true},
                      Case{"DrmFlipTurnedSteady", Kind::kDrmScanningOut, Rotation::k90, true}),
    [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace fbdraw

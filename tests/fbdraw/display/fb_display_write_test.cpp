// Frames written to in-memory devices of every supported layout and geometry.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fbdraw/bytes_diff.h"
#include "fbdraw/display/fb/fb_display.h"
#include "support/display/fb_device_memory.h"
#include "support/pixel_grid.h"

namespace fbdraw {
namespace {

constexpr std::uint8_t kUntouched = 0xAA;  // what device memory holds before a frame
constexpr RGBA kOdd{0x12, 0x34, 0x56, 255};

using testsupport::PixelGrid;

Bytes Bgrx(RGBA c) { return {c.B, c.G, c.R, 255}; }

class DisplayWrite : public testing::Test {
 protected:
  // Opens dev and fills its memory with kUntouched, so every byte a frame leaves out shows.
  void Open(MemoryFbDevice dev) {
    dev_ = ops_.Add("/dev/fb0", std::move(dev));
    auto d = NewFBDisplay("/dev/fb0", ops_);
    ASSERT_TRUE(d.ok()) << d.error().Message();
    display_ = std::move(*d);
    std::fill(Memory().begin(), Memory().end(), kUntouched);
  }
  Bytes& Memory() { return dev_->memory; }
  // All zero bytes, as long as the device memory.
  Bytes Zeros() const { return Bytes(dev_->memory.size(), 0); }
  static void Put(Bytes& mem, std::size_t offset, const Bytes& px) {
    std::copy(px.begin(), px.end(), mem.begin() + static_cast<std::ptrdiff_t>(offset));
  }

  MemoryFbDeviceOps ops_;
  std::shared_ptr<MemoryFbDevice> dev_;
  std::unique_ptr<FBDisplay> display_;
};

// A 3 x 2 screen with 5 bytes of padding per line and 7 bytes beyond it; the image is two
// pixels: only they are drawn, every other byte (padding and beyond included) ends up zero.
TEST_F(DisplayWrite, EveryLayoutDrawsOnlyTheImage) {
  struct Case {
    const char* name;
    std::uint32_t bits;
    fb_bitfield r, g, b;
    Bytes red, odd;
  };
  const Case cases[] = {
      {"xrgb32", 32, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}, {0, 0, 255, 255}, {0x56, 0x34, 0x12, 255}},
      {"xbgr32", 32, {0, 8, 0}, {8, 8, 0}, {16, 8, 0}, {255, 0, 0, 255}, {0x12, 0x34, 0x56, 255}},
      {"rgb24", 24, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}, {0, 0, 255}, {0x56, 0x34, 0x12}},
      {"bgr24", 24, {0, 8, 0}, {8, 8, 0}, {16, 8, 0}, {255, 0, 0}, {0x12, 0x34, 0x56}},
      // kOdd in 5-6-5: 00010 001101 01010.
      {"rgb565", 16, {11, 5, 0}, {5, 6, 0}, {0, 5, 0}, {0x00, 0xF8}, {0xAA, 0x11}},
      {"bgr565", 16, {0, 5, 0}, {5, 6, 0}, {11, 5, 0}, {0x1F, 0x00}, {0xA2, 0x51}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFbDevice dev = NewMemoryFbDevice(3, 2, c.bits);
    dev.info.red = c.r, dev.info.green = c.g, dev.info.blue = c.b;
    const std::uint32_t bpp = c.bits / 8;
    dev.fixInfo.line_length = 3 * bpp + 5;
    dev.fixInfo.smem_len = 2 * dev.fixInfo.line_length + 7;
    ASSERT_NO_FATAL_FAILURE(Open(dev));
    ASSERT_TRUE(display_->CheckPixelFormat().ok());

    CharGrid g = PixelGrid(2, 1, [](int x, int) { return x == 0 ? Red : kOdd; });
    ASSERT_TRUE(display_->Write(g).ok());
    Bytes want = Zeros();
    Put(want, 0, c.red);
    Put(want, bpp, c.odd);
    EXPECT_EQ(FirstDifference(Memory(), want), "");
  }
}

// 1920 x 1080 with a 1912 x 1072 image and a second, hidden screen's worth of memory: the
// last 8 columns and rows and all the memory beyond the screen are zero after every frame.
TEST_F(DisplayWrite, FullHdScreenWithSmallerImage) {
  MemoryFbDevice dev = NewMemoryFbDevice(1920, 1080, 32);
  dev.info.yres_virtual = 2160;
  dev.fixInfo.smem_len = dev.fixInfo.line_length * 2160;
  ASSERT_NO_FATAL_FAILURE(Open(dev));
  for (int frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame);
    auto colour = [frame](int x, int y) {
      return RGBA{static_cast<std::uint8_t>(x + frame), static_cast<std::uint8_t>(y), 200, 255};
    };
    CharGrid g(239, 134);  // 239 x 8 = 1912, 134 x 8 = 1072
    g.CharWidth = g.CharHeight = 8;
    for (int y = 0; y < g.Height; ++y) {
      for (int x = 0; x < g.Width; ++x) g.At(x, y).Background = colour(x, y);
    }
    ASSERT_TRUE(display_->Write(g).ok());
    Bytes want = Zeros();
    for (int y = 0; y < 1072; ++y) {
      for (int x = 0; x < 1912; ++x) Put(want, (y * 1920 + x) * 4, Bgrx(colour(x / 8, y / 8)));
    }
    EXPECT_EQ(FirstDifference(Memory(), want), "");
  }
}

// An image larger than the screen is cut at the right and bottom edges; a panned screen
// starts at (xoffset, yoffset) of the virtual screen.
TEST_F(DisplayWrite, ClipsToTheVisibleScreenAtItsPanningOffset) {
  struct Case {
    std::uint32_t xoffset, yoffset;
  };
  for (const Case& c : {Case{0, 0}, Case{2, 1}, Case{4, 2}}) {
    SCOPED_TRACE(testing::Message() << c.xoffset << "," << c.yoffset);
    MemoryFbDevice dev = NewMemoryFbDevice(4, 3, 32);
    dev.info.xres_virtual = 8, dev.info.yres_virtual = 5;
    dev.info.xoffset = c.xoffset, dev.info.yoffset = c.yoffset;
    dev.fixInfo.line_length = 8 * 4 + 4;
    dev.fixInfo.smem_len = dev.fixInfo.line_length * 5;
    ASSERT_NO_FATAL_FAILURE(Open(dev));

    auto colour = [](int x, int y) {
      return RGBA{static_cast<std::uint8_t>(40 * x), static_cast<std::uint8_t>(50 * y), 7, 255};
    };
    CharGrid g = PixelGrid(6, 5, colour);
    ASSERT_TRUE(display_->Write(g).ok());
    Bytes want = Zeros();
    for (std::uint32_t y = 0; y < 3; ++y) {
      for (std::uint32_t x = 0; x < 4; ++x) {
        Put(want, (c.yoffset + y) * (8 * 4 + 4) + (c.xoffset + x) * 4,
            Bgrx(colour(static_cast<int>(x), static_cast<int>(y))));
      }
    }
    EXPECT_EQ(FirstDifference(Memory(), want), "");
  }
}

// Memory 2 bytes short of the third pixel of the last row: that row's first two pixels
// are drawn, the pixel that does not fit is skipped, and nothing is written past the end.
TEST_F(DisplayWrite, SkipsPixelsBeyondTheMapping) {
  MemoryFbDevice dev = NewMemoryFbDevice(4, 3, 32);
  dev.fixInfo.smem_len = 2 * 16 + 2 * 4 + 2;
  ASSERT_NO_FATAL_FAILURE(Open(dev));
  ASSERT_EQ(Memory().size(), 42u);
  CharGrid g = PixelGrid(4, 3, [](int, int) { return White; });
  ASSERT_TRUE(display_->Write(g).ok());
  Bytes want = Zeros();
  std::fill(want.begin(), want.begin() + 40, 255);
  EXPECT_EQ(FirstDifference(Memory(), want), "");
}

// A frame smaller than the last one leaves nothing of the last one behind.
TEST_F(DisplayWrite, SmallerFrameClearsTheRest) {
  ASSERT_NO_FATAL_FAILURE(Open(NewMemoryFbDevice(4, 4, 16)));
  CharGrid big = PixelGrid(4, 4, [](int, int) { return White; });
  ASSERT_TRUE(display_->Write(big).ok());
  CharGrid small = PixelGrid(2, 1, [](int, int) { return Red; });
  ASSERT_TRUE(display_->Write(small).ok());
  Bytes want = Zeros();
  Put(want, 0, {0x00, 0xF8, 0x00, 0xF8});
  EXPECT_EQ(FirstDifference(Memory(), want), "");
}

// A format Write cannot draw is an error, at start-up and on every frame, and the device
// memory is left alone.
TEST_F(DisplayWrite, UnsupportedFormatDrawsNothingAndSaysSo) {
  struct Case {
    std::uint32_t bits, visual;
    std::string error;
  };
  const Case cases[] = {
      {8, FB_VISUAL_DIRECTCOLOR, "unsupported pixel format: 8 bits per pixel"},
      {32, FB_VISUAL_DIRECTCOLOR, "unsupported pixel format: visual 4 is not true colour"},
      // A colour map that can be neither set nor read: the colours would be anyone's.
      {8, FB_VISUAL_PSEUDOCOLOR,
       "unsupported pixel format: 8 bits per pixel pseudo colour whose colour map cannot be "
       "set or read: Invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    MemoryFbDevice dev = NewMemoryFbDevice(4, 2, c.bits);
    dev.fixInfo.visual = c.visual;
    dev.getColourMapError = EINVAL;
    dev.putColourMapError = EINVAL;
    ASSERT_NO_FATAL_FAILURE(Open(dev));
    base::Status check = display_->CheckPixelFormat();
    ASSERT_FALSE(check.ok());
    EXPECT_EQ(check.error().Message(), c.error);
    CharGrid g = PixelGrid(4, 2, [](int, int) { return White; });
    base::Status st = display_->Write(g);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().Message(), c.error);
    EXPECT_EQ(FirstDifference(Memory(), Bytes(Memory().size(), kUntouched)), "");
  }
}

TEST_F(DisplayWrite, RenderingFailureLeavesTheScreen) {
  ASSERT_NO_FATAL_FAILURE(Open(NewMemoryFbDevice(4, 2, 32)));
  CharGrid g(2, 1);
  g.CharWidth = 0;  // the cell size has to be measured, in a family that does not exist
  g.FontFamily = "nosuchfamily";
  base::Status st = display_->Write(g);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Context(), "rendering grid");
  ASSERT_NE(st.error().Cause(), nullptr);
  EXPECT_EQ(FirstDifference(Memory(), Bytes(Memory().size(), kUntouched)), "");
}

TEST_F(DisplayWrite, AfterCloseRendersAndTouchesNothing) {
  ASSERT_NO_FATAL_FAILURE(Open(NewMemoryFbDevice(4, 2, 32)));
  ASSERT_TRUE(display_->Close().ok());
  std::fill(Memory().begin(), Memory().end(), kUntouched);
  CharGrid g = PixelGrid(4, 2, [](int, int) { return White; });
  EXPECT_TRUE(display_->Write(g).ok());
  EXPECT_EQ(FirstDifference(Memory(), Bytes(Memory().size(), kUntouched)), "");
  // It did render: a grid that cannot be rendered still fails.
  g.CharWidth = 0;
  g.FontFamily = "nosuchfamily";
  EXPECT_FALSE(display_->Write(g).ok());
}

}  // namespace
}  // namespace fbdraw

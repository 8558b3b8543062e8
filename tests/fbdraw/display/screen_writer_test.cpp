// Turned screens: a frame turned by 90, 180 or 270 degrees on a W x H device is, pixel for
// pixel, the frame an upright display draws on an H x W (or W x H) device, turned here; on
// every pixel format, on odd sizes, through frames that change only a few cells near the
// edges, on fbdev and on DRM (whose DIRTYFB clips must cover every changed pixel).
#include <xf86drm.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <drm_fourcc.h>
#include <gtest/gtest.h>

#include "fbdraw/bytes_diff.h"
#include "fbdraw/display/drm/drm_display.h"
#include "fbdraw/display/fb/fb_display.h"
#include "fbdraw/model/rotation.h"
#include "fbdraw/new_grid.h"
#include "support/display/drm_device_memory.h"
#include "support/display/fb_device_memory.h"

namespace fbdraw {
namespace {

constexpr Rotation kRotations[] = {Rotation::k0, Rotation::k90, Rotation::k180, Rotation::k270};

// Glyphs that reach out of their cells, in every corner of the grid.
void DrawCorners(CharGrid& g) {
  const int r = g.Width - 1, b = g.Height - 1;
  g.WriteString(0, 0, "gjW", White, Black, "regular", font::Slant::kUpright);
  g.WriteString(r - 2, 0, "yMQ", Yellow, Gray30, "bold", font::Slant::kItalic);
  g.WriteString(0, b, "_fA", Gray60, Red, "regular", font::Slant::kItalic);
  g.WriteString(r - 2, b, "Wg\u2588", Green, Black, "bold", font::Slant::kUpright);
  g.SetCell(r / 2, b / 2, U'\u2502', White, Gray30, "regular", font::Slant::kUpright);
}

// Rows of other backgrounds between the first and the last: a turned tile then spans bands
// of different fills, and in every other row a fill ends inside a group of columns.
void DrawBackgrounds(CharGrid& g) {
  const RGBA backgrounds[] = {Black, Gray30, Red};
  for (int y = 1; y < g.Height - 1; ++y) {
    for (int x = 0; x < g.Width; ++x) {
      const RGBA bg = y % 2 == 1 && x < g.Width / 3 ? Yellow : backgrounds[y % 3];
      g.SetCell(x, y, ' ', White, bg, "regular", font::Slant::kUpright);
    }
  }
}

struct Format {
  const char* name;
  std::uint32_t bits;
  fb_bitfield r, g, b;
};
const Format kFormats[] = {
    {"xrgb32", 32, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}},
    {"xbgr32", 32, {0, 8, 0}, {8, 8, 0}, {16, 8, 0}},
    {"rgb24", 24, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}},
    {"rgb565", 16, {11, 5, 0}, {5, 6, 0}, {0, 5, 0}},
};

MemoryFbDevice Device(std::uint32_t w, std::uint32_t h, const Format& f) {
  MemoryFbDevice dev = NewMemoryFbDevice(w, h, f.bits);
  dev.info.red = f.r, dev.info.green = f.g, dev.info.blue = f.b;
  return dev;
}

// The memory of the device after an upright whole frame of the grid on a device of the
// turned screen's size and the format, turned by rotation onto a device of dev's geometry
// (its line length and panning included). Bytes outside the screen are zero, as a whole
// frame leaves them.
Bytes TurnedFrame(CharGrid& g, const MemoryFbDevice& dev, const Format& f, Rotation rotation) {
  const auto w = static_cast<int>(dev.info.xres), h = static_cast<int>(dev.info.yres);
  const int iw = SwapsSides(rotation) ? h : w, ih = SwapsSides(rotation) ? w : h;
  MemoryFbDeviceOps ops;
  auto upright = ops.Add("/dev/fb0",
                         Device(static_cast<std::uint32_t>(iw), static_cast<std::uint32_t>(ih), f));
  auto d = NewFBDisplay("/dev/fb0", ops);
  if (!d.ok() || !(*d)->Write(g).ok()) return {};
  const std::size_t bpp = f.bits / 8;
  Bytes out(dev.fixInfo.smem_len);
  for (int py = 0; py < h; ++py) {
    for (int px = 0; px < w; ++px) {
      int x = px, y = py;  // the image pixel that lands on screen pixel (px, py)
      switch (rotation) {
        case Rotation::k0:
          break;
        case Rotation::k90:
          x = py, y = w - 1 - px;
          break;
        case Rotation::k180:
          x = w - 1 - px, y = h - 1 - py;
          break;
        case Rotation::k270:
          x = h - 1 - py, y = px;
          break;
      }
      const std::size_t from = (static_cast<std::size_t>(y) * iw + x) * bpp;
      const std::size_t to = (dev.info.yoffset + py) * std::size_t{dev.fixInfo.line_length} +
                             (dev.info.xoffset + px) * bpp;
      if (to + bpp > out.size()) continue;
      std::copy_n(upright->memory.begin() + static_cast<std::ptrdiff_t>(from), bpp,
                  out.begin() + static_cast<std::ptrdiff_t>(to));
    }
  }
  return out;
}

// Every rotation, each with a grid larger and one smaller than the turned screen.
std::vector<std::pair<Rotation, bool>> RotationsAndGrids() {
  std::vector<std::pair<Rotation, bool>> out;
  for (Rotation r : kRotations) {
    for (bool larger : {true, false}) out.emplace_back(r, larger);
  }
  return out;
}

struct Geometry {
  const char* name;
  std::uint32_t xres, yres;
  std::uint32_t padding = 0;  // bytes at the end of every line
  std::uint32_t xoffset = 0, yoffset = 0;
};
const Geometry kGeometries[] = {
    // The grid's image is clipped at the turned screen's right and bottom edges.
    {"odd, the grid larger than the screen", 131, 97},
    // The image is larger than the grid's on one side, clipped on the other.
    {"odd, padded and panned", 149, 101, 6, 3, 2},
    // Turned by 90 or 270 degrees, a whole frame is more than one strip of bands.
    {"odd, longer than a strip", 301, 67},
};

// The grid on a turned exclusive display, frame after frame with a few cells changed near
// the edges each time: after every frame the device holds the turned upright frame, and a
// frame that changed nothing writes nothing.
TEST(TurnedScreen, FramesAreTheUprightFrameTurned) {
  for (const Format& f : kFormats) {
    for (const Geometry& geo : kGeometries) {
      for (const auto& [rotation, larger] : RotationsAndGrids()) {
        SCOPED_TRACE(testing::Message()
                     << f.name << ", " << geo.name << ", " << Degrees(rotation) << " degrees, grid "
                     << (larger ? "larger" : "smaller") << " than the screen");
        MemoryFbDevice dev = Device(geo.xres, geo.yres, f);
        dev.info.xoffset = geo.xoffset, dev.info.yoffset = geo.yoffset;
        dev.info.xres_virtual = geo.xres + geo.xoffset;
        dev.info.yres_virtual = geo.yres + geo.yoffset;
        dev.fixInfo.line_length = dev.info.xres_virtual * f.bits / 8 + geo.padding;
        dev.fixInfo.smem_len = dev.fixInfo.line_length * dev.info.yres_virtual;
        MemoryFbDeviceOps ops;
        auto mem = ops.Add("/dev/fb0", dev);
        auto opened = NewFBDisplay("/dev/fb0", ops);
        ASSERT_TRUE(opened.ok());
        FBDisplay& d = **opened;
        d.SetExclusive(true);
        d.SetRotation(rotation);
        const auto [pw, ph] = d.PixelSize();
        EXPECT_EQ(pw, static_cast<int>(SwapsSides(rotation) ? geo.yres : geo.xres));
        EXPECT_EQ(ph, static_cast<int>(SwapsSides(rotation) ? geo.xres : geo.yres));

        // One cell more than the turned screen holds each way, so that the edges cut cells;
        // or one fewer, so that the whole frame clears the rest of the screen.
        CharGrid g = larger ? NewGrid(pw / 13 + 1, ph / 27 + 1) : NewGrid(pw / 13 - 1, ph / 27 - 1);
        DrawBackgrounds(g);
        DrawCorners(g);
        ASSERT_TRUE(d.Write(g).ok());
        ASSERT_EQ(d.LastWriteBytes(), mem->memory.size());
        ASSERT_EQ(FirstDifference(mem->memory, TurnedFrame(g, dev, f, rotation)), "");

        std::mt19937 rng(11);
        const std::int32_t runes[] = {' ', 'g', 'j', 'W', 'M', 'f', '_', U'\u2588', U'\u2592'};
        const RGBA colours[] = {Black, White, Red, Gray30, Yellow, RGBA{0, 0, 90, 200}};
        const int xs[] = {0, 1, g.Width - 2, g.Width - 1};
        const int ys[] = {0, 1, g.Height - 2, g.Height - 1};
        for (int frame = 0; frame < 8; ++frame) {
          SCOPED_TRACE(frame);
          for (int n = 0; n < 3; ++n) {
            g.SetCell(xs[rng() % 4], ys[rng() % 4], runes[rng() % std::size(runes)],
                      colours[rng() % std::size(colours)], colours[rng() % std::size(colours)],
                      rng() % 2 ? "bold" : "regular", font::SlantOf(rng() % 3 == 0));
          }
          ASSERT_TRUE(d.Write(g).ok());
          EXPECT_LT(d.LastWriteBytes(), mem->memory.size() / 2);
          ASSERT_EQ(FirstDifference(mem->memory, TurnedFrame(g, dev, f, rotation)), "");
        }
        ASSERT_TRUE(d.Write(g).ok());
        EXPECT_EQ(d.LastWriteBytes(), 0u);
        // Back from another terminal: whole again, and still turned.
        ASSERT_TRUE(d.AcquireScreen().ok());
        std::fill(mem->memory.begin(), mem->memory.end(), 0x5A);
        ASSERT_TRUE(d.Write(g).ok());
        ASSERT_EQ(FirstDifference(mem->memory, TurnedFrame(g, dev, f, rotation)), "");
      }
    }
  }
}

// The rotation can change between frames: the next frame is whole and turned the new way.
TEST(TurnedScreen, ANewRotationDrawsWhole) {
  const Format& f = kFormats[0];
  MemoryFbDevice dev = Device(121, 87, f);
  MemoryFbDeviceOps ops;
  auto mem = ops.Add("/dev/fb0", dev);
  auto d = NewFBDisplay("/dev/fb0", ops);
  ASSERT_TRUE(d.ok());
  (*d)->SetExclusive(true);
  CharGrid g = NewGrid(6, 3);
  DrawCorners(g);
  ASSERT_TRUE((*d)->Write(g).ok());
  (*d)->SetRotation(Rotation::k180);
  ASSERT_TRUE((*d)->Write(g).ok());
  EXPECT_EQ((*d)->LastWriteBytes(), mem->memory.size());
  EXPECT_EQ(FirstDifference(mem->memory, TurnedFrame(g, dev, f, Rotation::k180)), "");
}

// The primary plane's rotation property, as drivers differ: absent, offering every angle,
// offering them but refusing each when set, or taking them but refusing a mode set turned by
// 90 or 270 (a linear buffer).
enum class Plane { kNone, kTurns, kRefuses, kRefusesTurnedModeSet };
const char* Name(Plane p) {
  switch (p) {
    case Plane::kNone:
      return "no rotation property";
    case Plane::kTurns:
      return "a plane that turns";
    case Plane::kRefuses:
      return "a plane refusing every angle";
    case Plane::kRefusesTurnedModeSet:
      return "a plane refusing mode sets turned by 90 or 270";
  }
  return "";
}

// The property's counter-clockwise value for a clockwise turn.
std::uint64_t PlaneValue(Rotation r) {
  const std::uint64_t values[] = {DRM_MODE_ROTATE_0, DRM_MODE_ROTATE_270, DRM_MODE_ROTATE_180,
                                  DRM_MODE_ROTATE_90};
  return values[static_cast<int>(std::find(std::begin(kRotations), std::end(kRotations), r) -
                                 std::begin(kRotations))];
}

// The DRM display, turned by the writer or by the plane: every frame shows the upright frame
// turned (by the writer, or drawn upright into a buffer of the turned size the plane turns),
// every pixel a frame changed lies inside the DIRTYFB clips of its buffer, which lie inside
// the buffer, and Close leaves the plane at 0 and the CRTC as it was found. Both kinds of
// driver: one that scans out two buffers in turn, and one that uploads on DIRTYFB (one
// buffer drawn in place).
TEST(TurnedScreen, DrmFramesAndTheirClips) {
  constexpr std::uint32_t kW = 203, kH = 117;
  for (const Plane plane :
       {Plane::kNone, Plane::kTurns, Plane::kRefuses, Plane::kRefusesTurnedModeSet}) {
    for (const bool rgb565 : {false, true}) {
      for (Rotation rotation : kRotations) {
        for (const char* driver : {"memory", "virtio_gpu"}) {
          SCOPED_TRACE(testing::Message()
                       << Name(plane) << ", " << (rgb565 ? "rgb565, " : "xrgb32, ")
                       << Degrees(rotation) << " degrees, " << driver);
          MemoryDrmDeviceOps ops;
          MemoryDrmDevice md = NewMemoryDrmDevice(kW, kH);
          md.driver = driver;
          if (rgb565) md.caps[DRM_CAP_DUMB_PREFERRED_DEPTH] = 16;
          if (plane != Plane::kNone) {
            md.plane.rotationProperty = 41;
            md.plane.offered = DRM_MODE_ROTATE_0 | DRM_MODE_ROTATE_90 | DRM_MODE_ROTATE_180 |
                               DRM_MODE_ROTATE_270 | DRM_MODE_REFLECT_X;
          }
          if (plane == Plane::kRefuses) md.plane.refused = md.plane.offered & ~DRM_MODE_ROTATE_0;
          if (plane == Plane::kRefusesTurnedModeSet) md.plane.turnedModeSetError = EINVAL;
          auto dev = ops.Add("/dev/dri/card0", md);
          auto opened = NewDrmDisplay("/dev/dri/card0", ops);
          ASSERT_TRUE(opened.ok()) << opened.error().Message();
          DrmDisplay& d = **opened;
          d.SetExclusive(true);
          d.SetRotation(rotation);
          const auto [pw, ph] = d.PixelSize();
          EXPECT_EQ(pw, static_cast<int>(SwapsSides(rotation) ? kH : kW));
          CharGrid g = NewGrid(pw / 13 + 1, ph / 27 + 1);
          DrawCorners(g);
          ASSERT_TRUE(d.Write(g).ok());

          const bool byPlane = rotation != Rotation::k0 &&
                               (plane == Plane::kTurns ||
                                (plane == Plane::kRefusesTurnedModeSet && !SwapsSides(rotation)));
          EXPECT_EQ(d.TurnedByDisplay(), byPlane);
          EXPECT_EQ(dev->plane.rotation, byPlane ? PlaneValue(rotation) : DRM_MODE_ROTATE_0);
          if (plane == Plane::kNone) {
            EXPECT_TRUE(dev->plane.sets.empty());
          }
          // The buffers the plane turns have the turned size.
          const std::uint32_t bw = byPlane && SwapsSides(rotation) ? kH : kW;
          const std::uint32_t bh = byPlane && SwapsSides(rotation) ? kW : kH;
          for (const auto& [handle, b] : dev->buffers) {
            EXPECT_EQ(b.width, bw);
            EXPECT_EQ(b.height, bh);
          }
          const Format& f = rgb565 ? kFormats[3] : kFormats[0];
          MemoryFbDevice shape = Device(bw, bh, f);
          shape.fixInfo.line_length = d.Pitch();
          shape.fixInfo.smem_len = static_cast<std::uint32_t>(d.BufferBytes());
          const Rotation written = byPlane ? Rotation::k0 : rotation;

          Bytes before = *dev->Shown(d.CrtcId());
          ASSERT_EQ(FirstDifference(before, TurnedFrame(g, shape, f, written)), "");
          std::mt19937 rng(5);
          for (int frame = 1; frame < 10; ++frame) {
            SCOPED_TRACE(frame);
            g.SetCell(frame % 2 ? 0 : g.Width - 1, frame % 3 ? 0 : g.Height - 1, "gWM_"[rng() % 4],
                      frame % 2 ? Red : White, frame % 2 ? Black : Gray30, "regular",
                      font::SlantOf(rng() % 2 == 0));
            const std::size_t dirties = dev->dirties.size();
            ASSERT_TRUE(d.Write(g).ok());
            const Bytes& after = *dev->Shown(d.CrtcId());
            ASSERT_EQ(FirstDifference(after, TurnedFrame(g, shape, f, written)), "");
            std::vector<DrmClip> clips;
            for (std::size_t i = dirties; i < dev->dirties.size(); ++i) {
              clips.insert(clips.end(), dev->dirties[i].clips.begin(), dev->dirties[i].clips.end());
            }
            for (const DrmClip& c : clips) {
              EXPECT_TRUE(c.x1 < c.x2 && c.y1 < c.y2 && c.x2 <= bw && c.y2 <= bh)
                  << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
            }
            const std::size_t pitch = d.Pitch(), bpp = f.bits / 8;
            for (std::size_t i = 0; i < after.size(); ++i) {
              if (after[i] == before[i]) continue;
              const auto x = static_cast<std::uint16_t>(i % pitch / bpp);
              const auto y = static_cast<std::uint16_t>(i / pitch);
              const bool covered = std::any_of(clips.begin(), clips.end(), [&](const DrmClip& c) {
                return x >= c.x1 && x < c.x2 && y >= c.y1 && y < c.y2;
              });
              ASSERT_TRUE(covered) << "pixel " << x << "," << y << " changed outside the clips";
            }
            before = after;
          }
          ASSERT_TRUE(d.Close().ok());
          EXPECT_EQ(dev->plane.rotation, DRM_MODE_ROTATE_0);
          EXPECT_EQ(dev->crtcs[0].fbId, 0u);
          EXPECT_FALSE(dev->crtcs[0].modeValid);
        }
      }
    }
  }
}

// A plane left turned by another program is set back before the first frame, whatever
// turns the picture; a plane that turns by 180 is set once, not at every mode set of a
// driver without page flips, and again after a return from another terminal; and a
// console's picture found at open is put back upright.
TEST(TurnedScreen, DrmPlaneSetAtEachModeSetAndBackOnClose) {
  MemoryDrmDeviceOps ops;
  MemoryDrmDevice md = NewMemoryDrmDevice(160, 96);
  md.plane.rotationProperty = 41;
  md.plane.offered = DRM_MODE_ROTATE_0 | DRM_MODE_ROTATE_180;
  md.plane.rotation = DRM_MODE_ROTATE_180;
  auto dev = ops.Add("/dev/dri/card0", md);
  {
    auto d = NewDrmDisplay("/dev/dri/card0", ops);
    ASSERT_TRUE(d.ok());
    (*d)->SetRotation(Rotation::k90);  // not offered: the writer turns
    EXPECT_FALSE((*d)->TurnedByDisplay());
    CharGrid g = NewGrid(3, 3);
    ASSERT_TRUE((*d)->Write(g).ok());
    EXPECT_EQ(dev->plane.rotation, DRM_MODE_ROTATE_0);
  }

  auto d = NewDrmDisplay("/dev/dri/card0", ops);
  ASSERT_TRUE(d.ok());
  const std::uint32_t shownBefore = dev->crtcs[0].fbId;
  (*d)->SetRotation(Rotation::k180);
  EXPECT_TRUE((*d)->TurnedByDisplay());
  CharGrid g = NewGrid(5, 3);
  DrawCorners(g);
  ASSERT_TRUE((*d)->Write(g).ok());
  EXPECT_EQ(dev->plane.rotation, DRM_MODE_ROTATE_180);
  // A driver without page flips: each frame is a mode set, the plane is set once.
  dev->pageFlipError = EINVAL;
  const std::size_t sets = dev->plane.sets.size();
  for (int i = 0; i < 3; ++i) {
    g.SetCell(i, 1, 'W', Red, Black, "regular", font::Slant::kUpright);
    ASSERT_TRUE((*d)->Write(g).ok());
  }
  EXPECT_EQ(dev->plane.sets.size(), sets);
  dev->pageFlipError = 0;
  ASSERT_TRUE((*d)->ReleaseScreen().ok());
  dev->plane.rotation = DRM_MODE_ROTATE_0;  // what the other program left
  ASSERT_TRUE((*d)->AcquireScreen().ok());
  ASSERT_TRUE((*d)->Write(g).ok());
  EXPECT_EQ(dev->plane.rotation, DRM_MODE_ROTATE_180);
  ASSERT_TRUE((*d)->Close().ok());
  EXPECT_EQ(dev->plane.rotation, DRM_MODE_ROTATE_0);
  EXPECT_EQ(dev->crtcs[0].fbId, shownBefore);
}

// A connector's "panel orientation" says how the picture must be turned to stand upright.
TEST(TurnedScreen, PanelOrientationOfTheConnector) {
  const std::pair<const char*, Rotation> cases[] = {
      {"", Rotation::k0},
      {"Normal", Rotation::k0},
      {"Right Side Up", Rotation::k90},
      {"Upside Down", Rotation::k180},
      {"Left Side Up", Rotation::k270},
  };
  for (const auto& [name, want] : cases) {
    MemoryDrmDeviceOps ops;
    MemoryDrmDevice md = NewMemoryDrmDevice(320, 200);
    md.connectors[0].panelOrientation = name;
    ops.Add("/dev/dri/card0", md);
    auto d = NewDrmDisplay("/dev/dri/card0", ops);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ((*d)->PanelRotation(), want) << name;
    EXPECT_EQ((*d)->PixelSize(), (std::pair{320, 200})) << "until the rotation is set";
  }
}

TEST(Rotation, ParsedFromDegrees) {
  EXPECT_EQ(ParseRotation("0"), Rotation::k0);
  EXPECT_EQ(ParseRotation("90"), Rotation::k90);
  EXPECT_EQ(ParseRotation("180"), Rotation::k180);
  EXPECT_EQ(ParseRotation("270"), Rotation::k270);
  for (const char* bad : {"", "45", "360", "-90", "90 ", "right"}) {
    EXPECT_EQ(ParseRotation(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace fbdraw

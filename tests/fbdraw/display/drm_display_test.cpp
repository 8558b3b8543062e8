// The DRM display on in-memory devices: choosing the output, failing steps, frames brought
// up to date buffer by buffer, DIRTYFB, page flips, terminal switches and the restore on
// close; and the probing of framebuffer devices before DRM devices.
#include <xf86drm.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <drm_fourcc.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fbdraw/bytes_diff.h"
#include "fbdraw/display/device_file.h"
#include "fbdraw/display/drm/drm_display.h"
#include "fbdraw/display/fb/fb_display.h"
#include "fbdraw/display/linux_screen_source.h"
#include "fbdraw/new_grid.h"
#include "support/display/drm_device_memory.h"
#include "support/display/fb_device_memory.h"

namespace fbdraw {
namespace {

using testing::HasSubstr;

// Tall letters, descenders, underscore, slanted bold and a full block give the comparison pixels
// that reach the edges of their cells. The block in column 9 of row 1 needs a grid of at least 10
// by 2, the narrowest used here being 10 by 3.
void DrawSome(CharGrid& g) {
  g.WriteString(0, 0, "gjyWMQ_f drm", White, Black, "regular", font::Slant::kUpright);
  g.WriteString(0, 1, "WMgjy|/A", Gray60, Gray30, "bold", font::Slant::kItalic);
  g.SetCell(9, 1, U'\u2588', Green, Black, "regular", font::Slant::kUpright);
}

// What a framebuffer with the buffer's geometry holds after a whole frame of the grid.
Bytes WholeFrame(CharGrid& g, std::uint32_t w, std::uint32_t h, std::uint32_t pitch,
                 std::uint32_t bits) {
  // The reference picture comes from the framebuffer display, so the DRM path is checked against
  // separate display code and not against itself. An empty result means that opening or writing
  // failed.
  MemoryFbDeviceOps ops;
  MemoryFbDevice fb = NewMemoryFbDevice(w, h, bits);
  // The pitch is taken from the DRM buffer because a driver may pad its rows. With equal pitch,
  // byte i means the same pixel in both pictures, and the memory length has to follow it.
  fb.fixInfo.line_length = pitch;
  fb.fixInfo.smem_len = pitch * h;
  auto dev = ops.Add("/dev/fb0", fb);
  auto d = NewFBDisplay("/dev/fb0", ops);
  if (!d.ok() || !(*d)->Write(g).ok()) return {};
  return dev->memory;
}

// Nothing of the device is held any more.
void ExpectReleased(const MemoryDrmDevice& d) {
  // Framebuffer ids are left out because a test may plant the console's own in fbs; tests that
  // care about that map check it themselves.
  EXPECT_EQ(d.opens, d.closes);
  EXPECT_TRUE(d.buffers.empty());
  EXPECT_FALSE(d.master);
}

// Open registers a device record and opens the display on it; dev_ then serves both to inject
// errors and to read back what the display did. A test may call Open repeatedly, each call
// replacing the record and the display.
class Drm : public testing::Test {
 protected:
  // An ASSERT in a helper leaves only the helper, so callers wrap Open and WriteAndCompare in
  // ASSERT_NO_FATAL_FAILURE; otherwise a test would go on with a null display_.
  void Open(MemoryDrmDevice dev) {
    dev_ = ops_.Add("/dev/dri/card0", std::move(dev));
    auto d = NewDrmDisplay("/dev/dri/card0", ops_);
    ASSERT_TRUE(d.ok()) << d.error().Message();
    display_ = std::move(*d);
    // Partial updates are expected only on an exclusive screen. With SetExclusive(false) each
    // frame is drawn whole, and the byte counts the tests expect change with it.
    display_->SetExclusive(true);
  }
  // The result refers to the device's live memory, or to an empty static when the CRTC shows
  // nothing. A test that compares two frames must copy the earlier one, since a later Write may
  // draw into the same bytes.
  const Bytes& Shown() {
    static const Bytes none;
    const Bytes* s = dev_->Shown(display_->CrtcId());
    return s ? *s : none;
  }
  // Writes the grid and checks that the screen shows what a whole frame draws.
  void WriteAndCompare(CharGrid& g) {
    auto st = display_->Write(g);
    ASSERT_TRUE(st.ok()) << st.error().Message();
    const auto [w, h] = display_->PixelSize();
    // The reference must have the depth the display chose: RGB565 takes 16 bits per pixel, and the
    // other format these tests meet, XRGB8888, takes 32.
    const std::uint32_t bits = display_->Fourcc() == DRM_FORMAT_RGB565 ? 16 : 32;
    ASSERT_EQ(FirstDifference(Shown(), WholeFrame(g, w, h, display_->Pitch(), bits)), "");
  }

  // Members are destroyed in reverse order, so display_ goes first, while the ops and the device
  // record it was opened on still exist.
  MemoryDrmDeviceOps ops_;
  std::shared_ptr<MemoryDrmDevice> dev_;
  std::unique_ptr<DrmDisplay> display_;
};

// A kept CRTC mode that the connector never listed (a firmware mode on a screen without
// EDID) is no change at the next look; a listed mode that leaves the list is.
TEST_F(Drm, KeptModeNotListedIsNoChange) {
  // The connector lists 200x120 only, while the CRTC already runs 320x200. The links from
  // connector to encoder 20 to CRTC 30 mark that CRTC as the one driving the screen, so its mode
  // is kept.
  MemoryDrmDevice dev = NewMemoryDrmDevice(200, 120);
  dev.connectors[0].encoderId = 20;
  dev.encoders[0].crtcId = 30;
  dev.crtcs[0] = {.id = 30, .fbId = 7, .modeValid = true, .mode = NewDrmMode(320, 200, false)};
  dev.fbs[7] = {};
  ASSERT_NO_FATAL_FAILURE(Open(dev));
  EXPECT_EQ(display_->PixelSize(), (std::pair{320, 200}));
  EXPECT_EQ(display_->CheckDevice(CheckDepth::kCheap).state, DisplayCheck::State::kSame);
  // Both depths have to agree: a probe that compared the kept mode with the connector's list would
  // report a change each time.
  EXPECT_EQ(display_->CheckDevice(CheckDepth::kProbe).state, DisplayCheck::State::kSame);
  (void)display_->Close();

  MemoryDrmDevice listed = NewMemoryDrmDevice(200, 120);
  ASSERT_NO_FATAL_FAILURE(Open(listed));
  EXPECT_EQ(display_->CheckDevice(CheckDepth::kCheap).state, DisplayCheck::State::kSame);
  // Replacing the list drops the 200x120 mode that was chosen from it, which is the change the
  // cheap check has to see.
  dev_->connectors[0].modes = {NewDrmMode(640, 480, true)};
  EXPECT_EQ(display_->CheckDevice(CheckDepth::kCheap).state, DisplayCheck::State::kChanged);
}

// Each case bends a device with one connected 240x135 output, then opens it, draws one frame and
// checks the choice twice: in what the display reports and in the SetCrtc call the device
// recorded.
TEST_F(Drm, ChoosesConnectorCrtcAndMode) {
  const drmModeModeInfo kept = NewDrmMode(320, 200, false);
  struct Case {
    const char* what;
    std::function<void(MemoryDrmDevice&)> setUp;
    std::uint32_t connector, width, height;
    bool modeKept;
  };
  const Case cases[] = {
      {"the CRTC's own mode is kept",
       [&](MemoryDrmDevice& d) {
         // The kept 320x200 differs from the connector's listed 240x135, so the reported size
         // shows which of the two won.
         d.connectors[0].encoderId = 20;
         d.encoders[0].crtcId = 30;
         d.crtcs[0] = {.id = 30, .fbId = 7, .modeValid = true, .mode = kept};
         d.fbs[7] = {};
       },
       10, 320, 200, true},
      {"a CRTC without a mode: the preferred mode, not the first",
       [](MemoryDrmDevice& d) {
         d.connectors[0].encoderId = 20;
         d.encoders[0].crtcId = 30;
         // The smaller mode goes in front without the preferred flag. Taking the first entry would
         // give 160x100, taking the preferred one gives 240x135.
         d.connectors[0].modes.insert(d.connectors[0].modes.begin(), NewDrmMode(160, 100, false));
       },
       10, 240, 135, false},
      {"no preferred mode: the first",
       [](MemoryDrmDevice& d) {
         // Only the preferred bit is cleared, on each listed mode, so that list order is the one
         // thing left to decide by.
         for (auto& m : d.connectors[0].modes) m.type &= ~DRM_MODE_TYPE_PREFERRED;
         d.connectors[0].modes.insert(d.connectors[0].modes.begin(), NewDrmMode(160, 100, false));
       },
       10, 160, 100, false},
      {"the first connected connector, on the CRTC its encoder can drive",
       [](MemoryDrmDevice& d) {
         // Connector 10 is unplugged, while 11 and its copy 12 are both connected with the same
         // mode. The expected id 11 therefore shows that the earlier of two equal candidates is
         // taken.
         DrmConnector second = d.connectors[0];
         second.id = 11;
         second.encoders = {21};
         second.modes = {NewDrmMode(200, 150, true)};
         d.connectors[0].connection = DrmConnection::kDisconnected;
         d.connectors.push_back(second);
         d.connectors.push_back(d.connectors[1]);
         d.connectors.back().id = 12;
         // possibleCrtcs is a bit mask over positions in the CRTC list, not over ids. The value 2
         // sets bit 1, the second entry, which is the CRTC with id 31 added next; CRTC 30 at
         // position 0 is out of reach for this encoder.
         d.encoders.push_back({.id = 21, .possibleCrtcs = 2});
         d.crtcs.push_back({.id = 31});
       },
       11, 200, 150, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryDrmDevice dev = NewMemoryDrmDevice(240, 135);
    c.setUp(dev);
    ASSERT_NO_FATAL_FAILURE(Open(dev));
    EXPECT_EQ(display_->Connector().id, c.connector);
    EXPECT_EQ(display_->PixelSize(), (std::pair<int, int>(c.width, c.height)));
    EXPECT_EQ(display_->ModeKept(), c.modeKept);
    EXPECT_EQ(display_->Fourcc(), DRM_FORMAT_XRGB8888);
    CharGrid g = NewGrid(10, 3);
    DrawSome(g);
    ASSERT_NO_FATAL_FAILURE(WriteAndCompare(g));
    // The first frame sets the CRTC, in the chosen mode; nothing else changes the mode.
    ASSERT_EQ(dev_->crtcSets.size(), 1u);
    EXPECT_EQ(dev_->crtcSets[0].mode.hdisplay, c.width);
    EXPECT_EQ(dev_->crtcSets[0].connectors, std::vector<std::uint32_t>{c.connector});
    // Close ends the case before the next one registers a new device under the same path.
    ASSERT_TRUE(display_->Close().ok());
  }
}

TEST_F(Drm, SixteenBitsWhereTheDriverPrefersThem) {
  MemoryDrmDevice dev = NewMemoryDrmDevice(200, 120);
  // The driver's preferred depth alone selects RGB565; nothing in the call to open the display
  // asks for it.
  dev.caps[DRM_CAP_DUMB_PREFERRED_DEPTH] = 16;
  ASSERT_NO_FATAL_FAILURE(Open(dev));
  EXPECT_EQ(display_->Fourcc(), DRM_FORMAT_RGB565);
  EXPECT_EQ(dev_->buffers.begin()->second.bitsPerPixel, 16u);
  CharGrid g = NewGrid(15, 4);
  DrawSome(g);
  ASSERT_NO_FATAL_FAILURE(WriteAndCompare(g));
  // The first frame fills both buffers. The two changed frames that follow land on alternate
  // buffers, so each gets one partial update at two bytes per pixel.
  g.WriteString(3, 3, "changed", Red, Gray30, "bold", font::Slant::kUpright);
  ASSERT_NO_FATAL_FAILURE(WriteAndCompare(g));
  g.WriteString(5, 2, "again", Yellow, Black, "regular", font::Slant::kUpright);
  ASSERT_NO_FATAL_FAILURE(WriteAndCompare(g));
}

// The cases follow the order in which opening takes things: the file, capabilities, resources,
// connector, CRTC, master, buffers, framebuffer, mapping. The later a step fails, the more has to
// be given back.
TEST(NewDrmDisplay, EachFailingStepNamesTheDeviceAndReleasesWhatWasTaken) {
  struct Case {
    const char* what;
    std::function<void(MemoryDrmDevice&)> setUp;
    std::string message;
  };
  // Failures after the open share this prefix. The refused open has its own wording, with the path
  // inside the phrase, and is spelled out in its case.
  const std::string dev = "DRM device /dev/dri/card0: ";
  const Case cases[] = {
      {"open", [](MemoryDrmDevice& d) { d.openError = EACCES; },
       "opening DRM device /dev/dri/card0: " + std::string(std::strerror(EACCES))},
      {"no dumb buffers", [](MemoryDrmDevice& d) { d.caps[DRM_CAP_DUMB_BUFFER] = 0; },
       dev + "dumb buffers unsupported"},
      {"resources", [](MemoryDrmDevice& d) { d.resourcesError = EINVAL; },
       dev + "getting mode resources: " + std::strerror(EINVAL)},
      {"connector", [](MemoryDrmDevice& d) { d.connectorError = EIO; },
       dev + "getting connector 10: " + std::strerror(EIO)},
      {"only a disconnected connector",
       [](MemoryDrmDevice& d) { d = NewMemoryDrmDevice(0, 0, DrmConnection::kDisconnected); },
       dev + "no connected connector"},
      {"connected, no modes", [](MemoryDrmDevice& d) { d.connectors[0].modes.clear(); },
       dev + "no connected connector"},
      {"no CRTC", [](MemoryDrmDevice& d) { d.encoders[0].possibleCrtcs = 0; },
       dev + "no CRTC for connector Virtual-1"},
      {"encoder", [](MemoryDrmDevice& d) { d.encoderError = EIO; },
       dev + "getting encoder 20: " + std::strerror(EIO)},
      {"another master", [](MemoryDrmDevice& d) { d.setMasterError = EBUSY; },
       dev + "not DRM master, another program holds the display: " + std::strerror(EBUSY)},
      {"first dumb buffer", [](MemoryDrmDevice& d) { d.createDumbError = ENOMEM; },
       dev + "creating dumb buffer 64x48 at 32 bits: " + std::strerror(ENOMEM)},
      {"second dumb buffer",
       [](MemoryDrmDevice& d) {
         // One creation succeeds before the error, so the display already owns a first buffer when
         // the second fails. ExpectReleased then shows that this first buffer was destroyed too.
         d.createDumbError = ENOSPC;
         d.createDumbsBeforeError = 1;
       },
       dev + "creating dumb buffer 64x48 at 32 bits: " + std::strerror(ENOSPC)},
      {"framebuffer", [](MemoryDrmDevice& d) { d.addFbError = EINVAL; },
       dev + "adding framebuffer: " + std::strerror(EINVAL)},
      {"mapping", [](MemoryDrmDevice& d) { d.mapError = ENOMEM; },
       dev + "mapping dumb buffer: " + std::strerror(ENOMEM)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryDrmDeviceOps ops;
    MemoryDrmDevice d = NewMemoryDrmDevice(64, 48);
    c.setUp(d);
    // The returned record outlives the failed open, which is what allows counting opens, closes
    // and leftover buffers afterwards.
    auto rec = ops.Add("/dev/dri/card0", d);
    auto opened = NewDrmDisplay("/dev/dri/card0", ops);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().Message(), c.message);
    ExpectReleased(*rec);
    EXPECT_TRUE(rec->fbs.empty());
    // A display that could not be opened must leave the picture on the screen untouched, so no
    // SetCrtc may have been made on the way.
    EXPECT_TRUE(rec->crtcSets.empty());
  }
}

// Frames that change a little, frame after frame, on hardware that clears its memory on a
// mode set: each buffer is brought up to date with what changed since it was last on the
// screen, the screen always shows exactly what a whole frame draws, and DIRTYFB is told
// every changed pixel.
TEST_F(Drm, SteadyFramesAlternateBuffersAndStayExact) {
  MemoryDrmDevice dev = NewMemoryDrmDevice(400, 220);
  dev.modeSetClears = true;
  ASSERT_NO_FATAL_FAILURE(Open(dev));
  const std::size_t bufferBytes = display_->BufferBytes();
  // The fixed seed makes a failing frame fail again in the same build. The order in which the
  // arguments of SetCell draw from rng is unspecified in C++, so another compiler may produce
  // other frames.
  std::mt19937 rng(3);
  // The space erases earlier glyphs, and the block and the vertical line reach towards
  // neighbouring cells, where a rectangle cut too small would leave stale pixels.
  const std::int32_t runes[] = {' ', 'g', 'j', 'W', 'M', 'f', '_', U'\u2588', U'\u2502'};
  const RGBA colours[] = {Black, White, Red, Gray30, Gray60, Yellow};
  CharGrid g = NewGrid(30, 8);
  DrawSome(g);
  ASSERT_NO_FATAL_FAILURE(WriteAndCompare(g));
  Bytes before = Shown();
  // Zero stands for no earlier frame, so the check for alternating buffers starts to compare real
  // ids at frame 2.
  std::uint32_t lastFb = 0;
  for (int frame = 1; frame < 30; ++frame) {
    SCOPED_TRACE(frame);
    // Frames 5, 10, 15 and so on change nothing, the others set 1 to 4 cells. An unchanged frame
    // still has to flip, and to a buffer that first catches up with the previous frame.
    const int changes = frame % 5 == 0 ? 0 : static_cast<int>(rng() % 4) + 1;
    for (int n = 0; n < changes; ++n) {
      g.SetCell(static_cast<int>(rng() % 30), static_cast<int>(rng() % 8),
                runes[rng() % std::size(runes)], colours[rng() % std::size(colours)],
                colours[rng() % std::size(colours)], rng() % 2 ? "bold" : "regular",
                font::SlantOf(rng() % 3 == 0));
    }
    // The device records DIRTYFB calls for its whole life; this index marks where the calls of the
    // coming frame begin.
    const std::size_t dirties = dev_->dirties.size();
    // Now and then one whole frame as a shared screen gets them; the next buffer is drawn
    // whole then, as it lacks that frame.
    const bool shared = frame % 7 == 0;
    // Exclusive mode is switched off for this one Write and on again right after it, so the next
    // frame meets a buffer that missed a whole frame.
    display_->SetExclusive(!shared);
    ASSERT_NO_FATAL_FAILURE(WriteAndCompare(g));
    display_->SetExclusive(true);
    const std::uint32_t fb = dev_->crtcs[0].fbId;
    EXPECT_NE(fb, lastFb) << "each frame shows the other buffer";
    lastFb = fb;
    const Bytes& after = Shown();
    // The frames after set-up write only what changed and what the other frame changed,
    // never a buffer's worth (the buffers are never copied from one another).
    // After a shared frame: whole into this buffer, and into the other, for the next.
    const bool afterShared = frame > 7 && frame % 7 == 1;
    const bool whole = shared || afterShared;
    if (!whole) {
      // At most 4 cells of this frame and 4 of the one before are redrawn: 8 of 240 cells, a
      // thirtieth of the grid. A fifth of the buffer leaves room for pixels around the cells but
      // not for a whole redraw.
      EXPECT_LT(display_->LastWriteBytes(), bufferBytes / 5);
    } else {
      // Frame 7 is shared and costs one buffer; frame 8 follows it and costs two. The same pair
      // recurs at 14 and 15, 21 and 22, 28 and 29. Frame 1 also gives remainder 1 but follows no
      // shared frame, hence the test for frame > 7.
      EXPECT_EQ(display_->LastWriteBytes(), (afterShared ? 2 : 1) * bufferBytes);
    }
    // Every pixel that changed lies in a clip of this frame's DIRTYFB on the shown buffer.
    std::vector<DrmClip> clips;
    for (std::size_t i = dirties; i < dev_->dirties.size(); ++i) {
      EXPECT_EQ(dev_->dirties[i].fbId, fb);
      clips.insert(clips.end(), dev_->dirties[i].clips.begin(), dev_->dirties[i].clips.end());
    }
    std::size_t area = 0;
    for (const DrmClip& c : clips)
      area += static_cast<std::size_t>(c.x2 - c.x1) * static_cast<std::size_t>(c.y2 - c.y1);
    if (!whole) {
      // The area counts pixels of four bytes each, so it is held to the same bound as the bytes
      // written. Without this bound, one clip over the whole screen would pass the coverage check
      // below.
      EXPECT_LE(area * 4, bufferBytes / 5);
    }
    const std::size_t pitch = display_->Pitch();
    for (std::size_t i = 0; i < after.size(); ++i) {
      if (after[i] == before[i]) continue;
      // Byte offsets become pixels through the pitch. With a pitch of 1600, byte 3214 is row 2
      // with 14 bytes left over, and 14 / 4 gives x = 3.
      const auto x = static_cast<std::uint16_t>(i % pitch / 4);
      const auto y = static_cast<std::uint16_t>(i / pitch);
      const bool covered = std::any_of(clips.begin(), clips.end(), [&](const DrmClip& c) {
        // Clips are half open: x1 and y1 belong to the rectangle, x2 and y2 lie just past it, as
        // in the area computed above.
        return x >= c.x1 && x < c.x2 && y >= c.y1 && y < c.y2;
      });
      ASSERT_TRUE(covered) << "pixel " << x << "," << y << " changed outside the clips";
    }
    // A copy is needed here, because the reference in after follows the buffer, which is drawn
    // into again two frames later.
    before = after;
  }
  EXPECT_EQ(dev_->crtcSets.size(), 1u) << "page flips after the first frame";
  // Frames 1 to 29 make 29 flips, and the set-up frame adds the thirtieth.
  EXPECT_EQ(dev_->flips, 30) << "the first frame is flipped to once the CRTC is set up";
}

// A driver that uploads on DIRTYFB gets one buffer, drawn in place: no flips, a whole frame
// written once (set-up and shared frames included), steady frames only what changed, each
// frame exact and its changes inside its clips; a return to the screen sets the CRTC again.
// A driver that thresholds the picture to 1 bit (ssd130x, repaper) gets black and white
// only: every colour but black white, glyphs without grey edges, so nothing falls below the
// driver's threshold. Other drivers get the colours.
TEST_F(Drm, OneBitDriversGetBlackAndWhite) {
  for (const char* driver : {"ssd130x", "repaper", "virtio_gpu"}) {
    SCOPED_TRACE(driver);
    MemoryDrmDevice dev = NewMemoryDrmDevice(128, 64);
    dev.driver = driver;
    ASSERT_NO_FATAL_FAILURE(Open(dev));
    CharGrid g = NewGrid(9, 4, 8, 4, 11);
    // The grid holds grey, red and green on black, so a display that merely passed colours through
    // would be caught.
    g.WriteString(0, 0, "gjyWM", Gray30, Black, "regular", font::Slant::kUpright);
    g.WriteString(0, 1, "a1", Red, Black, "bold", font::Slant::kUpright);
    g.SetCell(3, 1, U'\u2588', Green, Black, "regular", font::Slant::kUpright);
    g.SetCell(4, 1, U'\u2592', Green, Black, "regular", font::Slant::kUpright);
    // WriteAndCompare does not fit here: its reference is built from size, pitch and depth and
    // knows nothing of the driver.
    ASSERT_TRUE(display_->Write(g).ok());
    std::set<std::uint32_t> colours;
    const Bytes& shown = Shown();
    for (std::size_t i = 0; i + 4 <= shown.size(); i += 4) {
      // The bytes of a pixel lie in memory as blue, green, red and an unused one. Red is 00 00 FF
      // and becomes 0xFF0000; the fourth byte is left out so that its content cannot count as
      // another colour.
      colours.insert(std::uint32_t{shown[i]} | shown[i + 1] << 8 | shown[i + 2] << 16);
    }
    // The string_view makes this a comparison of text; comparing the char pointers directly would
    // compare addresses.
    if (std::string_view(driver) == "virtio_gpu") {
      // The ordinary driver is the control: the same grid yields more than two colours, so the
      // black and white result comes from the driver's name and not from the grid.
      EXPECT_GT(colours.size(), 2u);
    } else {
      // Equality asks for both colours to appear, so a screen left entirely black fails as well.
      EXPECT_EQ(colours, (std::set<std::uint32_t>{0x000000, 0xFFFFFF}));
    }
    (void)display_->Close();
  }
}

TEST_F(Drm, UploadingDriverDrawsOneBufferInPlace) {
  MemoryDrmDevice dev = NewMemoryDrmDevice(400, 220);
  dev.driver = "virtio_gpu";
  ASSERT_NO_FATAL_FAILURE(Open(dev));
  EXPECT_TRUE(display_->OneBuffer());
  EXPECT_EQ(dev_->buffers.size(), 1u);
  const std::size_t bufferBytes = display_->BufferBytes();
  std::mt19937 rng(5);
  const std::int32_t runes[] = {' ', 'g', 'j', 'W', 'M', '_', U'\u2588'};
  const RGBA colours[] = {Black, White, Red, Gray30, Yellow};
  CharGrid g = NewGrid(30, 8);
  DrawSome(g);
  ASSERT_NO_FATAL_FAILURE(WriteAndCompare(g));
  // One buffer's worth, where a display with two buffers writes twice that for its first frame.
  EXPECT_EQ(display_->LastWriteBytes(), bufferBytes);
  const std::uint32_t fb = dev_->crtcs[0].fbId;
  // This has to be a copy: drawing happens in place, and a reference would compare the buffer with
  // itself and find no change.
  Bytes before = Shown();
  for (int frame = 1; frame < 20; ++frame) {
    SCOPED_TRACE(frame);
    // Between 0 and 3 cells change, so some frames may bring nothing new and still have to succeed
    // on the same framebuffer.
    for (int n = static_cast<int>(rng() % 4); n > 0; --n) {
      g.SetCell(static_cast<int>(rng() % 30), static_cast<int>(rng() % 8),
                runes[rng() % std::size(runes)], colours[rng() % std::size(colours)],
                colours[rng() % std::size(colours)], rng() % 2 ? "bold" : "regular",
                font::Slant::kUpright);
    }
    const std::size_t dirties = dev_->dirties.size();
    const bool shared = frame % 7 == 0;
    display_->SetExclusive(!shared);
    ASSERT_NO_FATAL_FAILURE(WriteAndCompare(g));
    display_->SetExclusive(true);
    EXPECT_EQ(dev_->crtcs[0].fbId, fb);
    if (shared) {
      EXPECT_EQ(display_->LastWriteBytes(), bufferBytes);
    } else {
      // The frame after a shared one falls under this bound too. With a single buffer there is no
      // other one that missed the shared frame, so nothing has to catch up.
      EXPECT_LT(display_->LastWriteBytes(), bufferBytes / 5);
    }
    std::vector<DrmClip> clips;
    for (std::size_t i = dirties; i < dev_->dirties.size(); ++i) {
      EXPECT_EQ(dev_->dirties[i].fbId, fb);
      clips.insert(clips.end(), dev_->dirties[i].clips.begin(), dev_->dirties[i].clips.end());
    }
    const Bytes& after = Shown();
    const std::size_t pitch = display_->Pitch();
    for (std::size_t i = 0; i < after.size(); ++i) {
      if (after[i] == before[i]) continue;
      const auto x = static_cast<std::uint16_t>(i % pitch / 4);
      const auto y = static_cast<std::uint16_t>(i / pitch);
      ASSERT_TRUE(std::any_of(
          clips.begin(), clips.end(),
          [&](const DrmClip& c) { return x >= c.x1 && x < c.x2 && y >= c.y1 && y < c.y2; }))
          << "pixel " << x << "," << y << " changed outside the clips";
    }
    before = after;
  }
  EXPECT_EQ(dev_->flips, 0);
  EXPECT_EQ(dev_->crtcSets.size(), 1u);
  // Giving up the screen and taking it back makes the earlier contents unreliable, so the next
  // Write must set the CRTC a second time and draw the whole buffer, although only one cell
  // differs.
  ASSERT_TRUE(display_->ReleaseScreen().ok());
  ASSERT_TRUE(display_->AcquireScreen().ok());
  g.SetCell(0, 7, 'q', White, Black, "regular", font::Slant::kUpright);
  ASSERT_NO_FATAL_FAILURE(WriteAndCompare(g));
  EXPECT_EQ(dev_->crtcSets.size(), 2u);
  EXPECT_EQ(display_->LastWriteBytes(), bufferBytes);
  // A failed DIRTYFB may have left the frame's changes off the screen: the next is whole.
  dev_->dirtyError = EIO;
  g.SetCell(1, 7, 'r', White, Black, "regular", font::Slant::kUpright);
  // The pixels of this frame may be in the buffer already when DIRTYFB fails, so comparing buffers
  // later would not reveal that the screen lacks them.
  EXPECT_FALSE(display_->Write(g).ok());
  dev_->dirtyError = 0;
  g.SetCell(2, 7, 's', White, Black, "regular", font::Slant::kUpright);
  ASSERT_NO_FATAL_FAILURE(WriteAndCompare(g));
  EXPECT_EQ(display_->LastWriteBytes(), bufferBytes);
  ASSERT_FALSE(dev_->dirties.empty());
  // One clip has to span the full 400x220 screen. A clip around the newest cell alone would leave
  // the failed frame's cell unsent.
  const DrmClip& all = dev_->dirties.back().clips.front();
  EXPECT_EQ(all.x2 - all.x1, 400);
  EXPECT_EQ(all.y2 - all.y1, 220);
  (void)display_->Close();
  ExpectReleased(*dev_);
}

// Another program may draw on a shared screen, so a frame cannot build on what the buffers held
// before, even though just one cell changes each time.
TEST_F(Drm, SharedScreenDrawsEveryFrameWhole) {
  ASSERT_NO_FATAL_FAILURE(Open(NewMemoryDrmDevice(200, 120)));
  display_->SetExclusive(false);
  CharGrid g = NewGrid(15, 4);
  DrawSome(g);
  for (int frame = 0; frame < 3; ++frame) {
    g.SetCell(frame, 3, 'x', White, Black, "regular", font::Slant::kUpright);
    ASSERT_NO_FATAL_FAILURE(WriteAndCompare(g));
    // Frame 0 costs two buffers, one to set up the CRTC with and one to flip to. Later frames draw
    // only the buffer they flip to.
    EXPECT_EQ(display_->LastWriteBytes(), (frame == 0 ? 2 : 1) * display_->BufferBytes());
  }
}

TEST_F(Drm, DirtyClipsComeInCallsTheKernelAccepts) {
  ASSERT_NO_FATAL_FAILURE(Open(NewMemoryDrmDevice(1300, 300)));
  CharGrid g = NewGrid(100, 11);
  // Two blank frames come first so that both buffers are current. The next frame then differs only
  // in the cells set below, and no set-up frame blurs the count.
  ASSERT_NO_FATAL_FAILURE(WriteAndCompare(g));
  ASSERT_NO_FATAL_FAILURE(WriteAndCompare(g));
  // Every other cell of every row: hundreds of separate rectangles.
  for (int y = 0; y < 11; ++y) {
    for (int x = 0; x < 100; x += 2)
      g.SetCell(x, y, '.', White, Red, "regular", font::Slant::kUpright);
  }
  const std::size_t dirties = dev_->dirties.size();
  ASSERT_NO_FATAL_FAILURE(WriteAndCompare(g));
  std::size_t clips = 0;
  for (std::size_t i = dirties; i < dev_->dirties.size(); ++i) {
    EXPECT_LE(dev_->dirties[i].clips.size(), DrmDevice::kMaxDirtyClips);
    clips += dev_->dirties[i].clips.size();
  }
  // Fifty cells in each of 11 rows make 550 rectangles. Cells of one column touch those in the row
  // below, so the bound also shows that rectangles are not joined across rows.
  EXPECT_GE(clips, 550u);
  // This rounds up to full calls: 550 clips give (550 + 255) / 256 = 3. The 256 is the kernel's
  // limit for one DIRTYFB call and has to agree with kMaxDirtyClips.
  EXPECT_EQ(dev_->dirties.size() - dirties, (clips + 255) / 256);
}

TEST_F(Drm, DriverWithoutDirtyFbIsAskedOnce) {
  MemoryDrmDevice dev = NewMemoryDrmDevice(200, 120);
  // ENOSYS says that the driver has no such call at all. That is no failure: frames are still
  // shown and compared, and the call is not repeated.
  dev.dirtyError = ENOSYS;
  ASSERT_NO_FATAL_FAILURE(Open(dev));
  CharGrid g = NewGrid(15, 4);
  for (int frame = 0; frame < 4; ++frame) {
    g.SetCell(frame, 0, 'W', White, Black, "regular", font::Slant::kUpright);
    ASSERT_NO_FATAL_FAILURE(WriteAndCompare(g));
  }
  // One call over four frames: the first answer is remembered.
  EXPECT_EQ(dev_->dirtyCalls, 1);
  EXPECT_FALSE(display_->UsesDirtyFb());

  dev_->dirtyError = 0;
  MemoryDrmDevice failing = NewMemoryDrmDevice(200, 120);
  // Unlike ENOSYS, EIO is a real failure of a supported call, so it reaches the caller of Write.
  failing.dirtyError = EIO;
  ASSERT_NO_FATAL_FAILURE(Open(failing));
  auto st = display_->Write(g);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(), std::string("DRM device /dev/dri/card0: marking framebuffer "
                                              "dirty: ") +
                                      std::strerror(EIO));
}

// Failures while showing a frame: the frame is not shown, and the next one that is shown
// is exact.
TEST_F(Drm, FailedFramesRecover) {
  ASSERT_NO_FATAL_FAILURE(Open(NewMemoryDrmDevice(200, 120)));
  CharGrid g = NewGrid(15, 4);
  DrawSome(g);
  // The error is set after opening, so it strikes the first frame, the one that sets up the CRTC.
  dev_->setCrtcError = EINVAL;
  auto st = display_->Write(g);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(),
            std::string("DRM device /dev/dri/card0: setting CRTC 30 to mode 200x120@60: ") +
                std::strerror(EINVAL));
  EXPECT_EQ(dev_->Shown(30), nullptr);
  dev_->setCrtcError = 0;
  ASSERT_NO_FATAL_FAILURE(WriteAndCompare(g));
  g.SetCell(1, 1, 'Q', Red, Black, "bold", font::Slant::kUpright);
  ASSERT_NO_FATAL_FAILURE(WriteAndCompare(g));

  // A flip that never completes: an error, and the next frame draws nothing until it has.
  dev_->flipTimesOut = true;
  g.SetCell(2, 2, 'R', Red, Black, "bold", font::Slant::kUpright);
  st = display_->Write(g);
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.error().Message(), HasSubstr("waiting for page flip on CRTC 30: no completion"));
  // Taken after the timed-out frame, so the count includes its flip, which is still pending. The
  // next Write must fail without asking for another one.
  const int flips = dev_->flips;
  g.SetCell(3, 2, 'S', Red, Black, "bold", font::Slant::kUpright);
  ASSERT_FALSE(display_->Write(g).ok());
  EXPECT_EQ(dev_->flips, flips);
  dev_->flipTimesOut = false;
  g.SetCell(4, 2, 'T', Red, Black, "bold", font::Slant::kUpright);
  ASSERT_NO_FATAL_FAILURE(WriteAndCompare(g));
  // Two frames after the timeout use each buffer once, which proves both exact. The comparison
  // covers the whole grid, so the cells R and S from the failed frames have to appear as well.
  g.SetCell(5, 2, 'U', Red, Black, "bold", font::Slant::kUpright);
  ASSERT_NO_FATAL_FAILURE(WriteAndCompare(g));

  // A driver that cannot flip gets its frames by SetCrtc.
  dev_->pageFlipError = EINVAL;
  // With flips refused, each of the three frames below must add one SetCrtc call and still match
  // the reference.
  const std::size_t sets = dev_->crtcSets.size();
  for (int frame = 0; frame < 3; ++frame) {
    g.SetCell(6 + frame, 3, 'V', Green, Black, "bold", font::Slant::kUpright);
    ASSERT_NO_FATAL_FAILURE(WriteAndCompare(g));
  }
  EXPECT_EQ(dev_->crtcSets.size(), sets + 3);
}

TEST_F(Drm, ReleasedScreenIsLeftAloneAndComesBackWhole) {
  ASSERT_NO_FATAL_FAILURE(Open(NewMemoryDrmDevice(200, 120)));
  CharGrid g = NewGrid(15, 4);
  DrawSome(g);
  ASSERT_NO_FATAL_FAILURE(WriteAndCompare(g));
  ASSERT_NO_FATAL_FAILURE(WriteAndCompare(g));
  ASSERT_TRUE(display_->ReleaseScreen().ok());
  EXPECT_FALSE(dev_->master);
  // Another program takes the CRTC meanwhile.
  dev_->crtcs[0].fbId = 0;
  const int flips = dev_->flips;
  const std::size_t sets = dev_->crtcSets.size();
  g.SetCell(0, 3, 'Z', Red, Black, "regular", font::Slant::kUpright);
  // Writing without the screen succeeds and touches nothing on the device: no bytes, no flips, no
  // SetCrtc. The program can go on rendering while another terminal is in front.
  ASSERT_TRUE(display_->Write(g).ok());
  EXPECT_EQ(display_->LastWriteBytes(), 0u);
  EXPECT_EQ(dev_->flips, flips);
  EXPECT_EQ(dev_->crtcSets.size(), sets);

  // Master cannot be had at once: every Write asks again until it can.
  dev_->setMasterError = EBUSY;
  // The refused request is not forgotten. The Write below tries for master itself and passes on
  // the error, and the one after it succeeds without another call to AcquireScreen.
  EXPECT_FALSE(display_->AcquireScreen().ok());
  auto st = display_->Write(g);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().Message(),
            std::string("DRM device /dev/dri/card0: setting DRM master: ") + std::strerror(EBUSY));
  dev_->setMasterError = 0;
  ASSERT_NO_FATAL_FAILURE(WriteAndCompare(g));
  EXPECT_TRUE(dev_->master);
  // Whole into the buffer the CRTC is set up with, into the other, flipped to, and again
  // into the first, which a mode set may have cleared.
  EXPECT_EQ(display_->LastWriteBytes(), 3 * display_->BufferBytes()) << "three whole frames";
  EXPECT_EQ(dev_->crtcSets.size(), sets + 1) << "the CRTC is set up again";
  // One more changed frame checks that ordinary updates work again after the three whole ones.
  g.SetCell(1, 3, 'Y', Red, Black, "regular", font::Slant::kUpright);
  ASSERT_NO_FATAL_FAILURE(WriteAndCompare(g));
}

// Terminal switches from another thread while frames are written: a switch waits for the
// frame being drawn, and once the screen is back the frames are exact again.
TEST_F(Drm, SwitchesWhileFramesAreWritten) {
  ASSERT_NO_FATAL_FAILURE(Open(NewMemoryDrmDevice(200, 120)));
  CharGrid g = NewGrid(15, 4);
  DrawSome(g);
  std::atomic<bool> stop{false};
  // The thread makes 50 rounds, each ending with the screen acquired, and sets stop only after the
  // last one. The frames that follow the join can therefore count on having the screen.
  std::thread switcher([&] {
    for (int i = 0; i < 50; ++i) {
      EXPECT_TRUE(display_->ReleaseScreen().ok());
      std::this_thread::yield();
      EXPECT_TRUE(display_->AcquireScreen().ok());
    }
    stop = true;
  });
  // The second condition guarantees at least five frames even when the switcher finishes before
  // the loop starts.
  for (int frame = 0; !stop || frame < 5; ++frame) {
    g.SetCell(frame % 15, 3, 'a' + frame % 26, White, Black, "regular", font::Slant::kUpright);
    // Only success is checked here. The screen may be released at this moment, in which case the
    // CRTC need not show the new frame.
    ASSERT_TRUE(display_->Write(g).ok());
  }
  // Joining first means that no switch can fall between the last Write and its comparison.
  switcher.join();
  g.SetCell(0, 0, 'Z', Red, Black, "bold", font::Slant::kUpright);
  ASSERT_NO_FATAL_FAILURE(WriteAndCompare(g));
  EXPECT_TRUE(dev_->master);
}

TEST_F(Drm, CloseRestoresTheCrtcAsFound) {
  const drmModeModeInfo mode = NewDrmMode(200, 120, true);
  struct Case {
    const char* what;
    // crtcOn gives the CRTC a mode and the console's framebuffer before opening, write shows one
    // frame, and release hands the screen over before Close.
    bool crtcOn, write, release;
    int restoreError;
    std::size_t sets;  // SetCrtc calls in all
    std::string error;
  };
  // The counts add up from the frame and the restore: a written frame is one SetCrtc, a restore
  // another, hence 2. A release leaves the 1 of the frame, and a failing restore is not recorded,
  // so it stays at 1 as well.
  const Case cases[] = {
      {"the console's picture comes back", true, true, false, 0, 2, ""},
      {"a CRTC that was off is turned off again", false, true, false, 0, 2, ""},
      {"nothing shown, nothing to restore", true, false, false, 0, 0, ""},
      {"released to another terminal: its screen is left alone", true, true, true, 0, 1, ""},
      {"a failed restore is reported, the device closed anyway", true, true, false, EINVAL, 1,
       std::string("DRM device /dev/dri/card0: restoring CRTC 30: ") + std::strerror(EINVAL)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryDrmDevice dev = NewMemoryDrmDevice(200, 120);
    dev.fbs[7] = {.handle = 0};  // the console's framebuffer
    if (c.crtcOn) {
      dev.connectors[0].encoderId = 20;
      dev.encoders[0].crtcId = 30;
      dev.crtcs[0] = {.id = 30, .fbId = 7, .x = 0, .y = 0, .modeValid = true, .mode = mode};
    }
    ASSERT_NO_FATAL_FAILURE(Open(dev));
    CharGrid g = NewGrid(15, 4);
    if (c.write) {
      ASSERT_NO_FATAL_FAILURE(WriteAndCompare(g));
    }
    if (c.release) {
      ASSERT_TRUE(display_->ReleaseScreen().ok());
    }
    // Set only now, so that the error hits the restore in Close and not the frame written before.
    dev_->setCrtcError = c.restoreError;
    auto st = display_->Close();
    EXPECT_EQ(st.ok() ? "" : st.error().Message(), c.error);
    // A second Close returns the first one's result again. The number of SetCrtc calls, checked
    // afterwards, shows that it does not restore twice.
    auto again = display_->Close();
    EXPECT_EQ(again.ok() ? "" : again.error().Message(), c.error);
    EXPECT_EQ(dev_->crtcSets.size(), c.sets);
    if (c.sets == 2) {
      const MemoryDrmDevice::CrtcSet& last = dev_->crtcSets.back();
      // Framebuffer 0 without a mode is how a CRTC is switched off, the state it was found in when
      // crtcOn is false.
      EXPECT_EQ(last.fbId, c.crtcOn ? 7u : 0u);
      EXPECT_EQ(last.withMode, c.crtcOn);
      if (c.crtcOn) {
        // The whole mode has to match, timings and name included, not merely its size.
        EXPECT_EQ(std::memcmp(&last.mode, &mode, sizeof mode), 0);
      }
    }
    ExpectReleased(*dev_);
    EXPECT_EQ(dev_->fbs.size(), 1u) << "only the console's framebuffer is left";
    // Closed: Write only renders.
    EXPECT_TRUE(display_->Write(g).ok());
    EXPECT_EQ(display_->LastWriteBytes(), 0u);
  }
}

// A named device is the only one opened, whichever kind it is, and its failure is returned.
TEST(NewScreenDisplay, OpensExactlyTheNamedDevice) {
  struct Case {
    std::string path;
    std::string device;  // "" for the error
    std::string error;
  };
  const Case cases[] = {
      {"/dev/fb1", "/dev/fb1", ""},
      {"/dev/dri/card1", "/dev/dri/card1", ""},
      {"/dev/fb2", "", "opening framebuffer /dev/fb2: " + std::string(std::strerror(ENOENT))},
      {"/dev/fb3", "",
       "framebuffer /dev/fb3: ioctl FBIOGET_VSCREENINFO: " + std::string(std::strerror(ENOTTY))},
      {"/dev/dri/card2", "", "DRM device /dev/dri/card2: no connected connector"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    MemoryFbDeviceOps fbOps;
    MemoryDrmDeviceOps drmOps;
    // The first device of each kind measures 64x48 and the named ones 32x16, so the reported size
    // also tells which device was opened. The path /dev/fb2 is not registered and gives ENOENT.
    auto fb0 = fbOps.Add("/dev/fb0", NewMemoryFbDevice(64, 48, 32));
    auto fb1 = fbOps.Add("/dev/fb1", NewMemoryFbDevice(32, 16, 16));
    MemoryFbDevice noFb = NewMemoryFbDevice(64, 48, 32);
    // The device opens, but its first query fails with ENOTTY, as on a node that is no
    // framebuffer.
    noFb.varInfoError = ENOTTY;
    fbOps.Add("/dev/fb3", noFb);
    auto card0 = drmOps.Add("/dev/dri/card0", NewMemoryDrmDevice(64, 48));
    drmOps.Add("/dev/dri/card1", NewMemoryDrmDevice(32, 16));
    drmOps.Add("/dev/dri/card2", NewMemoryDrmDevice(32, 16, DrmConnection::kDisconnected));
    testing::internal::CaptureStderr();
    auto d = NewScreenDisplay(c.path, fbOps, drmOps);
    // The captured text is fetched before an ASSERT can leave the test, so the capture never stays
    // on. It must be empty: with a named device, the result is the only report.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    if (c.device.empty()) {
      ASSERT_FALSE(d.ok());
      EXPECT_EQ(d.error().Message(), c.error);
    } else {
      ASSERT_TRUE(d.ok()) << d.error().Message();
      EXPECT_EQ((*d)->Device(), c.device);
      EXPECT_EQ((*d)->PixelSize(), std::make_pair(32, 16));
    }
    // Neither first device may have been opened, not even when the named one fails: there is no
    // falling back to another screen.
    EXPECT_EQ(fb0->opens, 0);
    EXPECT_EQ(card0->opens, 0);
  }
}

// The errno does not decide alone. EACCES and EPERM earn the advice under an "opening" message,
// EACCES under "setting DRM master" does not, and neither does ENXIO on an open.
TEST(DescribeDisplayError, AdviceOnlyWhenTheOpenIsRefused) {
  const std::string advice = "; run as root, or add the user to the video group";
  const std::string open = "opening framebuffer /dev/fb0";
  struct Case {
    base::Error error;
    std::string text;
  };
  const Case cases[] = {
      {base::Error::Wrap(open, base::Error::FromErrno(EACCES)),
       open + ": " + std::strerror(EACCES) + advice},
      {base::Error::Wrap("opening DRM device /dev/dri/card0", base::Error::FromErrno(EPERM)),
       "opening DRM device /dev/dri/card0: " + std::string(std::strerror(EPERM)) + advice},
      {base::Error::Wrap(open, base::Error::FromErrno(ENXIO)), open + ": " + std::strerror(ENXIO)},
      // Master refused to a second program: no group helps.
      {base::Error::Wrap("DRM device /dev/dri/card0",
                         base::Error::Wrap("setting DRM master", base::Error::FromErrno(EACCES))),
       "DRM device /dev/dri/card0: setting DRM master: " + std::string(std::strerror(EACCES))},
      {base::Error("no framebuffer device found"), "no framebuffer device found"},
  };
  for (const Case& c : cases) EXPECT_EQ(DescribeDisplayError(c.error), c.text);
}

// A framebuffer is described by its depth, a DRM device by its connector, since one card can have
// several outputs.
TEST(DescribeDisplay, NamesTheDeviceAndItsMode) {
  MemoryFbDeviceOps fbOps;
  fbOps.Add("/dev/fb1", NewMemoryFbDevice(800, 480, 16));
  auto fb = NewFBDisplay("/dev/fb1", fbOps);
  ASSERT_TRUE(fb.ok()) << fb.error().Message();
  EXPECT_EQ((*fb)->Describe(), "/dev/fb1: 800x480, 16 bits per pixel");
  MemoryDrmDeviceOps drmOps;
  drmOps.Add("/dev/dri/card0", NewMemoryDrmDevice(1920, 1080));
  auto drm = NewDrmDisplay("/dev/dri/card0", drmOps);
  ASSERT_TRUE(drm.ok()) << drm.error().Message();
  EXPECT_EQ((*drm)->Describe(), "/dev/dri/card0, connector Virtual-1: 1920x1080");
}

// The paths need not exist on the machine that runs the test. Where a node exists its device type
// decides, as for /dev/null; otherwise the name does, with or without a directory in front.
TEST(IsDrmCardPath, TheNodeOrElseTheName) {
  EXPECT_TRUE(IsDrmCardPath("/dev/dri/card7"));
  EXPECT_TRUE(IsDrmCardPath("card0"));
  EXPECT_FALSE(IsDrmCardPath("/dev/fb1"));
  EXPECT_FALSE(IsDrmCardPath("/dev/graphics/fb0"));
  EXPECT_FALSE(IsDrmCardPath("/dev/null"));  // a character device, not DRM's
}

}  // namespace
}  // namespace fbdraw

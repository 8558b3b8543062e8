// Several displays on one in-memory DRM card: each connector drawn at its own mode on its
// own CRTC and buffers, page-flip events handed to the CRTC that flipped, one connector's
// checks leaving the others alone, DRM master shared, and the card closed with its last
// display; the card's list of connectors.
#include <drm_fourcc.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fbdraw/bytes_diff.h"
#include "fbdraw/display/drm/drm_card.h"
#include "fbdraw/display/drm/drm_display.h"
#include "fbdraw/display/fb/fb_display.h"
#include "fbdraw/new_grid.h"
#include "support/display/drm_device_memory.h"
#include "support/display/fb_device_memory.h"

namespace fbdraw {
namespace {

// What a framebuffer with the display's geometry holds after a whole frame of the grid.
Bytes WholeFrame(CharGrid& g, DrmDisplay& d) {
  const auto [w, h] = d.PixelSize();
  MemoryFbDeviceOps ops;
  MemoryFbDevice fb =
      NewMemoryFbDevice(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 32);
  fb.fixInfo.line_length = d.Pitch();
  fb.fixInfo.smem_len = d.Pitch() * static_cast<std::uint32_t>(h);
  auto dev = ops.Add("/dev/fb0", fb);
  auto f = NewFBDisplay("/dev/fb0", ops);
  if (!f.ok() || !(*f)->Write(g).ok()) return {};
  return dev->memory;
}

// A card with two connected connectors, Virtual-1 at 400x220 and Virtual-2 at 320x200, each
// with a CRTC of its own.
MemoryDrmDevice TwoHeads() {
  MemoryDrmDevice dev = NewMemoryDrmDevice(400, 220);
  AddMemoryDrmConnector(dev, 320, 200);
  return dev;
}

class DrmCardTest : public testing::Test {
 protected:
  void OpenCard(MemoryDrmDevice dev) {
    dev_ = ops_.Add("/dev/dri/card0", std::move(dev));
    auto card = DrmCard::Open("/dev/dri/card0", ops_);
    ASSERT_TRUE(card.ok()) << card.error().Message();
    card_ = std::move(*card);
  }
  std::unique_ptr<DrmDisplay> Display(const std::string& connector) {
    auto d = NewDrmDisplay(card_, connector);
    EXPECT_TRUE(d.ok()) << d.error().Message();
    if (!d.ok()) return nullptr;
    (*d)->SetExclusive(true);
    return std::move(*d);
  }
  // Writes the grid and checks that the display's CRTC shows what a whole frame draws.
  void WriteAndCompare(DrmDisplay& d, CharGrid& g) {
    auto st = d.Write(g);
    ASSERT_TRUE(st.ok()) << st.error().Message();
    const Bytes* shown = dev_->Shown(d.CrtcId());
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(FirstDifference(*shown, WholeFrame(g, d)), "");
  }

  MemoryDrmDeviceOps ops_;
  std::shared_ptr<MemoryDrmDevice> dev_;
  std::shared_ptr<DrmCard> card_;
};

CharGrid Grid(const char* text) {
  CharGrid g = NewGrid(20, 5);
  g.WriteString(0, 0, text, White, Black, "regular", font::Slant::kUpright);
  g.SetCell(3, 2, U'\u2588', Green, Black, "bold", font::Slant::kUpright);
  return g;
}

TEST_F(DrmCardTest, EachConnectorAtItsModeOnItsOwnCrtcAndBuffers) {
  ASSERT_NO_FATAL_FAILURE(OpenCard(TwoHeads()));
  auto one = Display("");
  auto two = Display("");
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->ConnectorName(), "Virtual-1");
  EXPECT_EQ(two->ConnectorName(), "Virtual-2") << "the first connected one not yet drawn on";
  EXPECT_EQ(one->CrtcId(), 30u);
  EXPECT_EQ(two->CrtcId(), 31u);
  EXPECT_EQ(one->PixelSize(), (std::pair{400, 220}));
  EXPECT_EQ(two->PixelSize(), (std::pair{320, 200}));
  EXPECT_EQ(dev_->opens, 1) << "one descriptor for both";
  EXPECT_EQ(dev_->buffers.size(), 4u);

  CharGrid a = Grid("first head");
  CharGrid b = Grid("second head");
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    a.SetCell(frame, 4, 'a', Red, Black, "regular", font::Slant::kUpright);
    b.SetCell(frame, 4, 'b', Yellow, Black, "regular", font::Slant::kUpright);
    ASSERT_NO_FATAL_FAILURE(WriteAndCompare(*one, a));
    ASSERT_NO_FATAL_FAILURE(WriteAndCompare(*two, b));
  }
  std::set<std::uint32_t> fbs;
  for (const auto& set : dev_->crtcSets) {
    EXPECT_EQ(set.connectors, std::vector<std::uint32_t>{set.crtcId == 30 ? 10u : 11u});
    fbs.insert(set.fbId);
  }
  EXPECT_EQ(fbs.size(), 2u) << "each CRTC set up with a buffer of its own display";

  // Closing one restores its own CRTC only and leaves the card open for the other.
  const std::size_t sets = dev_->crtcSets.size();
  ASSERT_TRUE(one->Close().ok());
  ASSERT_EQ(dev_->crtcSets.size(), sets + 1);
  EXPECT_EQ(dev_->crtcSets.back().crtcId, 30u);
  EXPECT_EQ(dev_->closes, 0);
  EXPECT_TRUE(dev_->master);
  b.SetCell(9, 4, 'c', Yellow, Black, "regular", font::Slant::kUpright);
  ASSERT_NO_FATAL_FAILURE(WriteAndCompare(*two, b));
  // The connector given back can be taken again.
  auto again = Display("");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->ConnectorName(), "Virtual-1");
  ASSERT_TRUE(again->Close().ok());
  ASSERT_TRUE(two->Close().ok());
  card_.reset();
  EXPECT_EQ(dev_->closes, 1) << "closed with the last of them";
  EXPECT_TRUE(dev_->buffers.empty());
  EXPECT_FALSE(dev_->master);
}

// A display that waits for its flip reads the events of the other CRTC too; they are kept
// for the display that flipped, whose next frame does not wait for an event already read.
TEST_F(DrmCardTest, FlipsOfTwoCrtcsReachTheirOwnDisplays) {
  ASSERT_NO_FATAL_FAILURE(OpenCard(TwoHeads()));
  auto one = Display("Virtual-1");
  auto two = Display("Virtual-2");
  ASSERT_TRUE(one && two);
  CharGrid a = Grid("first head");
  CharGrid b = Grid("second head");
  ASSERT_NO_FATAL_FAILURE(WriteAndCompare(*one, a));
  ASSERT_NO_FATAL_FAILURE(WriteAndCompare(*two, b));

  // The first head's flip is late: its frame fails, the flip stays pending.
  dev_->stuckCrtcs = {30};
  a.SetCell(1, 1, 'x', Red, Black, "regular", font::Slant::kUpright);
  EXPECT_FALSE(one->Write(a).ok());
  dev_->stuckCrtcs.clear();
  dev_->eventsPerRead = 1;
  // The second head's wait reads the first head's event before its own.
  b.SetCell(1, 1, 'y', Red, Black, "regular", font::Slant::kUpright);
  const int reads = dev_->flipReads;
  ASSERT_NO_FATAL_FAILURE(WriteAndCompare(*two, b));
  EXPECT_EQ(dev_->flipReads, reads + 2);
  EXPECT_TRUE(dev_->pendingFlips.empty());
  // The first head finds its flip done: its next frame draws and flips without a timeout.
  a.SetCell(2, 1, 'z', Red, Black, "regular", font::Slant::kUpright);
  ASSERT_NO_FATAL_FAILURE(WriteAndCompare(*one, a));
  EXPECT_EQ(dev_->flipReads, reads + 3) << "one read, for the new flip only";
  ASSERT_NO_FATAL_FAILURE(WriteAndCompare(*two, b));
}

// Two displays of one card drawn on two threads, each read of events returning one of them:
// every flip reaches its own display's wait, whichever thread reads it.
TEST_F(DrmCardTest, FlipsFromTwoThreads) {
  ASSERT_NO_FATAL_FAILURE(OpenCard(TwoHeads()));
  dev_->eventsPerRead = 1;
  auto one = Display("Virtual-1");
  auto two = Display("Virtual-2");
  ASSERT_TRUE(one && two);
  CharGrid a = Grid("first head");
  CharGrid b = Grid("second head");
  auto draw = [](DrmDisplay& d, CharGrid& g, char c) {
    for (int frame = 0; frame < 40; ++frame) {
      g.SetCell(frame % 20, 4, c + frame % 20, White, Black, "regular", font::Slant::kUpright);
      auto st = d.Write(g);
      ASSERT_TRUE(st.ok()) << st.error().Message();
    }
  };
  std::thread other([&] { draw(*two, b, 'A'); });
  draw(*one, a, 'a');
  other.join();
  EXPECT_EQ(dev_->flips, 2 * 40);
  EXPECT_TRUE(dev_->pendingFlips.empty());
  ASSERT_NO_FATAL_FAILURE(WriteAndCompare(*one, a));
  ASSERT_NO_FATAL_FAILURE(WriteAndCompare(*two, b));
}

// An unplugged connector changes its own display only; a cheap check probes nothing, a deep
// one only its own connector.
TEST_F(DrmCardTest, UnpluggedConnectorChangesOnlyItsDisplay) {
  ASSERT_NO_FATAL_FAILURE(OpenCard(TwoHeads()));
  auto one = Display("");
  auto two = Display("");
  ASSERT_TRUE(one && two);
  dev_->connectors[1].connection = DrmConnection::kDisconnected;
  dev_->connectors[1].modes.clear();
  dev_->probes.clear();
  dev_->currents.clear();

  const DisplayCheck cheap = two->CheckDevice(CheckDepth::kCheap);
  EXPECT_EQ(cheap.state, DisplayCheck::State::kChanged);
  EXPECT_EQ(cheap.cause, "DRM device /dev/dri/card0: connector Virtual-2 disconnected");
  EXPECT_EQ(one->CheckDevice(CheckDepth::kCheap).state, DisplayCheck::State::kSame);
  EXPECT_TRUE(dev_->probes.empty());
  EXPECT_EQ(dev_->currents, (std::vector<std::uint32_t>{11, 10}));

  EXPECT_EQ(two->CheckDevice(CheckDepth::kProbe).state, DisplayCheck::State::kChanged);
  EXPECT_EQ(dev_->probes, std::vector<std::uint32_t>{11});
  EXPECT_EQ(one->CheckDevice(CheckDepth::kProbe).state, DisplayCheck::State::kSame);
  EXPECT_EQ(dev_->probes, (std::vector<std::uint32_t>{11, 10}));

  CharGrid a = Grid("still here");
  ASSERT_NO_FATAL_FAILURE(WriteAndCompare(*one, a));
  ASSERT_TRUE(two->Close().ok());
  ASSERT_NO_FATAL_FAILURE(WriteAndCompare(*one, a));
}

// A terminal switch releases every display of the card: master is dropped once, when the
// last lets go, and set once, when the first comes back; one released display leaves the
// other drawing.
TEST_F(DrmCardTest, MasterIsDroppedOnceAllAreReleasedAndSetOnceOneReturns) {
  ASSERT_NO_FATAL_FAILURE(OpenCard(TwoHeads()));
  auto one = Display("");
  auto two = Display("");
  ASSERT_TRUE(one && two);
  EXPECT_EQ(dev_->masterSets, 1);
  CharGrid a = Grid("first head");
  CharGrid b = Grid("second head");
  ASSERT_NO_FATAL_FAILURE(WriteAndCompare(*one, a));
  ASSERT_NO_FATAL_FAILURE(WriteAndCompare(*two, b));

  ASSERT_TRUE(one->ReleaseScreen().ok());
  EXPECT_EQ(dev_->masterDrops, 0);
  EXPECT_TRUE(dev_->master);
  b.SetCell(0, 4, 'q', Red, Black, "regular", font::Slant::kUpright);
  ASSERT_NO_FATAL_FAILURE(WriteAndCompare(*two, b));
  ASSERT_TRUE(two->ReleaseScreen().ok());
  ASSERT_TRUE(two->ReleaseScreen().ok()) << "a second release is nothing more";
  EXPECT_EQ(dev_->masterDrops, 1);
  EXPECT_FALSE(dev_->master);

  ASSERT_TRUE(two->AcquireScreen().ok());
  ASSERT_TRUE(one->AcquireScreen().ok());
  EXPECT_EQ(dev_->masterSets, 2);
  EXPECT_EQ(dev_->masterDrops, 1);
  ASSERT_NO_FATAL_FAILURE(WriteAndCompare(*one, a));
  ASSERT_NO_FATAL_FAILURE(WriteAndCompare(*two, b));
}

// A head that opens while the terminal is on another VT (its card's displays released):
// it takes neither master nor a CRTC until the terminal is back, then draws a whole frame.
TEST_F(DrmCardTest, DisplayOpenedWhileReleasedWaitsForTheAcquire) {
  ASSERT_NO_FATAL_FAILURE(OpenCard(TwoHeads()));
  auto one = Display("Virtual-1");
  ASSERT_TRUE(one);
  CharGrid a = Grid("first head");
  ASSERT_NO_FATAL_FAILURE(WriteAndCompare(*one, a));
  ASSERT_TRUE(one->ReleaseScreen().ok());
  ASSERT_EQ(dev_->masterDrops, 1);
  const std::size_t sets = dev_->crtcSets.size();

  auto two = Display("Virtual-2");
  ASSERT_TRUE(two);
  EXPECT_EQ(dev_->masterSets, 1);
  EXPECT_FALSE(dev_->master);
  ASSERT_TRUE(two->ReleaseScreen().ok());
  CharGrid b = Grid("second head");
  ASSERT_TRUE(two->Write(b).ok());
  EXPECT_EQ(dev_->crtcSets.size(), sets) << "nothing shown while away";
  EXPECT_FALSE(dev_->master);

  ASSERT_TRUE(one->AcquireScreen().ok());
  ASSERT_TRUE(two->AcquireScreen().ok());
  EXPECT_EQ(dev_->masterSets, 2);
  ASSERT_NO_FATAL_FAILURE(WriteAndCompare(*two, b));
  ASSERT_NO_FATAL_FAILURE(WriteAndCompare(*one, a));
  ASSERT_TRUE(two->ReleaseScreen().ok());
  ASSERT_TRUE(one->ReleaseScreen().ok());
  EXPECT_EQ(dev_->masterDrops, 2) << "each hold given back";
}

TEST_F(DrmCardTest, NamedConnector) {
  struct Case {
    const char* name;
    std::string connector;  // "" for the error
    std::string error;
    bool noMonitor = false;
  };
  const std::string dev = "DRM device /dev/dri/card0: ";
  const Case cases[] = {
      {"Virtual-2", "Virtual-2", ""},
      {"HDMI-A-9", "",
       dev + "no connector named HDMI-A-9 (it has Virtual-1, Virtual-2, Virtual-3)"},
      {"Virtual-3", "", dev + "connector Virtual-3 disconnected", true},
      {"Virtual-1", "", dev + "connector Virtual-1 is already drawn on"},
  };
  MemoryDrmDevice three = TwoHeads();
  AddMemoryDrmConnector(three, 0, 0, DrmConnection::kDisconnected);
  ASSERT_NO_FATAL_FAILURE(OpenCard(three));
  auto first = Display("Virtual-1");
  ASSERT_TRUE(first);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dev_->probes.clear();
    auto d = NewDrmDisplay(card_, c.name);
    if (c.connector.empty()) {
      ASSERT_FALSE(d.ok());
      EXPECT_EQ(d.error().Message(), c.error);
      EXPECT_EQ(NoConnectedConnector(d.error()), c.noMonitor);
      EXPECT_FALSE(card_->CrtcClaimed(31)) << "nothing taken";
    } else {
      ASSERT_TRUE(d.ok()) << d.error().Message();
      EXPECT_EQ((*d)->ConnectorName(), c.connector);
      EXPECT_EQ((*d)->PixelSize(), (std::pair{320, 200}));
      EXPECT_EQ(dev_->probes, std::vector<std::uint32_t>{11}) << "only the one named is probed";
    }
  }
}

// The CRTC for a connector: the one that drives it now, keeping its mode; else one its
// encoders can drive that no display of the card has, an idle one before one that lights
// another connector.
TEST_F(DrmCardTest, CrtcChoice) {
  struct Case {
    const char* what;
    bool sharedEncoders;  // both encoders can drive both CRTCs
    int lit;              // the connector CRTC 30 shows the console on, -1 for none
    std::uint32_t crtc;
    bool modeKept;
  };
  const Case cases[] = {
      {"its own CRTC", false, -1, 31, false},
      {"the first it can drive, both idle", true, -1, 30, false},
      {"the idle one before one lighting another connector", true, 0, 31, false},
      {"the one that lights it now, in its mode", true, 1, 30, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryDrmDevice dev = TwoHeads();
    if (c.sharedEncoders) {
      for (DrmEncoder& e : dev.encoders) e.possibleCrtcs = 3;
    }
    if (c.lit >= 0) {
      const auto lit = static_cast<std::size_t>(c.lit);
      dev.fbs[7] = {};
      dev.connectors[lit].encoderId = dev.encoders[lit].id;
      dev.encoders[lit].crtcId = 30;
      dev.crtcs[0] = {.id = 30, .fbId = 7, .modeValid = true, .mode = NewDrmMode(256, 160, false)};
    }
    ASSERT_NO_FATAL_FAILURE(OpenCard(dev));
    auto d = Display("Virtual-2");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->CrtcId(), c.crtc);
    EXPECT_EQ(d->ModeKept(), c.modeKept);
    EXPECT_EQ(d->PixelSize(), c.modeKept ? (std::pair{256, 160}) : (std::pair{320, 200}));
    d.reset();
    card_.reset();
  }
}

TEST_F(DrmCardTest, ListsConnectorsProbedOrNot) {
  MemoryDrmDevice dev = TwoHeads();
  AddMemoryDrmConnector(dev, 0, 0, DrmConnection::kDisconnected);
  dev.connectors[1].modes.clear();
  ASSERT_NO_FATAL_FAILURE(OpenCard(dev));
  for (const CheckDepth depth : {CheckDepth::kCheap, CheckDepth::kProbe}) {
    dev_->probes.clear();
    dev_->currents.clear();
    auto list = card_->Connectors(depth);
    ASSERT_TRUE(list.ok()) << list.error().Message();
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].name, "Virtual-1");
    EXPECT_TRUE((*list)[0].Usable());
    EXPECT_EQ((*list)[1].name, "Virtual-2");
    EXPECT_FALSE((*list)[1].Usable()) << "connected without modes";
    EXPECT_EQ((*list)[2].connection, DrmConnection::kDisconnected);
    const std::vector<std::uint32_t> all = {10, 11, 12};
    EXPECT_EQ(depth == CheckDepth::kProbe ? dev_->probes : dev_->currents, all);
    EXPECT_TRUE((depth == CheckDepth::kProbe ? dev_->currents : dev_->probes).empty());
  }
  dev_->connectorError = EIO;
  auto failed = card_->Connectors(CheckDepth::kCheap);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(),
            std::string("DRM device /dev/dri/card0: getting connector 10: ") + std::strerror(EIO));
}

}  // namespace
}  // namespace fbdraw

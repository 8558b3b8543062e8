// The screens' locks on real directories: flock behaves on a temporary directory as on
// sysfs's.
#include "fbdraw/display/screen_lock.h"

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/fixture_tree.h"

namespace fbdraw {
namespace {

// A card directory with two connector directories below it, made by writing a file into each
// connector. The paths are what the claims lock, so a Dirs must outlive the locks taken on it.
struct Dirs {
  testsupport::FixtureTree tree;
  std::string device, connector1, connector2;
  Dirs() {
    tree.Write("gpu/drm/card0/card0-DP-1/status", "connected\n");
    tree.Write("gpu/drm/card0/card0-DP-2/status", "connected\n");
    device = tree.Root() + "/gpu";
    connector1 = device + "/drm/card0/card0-DP-1";
    connector2 = device + "/drm/card0/card0-DP-2";
  }
};

// Connectors of one card can be held side by side, while the framebuffer excludes them all,
// whichever comes first. One process can play both holders because flock locks belong to the open
// file description, so two separate opens of a directory conflict.
TEST(ScreenLock, OneHolderPerScreen) {
  enum class Claim { kFb, kDp1, kDp2 };
  struct Case {
    const char* name;
    Claim first, second;
    bool secondGetsIt;
  };
  const Case cases[] = {
      {"two connectors of one card", Claim::kDp1, Claim::kDp2, true},
      {"one connector twice", Claim::kDp1, Claim::kDp1, false},
      {"the framebuffer while a connector is held", Claim::kDp1, Claim::kFb, false},
      {"a connector while the framebuffer is held", Claim::kFb, Claim::kDp2, false},
      {"the framebuffer twice", Claim::kFb, Claim::kFb, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tree for each case, so no lock carries over from the one before.
    Dirs d;
    auto take = [&d](Claim claim) {
      switch (claim) {
        case Claim::kFb:
          return ScreenLock::Framebuffer(d.device);
        case Claim::kDp1:
          return ScreenLock::Connector(d.device, d.connector1);
        case Claim::kDp2:
          break;
      }
      return ScreenLock::Connector(d.device, d.connector2);
    };
    // Held in an optional so that the lock can be let go in mid-case by reset.
    std::optional<base::Result<ScreenLock>> first(take(c.first));
    ASSERT_TRUE(first->ok()) << first->error().Message();
    auto second = take(c.second);
    EXPECT_EQ(second.ok(), c.secondGetsIt);
    if (!second.ok()) {
      // The system's text in the message below is that of EWOULDBLOCK: a claim on a held screen
      // fails at once and does not wait.
      EXPECT_TRUE(second.error().Is(base::ErrorKind::kHeldByAnother));
      EXPECT_EQ(second.error().Message(),
                "another instance of the program draws on it: Resource temporarily unavailable");
      // Released with its holder: the same claim then succeeds.
      first.reset();
      // The refused result is still alive here, so this also shows that it keeps no lock itself.
      EXPECT_TRUE(take(c.second).ok());
    }
  }
}

// A refused connector leaves its card's shared lock behind for nobody: the framebuffer can
// be had once the other holder goes.
TEST(ScreenLock, ARefusedClaimHoldsNothing) {
  Dirs d;
  std::optional<base::Result<ScreenLock>> dp1(ScreenLock::Connector(d.device, d.connector1));
  ASSERT_TRUE(dp1->ok());
  EXPECT_FALSE(ScreenLock::Connector(d.device, d.connector1).ok());
  dp1.reset();
  // The framebuffer needs the card to itself, so a shared lock left over from the refused claim
  // would make this fail.
  EXPECT_TRUE(ScreenLock::Framebuffer(d.device).ok());
}

TEST(ScreenLock, AMissingDirectoryIsNamed) {
  Dirs d;
  auto lock = ScreenLock::Framebuffer(d.device + "/gone");
  ASSERT_FALSE(lock.ok());
  // A missing directory must not look like a held screen, which is something a caller may wait
  // for.
  EXPECT_FALSE(lock.error().Is(base::ErrorKind::kHeldByAnother));
  EXPECT_EQ(lock.error().Message(),
            "opening " + d.device + "/gone to lock it: No such file or directory");
}

}  // namespace
}  // namespace fbdraw

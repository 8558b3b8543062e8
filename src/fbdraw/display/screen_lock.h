#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"

namespace fbdraw {

// Advisory locks (flock) on a screen's sysfs directories, so that one program draws on a
// physical screen whichever node it opened: a framebuffer (a DRM driver's emulation too)
// holds its parent device exclusively; a DRM connector holds the parent device shared and
// its connector exclusively. So two connectors of one card coexist, while the card's
// framebuffer emulation and any of its connectors, or two claims on one connector, do not.
// The kernel drops the locks with the process. Released on destruction.
class ScreenLock {
 public:
  ScreenLock(const ScreenLock&) = delete;
  ScreenLock& operator=(const ScreenLock&) = delete;
  ScreenLock(ScreenLock&&) = default;
  ScreenLock& operator=(ScreenLock&&) = delete;  // would close held locks without unlocking
  ~ScreenLock();

  // The framebuffer's lock: deviceDir exclusive.
  static base::Result<ScreenLock> Framebuffer(const std::string& deviceDir);
  // A connector's lock: deviceDir shared, then connectorDir exclusive.
  static base::Result<ScreenLock> Connector(const std::string& deviceDir,
                                            const std::string& connectorDir);

 private:
  enum class Mode { kShared, kExclusive };
  ScreenLock() = default;
  // Opens dir (O_RDONLY | O_DIRECTORY) and locks it without waiting. A lock another
  // holds fails with HeldByAnother(); a file system without locks leaves it unlocked.
  base::Status add(const std::string& dir, Mode mode);

  std::vector<base::UniqueFd> dirs_;  // in the order taken
};

}  // namespace fbdraw

#include "fbdraw/display/screen_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>

#include <cerrno>
#include <utility>

#include "fbdraw/display/device_file.h"

namespace fbdraw {

ScreenLock::~ScreenLock() {
  // Unlocked before the close: a child started meanwhile shares the open directory until
  // its exec, which would keep the lock held and make a reopen look taken.
  for (auto it = dirs_.rbegin(); it != dirs_.rend(); ++it) {
    if (*it) (void)::flock(it->Get(), LOCK_UN);
  }
}

base::Result<ScreenLock> ScreenLock::Framebuffer(const std::string& deviceDir) {
  ScreenLock lock;
  if (auto st = lock.add(deviceDir, Mode::kExclusive); !st) return st.error();
  return lock;
}

base::Result<ScreenLock> ScreenLock::Connector(const std::string& deviceDir,
                                               const std::string& connectorDir) {
  ScreenLock lock;
  if (auto st = lock.add(deviceDir, Mode::kShared); !st) return st.error();
  if (auto st = lock.add(connectorDir, Mode::kExclusive); !st) return st.error();
  return lock;
}

base::Status ScreenLock::add(const std::string& dir, Mode mode) {
  base::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    return base::Error::Wrap(fmt::format("opening {} to lock it", dir),
                             base::Error::FromErrno(errno));
  }
  if (::flock(fd.Get(), (mode == Mode::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0 &&
      errno == EWOULDBLOCK) {
    return HeldByAnother();
  }
  dirs_.push_back(std::move(fd));
  return base::Ok();
}

}  // namespace fbdraw

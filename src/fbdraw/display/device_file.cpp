#include "fbdraw/display/device_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

namespace fbdraw {

base::Status StatDevice(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::Error::FromErrno(errno);
  return base::Ok();
}

bool LockedByAnother(const base::Error& error) {
  for (const base::Error* e = &error; e != nullptr; e = e->Cause()) {
    if (e->Context() == kLockedByAnother) return true;
  }
  return false;
}

base::Result<base::UniqueFd> OpenDevice(const std::string& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd) return base::Error::FromErrno(errno);
  // Held as long as the descriptor is open, and dropped by the kernel when the process dies.
  // A file system without locks leaves the device unlocked rather than unusable.
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    return base::Error::Wrap(kLockedByAnother, base::Error::FromErrno(EWOULDBLOCK));
  }
  return fd;
}

base::Status CloseDevice(base::UniqueFd& fd) {
  if (fd) (void)::flock(fd.Get(), LOCK_UN);
  return fd.Close();
}

}  // namespace fbdraw

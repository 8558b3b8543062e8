#include "fbdraw/display/device_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/sysmacros.h>

#include <cerrno>

namespace fbdraw {

namespace {

constexpr std::string_view kPermissionAdvice = "run as root, or add the user to the video group";

// What the node is, for a line that says why it is refused.
std::string DescribeNode(const struct stat& st) {
  const auto number = [&] { return fmt::format("{}:{}", major(st.st_rdev), minor(st.st_rdev)); };
  if (S_ISCHR(st.st_mode)) return "the character device " + number();
  if (S_ISBLK(st.st_mode)) return "the block device " + number();
  if (S_ISREG(st.st_mode)) return "a regular file";
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  return "a file of no known type";
}

}  // namespace

base::Status StatDevice(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::Error::FromErrno(errno);
  return base::Ok();
}

base::Status CheckDisplayNode(const struct stat& st) {
  if (S_ISCHR(st.st_mode) &&
      (major(st.st_rdev) == kFramebufferMajor || major(st.st_rdev) == kDrmMajor)) {
    return base::Ok();
  }
  return base::Error(fmt::format(
      "it is {}, not a framebuffer (major {}) or DRM (major {}) device; name a /dev/fbN or "
      "/dev/dri/cardN device",
      DescribeNode(st), kFramebufferMajor, kDrmMajor));
}

base::Error HeldByAnother() {
  return base::Error::Wrap(base::ErrorKind::kHeldByAnother, kLockedByAnother,
                           base::Error::FromErrno(EWOULDBLOCK));
}

bool LockedByAnother(const base::Error& error) { return error.Is(base::ErrorKind::kHeldByAnother); }

base::Result<base::UniqueFd> OpenDevice(const std::string& path) {
  return OpenDevice(path, CheckDisplayNode);
}

base::Result<base::UniqueFd> OpenDevice(const std::string& path, const NodeCheck& check) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::Error::FromErrno(errno);
  // Opening some nodes acts by itself (a serial line raises its modem lines and may wait for
  // carrier): nothing but a display is opened.
  if (base::Status ok = check(st); !ok) return ok.error();
  base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return base::Error::FromErrno(errno);
  // The node opened, not one put in the path's place since the check.
  if (::fstat(fd.Get(), &st) != 0) return base::Error::FromErrno(errno);
  if (base::Status ok = check(st); !ok) return ok.error();
  const int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return base::Error::Wrap("clearing O_NONBLOCK", base::Error::FromErrno(errno));
  }
  // Held as long as the descriptor is open, and dropped by the kernel when the process dies.
  // A file system without locks leaves the device unlocked rather than unusable.
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    return HeldByAnother();
  }
  return fd;
}

base::Status CloseDevice(base::UniqueFd& fd) {
  if (fd) (void)::flock(fd.Get(), LOCK_UN);
  return fd.Close();
}

std::string DescribeDisplayError(const base::Error& error) {
  std::string text = error.Message();
  // Only the open itself: a DRM device that refuses master to a second program also says
  // EACCES, and no group changes that.
  const bool opening = error.Context().rfind("opening ", 0) == 0;
  if (opening && (error.Errno() == EACCES || error.Errno() == EPERM)) {
    text += fmt::format("; {}", kPermissionAdvice);
  }
  return text;
}

}  // namespace fbdraw

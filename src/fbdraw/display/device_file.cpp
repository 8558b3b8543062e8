#include "fbdraw/display/device_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace fbdraw {

base::Status StatDevice(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::Error::FromErrno(errno);
  return base::Ok();
}

base::Result<base::UniqueFd> OpenDevice(const std::string& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd) return base::Error::FromErrno(errno);
  return fd;
}

}  // namespace fbdraw

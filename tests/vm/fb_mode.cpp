// Sets a framebuffer's mode for the VM tests, as another program would:
// "fb_mode /dev/fb0 800x600x32" (FBIOPUT_VSCREENINFO, no panning room). Prints the mode
// the driver set, "WxHxD".
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  unsigned w = 0, h = 0, d = 0;
  if (argc != 3 || std::sscanf(argv[2], "%ux%ux%u", &w, &h, &d) != 3) {
    std::fprintf(stderr, "usage: fb_mode DEVICE WxHxDEPTH\n");
    return 2;
  }
  const int fd = ::open(argv[1], O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "fb_mode: opening %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  fb_var_screeninfo v{};
  if (::ioctl(fd, FBIOGET_VSCREENINFO, &v) != 0) {
    std::fprintf(stderr, "fb_mode: FBIOGET_VSCREENINFO: %s\n", std::strerror(errno));
    return 1;
  }
  v.xres = v.xres_virtual = w;
  v.yres = v.yres_virtual = h;
  v.xoffset = v.yoffset = 0;
  v.bits_per_pixel = d;
  v.activate = FB_ACTIVATE_NOW;
  if (::ioctl(fd, FBIOPUT_VSCREENINFO, &v) != 0) {
    std::fprintf(stderr, "fb_mode: FBIOPUT_VSCREENINFO %ux%ux%u: %s\n", w, h, d,
                 std::strerror(errno));
    return 1;
  }
  std::printf("%ux%ux%u\n", v.xres, v.yres, v.bits_per_pixel);
  ::close(fd);
  return 0;
}

// Prints the state of one virtual terminal for the VM tests, as
// "ttyN text|graphics auto|process active M": its console mode, who switches it (the
// kernel, or a process that takes the switch signals) and the terminal on the screen.
#include <fcntl.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "/dev/tty1";
  const int fd = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "vt_state: opening %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  long mode = 0;  // the kernel stores an int
  vt_mode switching{};
  vt_stat state{};
  if (::ioctl(fd, KDGETMODE, &mode) != 0 || ::ioctl(fd, VT_GETMODE, &switching) != 0 ||
      ::ioctl(fd, VT_GETSTATE, &state) != 0) {
    std::fprintf(stderr, "vt_state: %s: %s\n", path, std::strerror(errno));
    ::close(fd);
    return 1;
  }
  const char* name = std::strrchr(path, '/');
  std::printf("%s %s %s active %d\n", name ? name + 1 : path,
              static_cast<int>(mode) == KD_TEXT ? "text" : "graphics",
              switching.mode == VT_AUTO ? "auto" : "process", state.v_active);
  ::close(fd);
  return 0;
}

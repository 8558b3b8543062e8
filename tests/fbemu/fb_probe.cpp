// fb_probe: a stand-in for the dashboard programs that exercises a framebuffer device the
// way they do (status query, open, the two screen-information requests, a shared mapping
// of the whole memory) and draws a known test pattern.
//
//   fb_probe                 probe /dev/fb0, /dev/fb1, /dev/graphics/fb0; draw the pattern
//                            once a second until SIGINT or SIGTERM; exit 0. Without a
//                            device: a log line and exit 1.
//   fb_probe --once          draw once and exit
//   fb_probe --raw FORMAT    check that the device reports FORMAT (rgb565, rgb555, rgb24,
//                            bgr24, xrgb32, xbgr32) and store the pattern's bytes in that
//                            layout instead of packing them through the reported fields
//   fb_probe --panned        draw at the panning offsets instead of at byte 0
//   fb_probe --report PATH   print what each step on PATH yields, one "step: result" line each
//   fb_probe --threads N     N threads open, map, draw, unmap and close concurrently
//   fb_probe --preload       print LD_PRELOAD ("unset" without one) before and after
//                            opening /dev/fb0, one line each
//   fb_probe --console       make the console requests on /dev/tty0, one "step: result"
//                            line each, then switch it to graphics mode and wait for a
//                            signal
#include <fcntl.h>
#include <linux/fb.h>
#include <linux/kd.h>
#include <linux/tiocl.h>
#include <linux/vt.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fbemu/pattern.h"

namespace {

void Log(const char* text) {
  std::time_t now = std::time(nullptr);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", std::localtime(&now));
  std::fprintf(stderr, "%s %s\n", stamp, text);
}

// An open and mapped device; released on destruction.
class Framebuffer {
 public:
  bool Open(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) return false;
    fd_ = open(path, O_RDWR | O_CLOEXEC);
    if (fd_ < 0) return false;
    if (ioctl(fd_, FBIOGET_VSCREENINFO, &var_) != 0 ||
        ioctl(fd_, FBIOGET_FSCREENINFO, &fix_) != 0) {
      return false;
    }
    void* m = mmap(nullptr, fix_.smem_len, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (m == MAP_FAILED) return false;
    memory_ = static_cast<std::uint8_t*>(m);
    return true;
  }
  ~Framebuffer() {
    if (memory_ != nullptr) munmap(memory_, fix_.smem_len);
    if (fd_ >= 0) close(fd_);
  }
  Framebuffer() = default;
  Framebuffer(const Framebuffer&) = delete;
  Framebuffer& operator=(const Framebuffer&) = delete;

  fbprobe::Screen Screen(bool panned) const {
    fbprobe::Screen s;
    s.memory = memory_;
    s.length = fix_.smem_len;
    s.line_length = fix_.line_length;
    s.var = var_;
    if (!panned) s.var.xoffset = s.var.yoffset = 0;
    return s;
  }
  const fb_var_screeninfo& var() const { return var_; }
  const fb_fix_screeninfo& fix() const { return fix_; }

 private:
  int fd_ = -1;
  std::uint8_t* memory_ = nullptr;
  fb_var_screeninfo var_{};
  fb_fix_screeninfo fix_{};
};

void PrintDisplay(const fb_var_screeninfo& v, const fb_fix_screeninfo& f) {
  std::printf(
      "Display: %ux%u pixels, depth %u, line %u, memory %u, red %u/%u, green %u/%u, "
      "blue %u/%u, transp %u/%u\n",
      v.xres, v.yres, v.bits_per_pixel, f.line_length, f.smem_len, v.red.offset, v.red.length,
      v.green.offset, v.green.length, v.blue.offset, v.blue.length, v.transp.offset,
      v.transp.length);
  std::fflush(stdout);
}

std::string Result(int rc) { return rc == 0 ? "ok" : std::strerror(errno); }

std::string StatText(const struct stat& st) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %u:%u mode %o", S_ISCHR(st.st_mode) ? "chr" : "other",
                major(st.st_rdev), minor(st.st_rdev), st.st_mode & 07777);
  return buf;
}

// One line per step, so that a test can see exactly where a device differs from a kernel's.
int Report(const char* path) {
  struct stat st;
  std::printf("stat: %s\n", stat(path, &st) == 0 ? StatText(st).c_str() : std::strerror(errno));
  std::printf("access: %s\n", Result(access(path, R_OK | W_OK)).c_str());
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    std::printf("open: %s\n", std::strerror(errno));
    return 0;
  }
  std::printf("open: ok cloexec %d\n", (fcntl(fd, F_GETFD) & FD_CLOEXEC) ? 1 : 0);
  int inherited = open(path, O_RDONLY);
  std::printf("open-inherited: cloexec %d\n", (fcntl(inherited, F_GETFD) & FD_CLOEXEC) ? 1 : 0);
  std::printf("fstat: %s\n", fstat(fd, &st) == 0 ? StatText(st).c_str() : std::strerror(errno));
  struct statx stx;
  if (statx(AT_FDCWD, path, 0, STATX_BASIC_STATS, &stx) == 0) {
    std::printf("statx: %s %u:%u\n", S_ISCHR(stx.stx_mode) ? "chr" : "other", stx.stx_rdev_major,
                stx.stx_rdev_minor);
  } else {
    std::printf("statx: %s\n", std::strerror(errno));
  }
  fb_var_screeninfo var{};
  fb_fix_screeninfo fix{};
  int rc = ioctl(fd, FBIOGET_VSCREENINFO, &var);
  std::printf("vscreeninfo: %s\n", Result(rc).c_str());
  if (rc == 0) {
    std::printf("mode: %ux%u virtual %ux%u offset %u,%u depth %u\n", var.xres, var.yres,
                var.xres_virtual, var.yres_virtual, var.xoffset, var.yoffset, var.bits_per_pixel);
  }
  rc = ioctl(fd, FBIOGET_FSCREENINFO, &fix);
  std::printf("fscreeninfo: %s\n", Result(rc).c_str());
  if (rc == 0) {
    std::printf("fix: id %.16s memory %u line %u visual %u\n", fix.id, fix.smem_len,
                fix.line_length, fix.visual);
  }
  std::printf("ioctl-other: %s\n", Result(ioctl(fd, TCGETS, &var)).c_str());
  void* m = mmap(nullptr, fix.smem_len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  std::printf("mmap: %s\n", m == MAP_FAILED ? std::strerror(errno) : "ok");
  if (m != MAP_FAILED) munmap(m, fix.smem_len);
  long page = sysconf(_SC_PAGESIZE);
  std::size_t beyond = (fix.smem_len + page - 1) / page * page + page;
  m = mmap(nullptr, beyond, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  std::printf("mmap-beyond: %s\n", m == MAP_FAILED ? std::strerror(errno) : "ok");
  if (m != MAP_FAILED) munmap(m, beyond);
  m = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_SHARED, inherited, 0);
  std::printf("mmap-readonly: %s\n", m == MAP_FAILED ? std::strerror(errno) : "ok");
  if (m != MAP_FAILED) munmap(m, page);
  fb_var_screeninfo pan = var;
  pan.yoffset = var.yres_virtual - var.yres;
  std::printf("pan-last: %s\n", Result(ioctl(fd, FBIOPAN_DISPLAY, &pan)).c_str());
  pan.yoffset += 1;
  std::printf("pan-beyond: %s\n", Result(ioctl(fd, FBIOPAN_DISPLAY, &pan)).c_str());
  close(inherited);
  std::printf("close: %s\n", Result(close(fd)).c_str());
  std::printf("ioctl-closed: %s\n", Result(ioctl(fd, FBIOGET_VSCREENINFO, &var)).c_str());
  return 0;
}

int Threads(int n) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(n));
  for (int t = 0; t < n; ++t) {
    threads.emplace_back([&failures, t] {
      for (int i = 0; i < 50; ++i) {
        Framebuffer fb;
        if (!fb.Open("/dev/fb0")) {
          ++failures;
          continue;
        }
        fbprobe::Screen s = fb.Screen(false);
        fbprobe::PutPixel(s, static_cast<std::uint32_t>(t), 0, fbprobe::kWhite);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::printf("threads: %d failures\n", failures.load());
  return failures.load() == 0 ? 0 : 1;
}

int Console() {
  struct stat st;
  if (stat("/dev/tty0", &st) != 0) {
    std::printf("stat: %s\n", std::strerror(errno));
    return 1;
  }
  std::printf("stat: %s %u:%u\n", S_ISCHR(st.st_mode) ? "chr" : "other", major(st.st_rdev),
              minor(st.st_rdev));
  int fd = open("/dev/tty0", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    std::printf("open: %s\n", std::strerror(errno));
    return 1;
  }
  if (fstat(fd, &st) == 0) std::printf("fstat: %u:%u\n", major(st.st_rdev), minor(st.st_rdev));
  auto mode = [fd] {
    int m = -1;
    return ioctl(fd, KDGETMODE, &m) == 0 ? std::to_string(m) : std::string(std::strerror(errno));
  };
  std::printf("kdgetmode: %s\n", mode().c_str());
  std::printf("kdsetmode-bad: %s\n", Result(ioctl(fd, KDSETMODE, 7)).c_str());
  char unblank = TIOCL_UNBLANKSCREEN;
  std::printf("unblank: %s\n", Result(ioctl(fd, TIOCLINUX, &unblank)).c_str());
  vt_stat state{};
  const std::string got_state = Result(ioctl(fd, VT_GETSTATE, &state));
  std::printf("getstate: %s active %d\n", got_state.c_str(), state.v_active);
  std::printf("reldisp-auto: %s\n", Result(ioctl(fd, VT_RELDISP, 1)).c_str());
  vt_mode vm{};
  vm.mode = VT_PROCESS;
  vm.relsig = SIGUSR2;
  vm.acqsig = SIGRTMIN;
  std::printf("setmode-process: %s\n", Result(ioctl(fd, VT_SETMODE, &vm)).c_str());
  vt_mode got{};
  ioctl(fd, VT_GETMODE, &got);
  std::printf("getmode: %d %d %d\n", got.mode, got.relsig, got.acqsig);
  std::printf("reldisp: %s\n", Result(ioctl(fd, VT_RELDISP, VT_ACKACQ)).c_str());
  std::printf("activate: %s\n", Result(ioctl(fd, VT_ACTIVATE, 2)).c_str());
  std::printf("waitactive: %s\n", Result(ioctl(fd, VT_WAITACTIVE, 1)).c_str());
  vm.mode = VT_AUTO;
  std::printf("setmode-auto: %s\n", Result(ioctl(fd, VT_SETMODE, &vm)).c_str());
  std::printf("ioctl-other: %s\n", Result(ioctl(fd, FBIOGET_VSCREENINFO, nullptr)).c_str());
  std::printf("kdsetmode: %s\n", Result(ioctl(fd, KDSETMODE, KD_GRAPHICS)).c_str());
  std::printf("kdgetmode-after: %s\n", mode().c_str());
  std::fflush(stdout);
  pause();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool once = false, panned = false;
  const char* raw = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--once") {
      once = true;
    } else if (a == "--panned") {
      panned = true;
    } else if (a == "--raw" && i + 1 < argc) {
      raw = argv[++i];
    } else if (a == "--report" && i + 1 < argc) {
      return Report(argv[++i]);
    } else if (a == "--threads" && i + 1 < argc) {
      return Threads(std::atoi(argv[++i]));
    } else if (a == "--preload") {
      const char* before = getenv("LD_PRELOAD");
      std::printf("%s\n", before != nullptr ? before : "unset");
      Framebuffer fb;
      if (!fb.Open("/dev/fb0")) return 1;
      const char* after = getenv("LD_PRELOAD");
      std::printf("%s\n", after != nullptr ? after : "unset");
      return 0;
    } else if (a == "--console") {
      return Console();
    } else {
      std::fprintf(stderr, "fb_probe: unknown argument %s\n", argv[i]);
      return 2;
    }
  }

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::unique_ptr<Framebuffer> fb;
  for (const char* path : {"/dev/fb0", "/dev/fb1", "/dev/graphics/fb0"}) {
    fb = std::make_unique<Framebuffer>();
    if (fb->Open(path)) break;
    fb.reset();
  }
  if (fb == nullptr) {
    Log("Failed to open framebuffer: no framebuffer device found");
    return 1;
  }
  PrintDisplay(fb->var(), fb->fix());
  fbprobe::Screen screen = fb->Screen(panned);
  if (raw != nullptr && !fbprobe::MatchesFormat(screen, raw)) {
    Log("Device does not report the requested format");
    return 3;
  }
  Log("Starting fb_probe...");
  fbprobe::DrawPattern(screen, raw);
  std::printf("Pattern drawn\n");
  std::fflush(stdout);
  if (once) return 0;

  // Redrawn every second, like the programs, so that a stray console repaint is undone.
  while (true) {
    timespec wait{1, 0};
    if (sigtimedwait(&stop, nullptr, &wait) > 0) break;
    fbprobe::DrawPattern(screen, raw);
  }
  Log("Received shutdown signal");
  Log("fb_probe exited cleanly");
  return 0;
}

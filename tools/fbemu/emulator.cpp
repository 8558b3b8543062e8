#include "emulator.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace fbemu {
namespace {

void WriteStderr(const std::string& text) {
  std::string line = "fbemu: " + text + "\n";
  ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

bool IsStandardPath(const char* path) {
  for (const char* p : kStandardPaths) {
    if (std::strcmp(p, path) == 0) return true;
  }
  return false;
}

void OnDumpSignal(int) {
  int saved = errno;
  Emulator::Get().RequestDump();
  errno = saved;
}

}  // namespace

std::string WithoutLibrary(const std::string& preload, const std::string& library) {
  auto base_name = [](const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
  };
  const std::string own = base_name(library);
  std::string kept;
  std::size_t at = 0;
  while (at < preload.size()) {
    std::size_t end = preload.find_first_of(" :", at);
    if (end == std::string::npos) end = preload.size();
    std::string entry = preload.substr(at, end - at);
    if (!entry.empty() && entry != library && base_name(entry) != own) {
      if (!kept.empty()) kept += ':';
      kept += entry;
    }
    at = end + 1;
  }
  return kept;
}

void DropFromPreload() {
  const char* preload = getenv("LD_PRELOAD");
  Dl_info info{};
  if (preload == nullptr || dladdr(reinterpret_cast<void*>(&DropFromPreload), &info) == 0 ||
      info.dli_fname == nullptr) {
    return;
  }
  // The variable keeps its place, with the rest of the list or empty: removing it would
  // move the entries after it while another thread of the program may be starting a
  // command (a dashboard runs lsb_release while it opens its display), and the kernel reads
  // the list of an execve twice, once to count it, so a list one entry shorter in between
  // fails the start with EFAULT. Replacing the value changes one pointer, and both strings
  // stay valid.
  const std::string kept = WithoutLibrary(preload, info.dli_fname);
  setenv("LD_PRELOAD", kept.c_str(), 1);
}

Emulator& Emulator::Get() {
  static Emulator* instance = new Emulator();
  return *instance;
}

Emulator::Emulator() {
  config_ok_ = ParseConfig([](const char* name) { return getenv(name); }, &config_, &config_error_);
  if (config_ok_ && config_.dump_signal != 0) {
    // Installed at load so that the signal never kills a program that has not opened the
    // device yet; a signal the program ignores stays ignored.
    struct sigaction old {};
    if (sigaction(config_.dump_signal, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
      struct sigaction sa {};
      sa.sa_handler = OnDumpSignal;
      sa.sa_flags = SA_RESTART;
      sigemptyset(&sa.sa_mask);
      sigaction(config_.dump_signal, &sa, nullptr);
    }
  }
}

Emulator::Kind Emulator::Lookup(const char* path, Device** device) {
  if (path == nullptr || std::strncmp(path, "/dev/", 5) != 0) return Kind::kOther;
  if (!config_ok_) {
    if (IsStandardPath(path) || std::strstr(path, "fb") != nullptr) {
      WriteStderr(config_error_);
      _exit(2);
    }
    return Kind::kOther;
  }
  for (std::size_t i = 0; i < config_.paths.size(); ++i) {
    if (config_.paths[i].path != path) continue;
    std::call_once(devices_once_, [this] { CreateDevices(); });
    *device = devices_[i].get();
    return Kind::kDevice;
  }
  // The DRM card nodes are hidden too: a program that falls back to DRM when it finds no
  // framebuffer must not reach the machine's real display. So is the console when it is
  // not emulated (ConsoleAt answers first when it is): a program run as root must not
  // switch the machine's own console to graphics mode.
  const bool card = std::strncmp(path, "/dev/dri/card", 13) == 0;
  const bool console = std::strcmp(path, kConsolePath) == 0;
  return IsStandardPath(path) || card || console ? Kind::kMissing : Kind::kOther;
}

void Emulator::CreateDevices() {
  for (const PathEntry& entry : config_.paths) {
    std::string error;
    auto device = Device::Create(config_, entry, &error);
    if (device == nullptr) {
      WriteStderr(error);
      _exit(2);
    }
    devices_.push_back(std::move(device));
  }
  devices_ready_.store(true, std::memory_order_release);
}

Device* Emulator::ByFd(int fd) {
  if (fd < 0 || !devices_ready_.load(std::memory_order_acquire)) return nullptr;
  struct stat st {};
  if (RawIdentity(fd, &st) != 0) return nullptr;
  for (const auto& d : devices_) {
    if (d->Owns(st)) return d.get();
  }
  return nullptr;
}

Console* Emulator::ConsoleAt(const char* path) {
  if (path == nullptr || std::strcmp(path, kConsolePath) != 0) return nullptr;
  if (!config_ok_ && getenv("FBEMU_CONSOLE") != nullptr) {
    // A test that asked for the console must not reach the machine's own.
    WriteStderr(config_error_);
    _exit(2);
  }
  if (!config_ok_ || config_.console_log.empty()) return nullptr;
  std::call_once(console_once_, [this] {
    std::string error;
    console_owner_ = Console::Create(config_.console_log, config_.console_mode, &error);
    if (console_owner_ == nullptr) {
      WriteStderr(error);
      _exit(2);
    }
    console_.store(console_owner_.get(), std::memory_order_release);
  });
  return console_.load(std::memory_order_acquire);
}

Console* Emulator::ConsoleByFd(int fd) {
  Console* console = console_.load(std::memory_order_acquire);
  if (fd < 0 || console == nullptr) return nullptr;
  struct stat st {};
  if (RawIdentity(fd, &st) != 0) return nullptr;
  return console->Owns(st) ? console : nullptr;
}

int Emulator::Open(Device* device, int flags) {
  int fd = device->Open(flags);
  if (fd >= 0) {
    current_.store(device, std::memory_order_release);
    std::call_once(preload_once_, DropFromPreload);
    std::call_once(helper_once_, [this] { StartHelper(); });
  }
  return fd;
}

void Emulator::Mapped(void* address, std::size_t length, Device* device) {
  std::lock_guard lock(maps_mu_);
  maps_.push_back({reinterpret_cast<std::uintptr_t>(address), length, device});
}

void Emulator::Unmapped(void* address, std::size_t length) {
  std::uintptr_t start = reinterpret_cast<std::uintptr_t>(address);
  bool last = false;
  {
    std::lock_guard lock(maps_mu_);
    for (std::size_t i = 0; i < maps_.size();) {
      const MapRecord& m = maps_[i];
      if (m.start >= start && m.start + m.length <= start + length) {
        Device* device = m.device;
        maps_.erase(maps_.begin() + static_cast<std::ptrdiff_t>(i));
        last = true;
        for (const MapRecord& other : maps_) {
          if (other.device == device) last = false;
        }
      } else {
        ++i;
      }
    }
  }
  if (last) Dump();
}

void Emulator::Dump() {
  Device* device = current_.load(std::memory_order_acquire);
  if (device == nullptr || (config_.png_path.empty() && config_.raw_path.empty())) return;
  std::lock_guard lock(dump_mu_);
  std::string error;
  if (!config_.png_path.empty() && !WritePng(config_.png_path, device->Snapshot(), &error)) {
    WriteStderr(error);
  }
  if (!config_.raw_path.empty() && !device->WriteRaw(config_.raw_path, &error)) {
    WriteStderr(error);
  }
}

void Emulator::RequestDump() {
  int fd = request_fd_.load(std::memory_order_relaxed);
  if (fd >= 0) {
    ssize_t ignored = write(fd, "d", 1);
    (void)ignored;
  }
}

void Emulator::StartHelper() {
  // Set first: without a helper the screen is still written at exit.
  helper_pid_ = getpid();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  // The helper must not take the signal itself: the handler then runs on a thread of the
  // program, after the pixels it has drawn.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  try {
    helper_ = std::thread([this, fd = fds[0]] { HelperLoop(fd); });
  } catch (const std::system_error&) {
    // A program that cannot start threads still has its screen written at exit.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    close(fds[0]);
    close(fds[1]);
    return;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  request_fd_.store(fds[1], std::memory_order_release);
}

void Emulator::HelperLoop(int read_fd) {
  char c = 0;
  while (true) {
    ssize_t n = read(read_fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == 'q') break;
    Dump();
  }
  close(read_fd);
}

void Emulator::Finish() {
  // Nothing was opened, or this is a forked child, which has no helper thread and does not
  // own the screen.
  if (helper_pid_ == 0 || helper_pid_ != getpid()) return;
  int fd = request_fd_.load();
  if (fd >= 0 && helper_.joinable()) {
    fcntl(fd, F_SETFL, 0);
    ssize_t ignored = write(fd, "q", 1);
    (void)ignored;
    helper_.join();
    // The write end stays open: a late signal handler may still write to it.
  }
  Dump();
}

}  // namespace fbemu

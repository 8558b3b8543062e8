#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "console.h"
#include "device.h"

namespace fbemu {

// Removes this library from LD_PRELOAD, keeping every other entry (a sanitizer runtime,
// another tool), so that the processes the program starts run without the emulator: they
// never touch the devices, and loading it costs each of them a few milliseconds. Done when
// the process first opens a device, not at load, so that a wrapper that starts the program
// (env, setsid, unshare, sh -c) still passes the emulator on.
void DropFromPreload();

// LD_PRELOAD's value without the entries naming `library` (the same path, or the same
// file name); entries are separated by spaces or colons.
std::string WithoutLibrary(const std::string& preload, const std::string& library);

// The process-wide state behind the interposed calls: the configuration, the devices, the
// mappings of them that the program holds, and the writing of the screen's PNG.
class Emulator {
 public:
  // The one instance. It is never destroyed: the program's exit handlers and threads that
  // outlive main may still call into it.
  static Emulator& Get();

  // How a path relates to the emulation.
  enum class Kind {
    kOther,    // not an emulated path: the call passes through
    kMissing,  // a standard framebuffer path that is not configured, or a DRM card node: it
               // does not exist
    kDevice,   // an emulated device (*device is set)
  };
  // A path given to stat, open or access. An invalid configuration is reported here,
  // on the first framebuffer path the program touches, and ends the process.
  Kind Lookup(const char* path, Device** device);
  // The device that a descriptor refers to, or nullptr.
  Device* ByFd(int fd);
  // The emulated console when `path` is its path and it is configured, otherwise nullptr.
  Console* ConsoleAt(const char* path);
  // The emulated console when a descriptor refers to it, otherwise nullptr.
  // Async-signal-safe.
  Console* ConsoleByFd(int fd);

  // open(2) of a device; the device becomes the one whose screen is written. The first
  // one drops the emulator from LD_PRELOAD.
  int Open(Device* device, int flags);
  // Records a mapping of a device made by the program.
  void Mapped(void* address, std::size_t length, Device* device);
  // The program unmapped [address, address + length): the screen is written when this
  // ends the last mapping of a device.
  void Unmapped(void* address, std::size_t length);

  // Writes the screen of the current device to the configured outputs, if any.
  void Dump();
  // At process exit: stops the helper thread and writes the final screen.
  void Finish();
  // The signal handler's side of a dump request; async-signal-safe.
  void RequestDump();

 private:
  Emulator();
  void CreateDevices();
  void StartHelper();
  void HelperLoop(int read_fd);

  Config config_;
  std::string config_error_;
  bool config_ok_ = false;

  std::once_flag devices_once_;
  std::atomic<bool> devices_ready_{false};
  std::vector<std::unique_ptr<Device>> devices_;  // fixed once devices_ready_ is set

  // Made at the first touch of its path, not at load: a program that starts with its
  // standard descriptors closed must find them still free.
  std::once_flag console_once_;
  std::atomic<Console*> console_{nullptr};
  std::unique_ptr<Console> console_owner_;

  std::atomic<Device*> current_{nullptr};  // the device most recently opened

  std::mutex maps_mu_;  // guards maps_
  struct MapRecord {
    std::uintptr_t start;
    std::size_t length;
    Device* device;
  };
  std::vector<MapRecord> maps_;

  std::mutex dump_mu_;  // serialises writing the output files

  std::once_flag preload_once_;
  std::once_flag helper_once_;
  std::atomic<int> request_fd_{-1};  // write end of the helper's pipe
  pid_t helper_pid_ = 0;             // the process that started the helper
  std::thread helper_;
};

}  // namespace fbemu

#pragma once

#include <linux/fb.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "config.h"
#include "decode.h"
#include "image.h"
#include "node.h"

namespace fbemu {

// One emulated framebuffer device: its screen information and its memory, a memfd that
// every descriptor of the device refers to, so that all of them and all their mappings
// share the same pixels.
class Device {
 public:
  // Nullptr with a message when the memory cannot be made.
  static std::unique_ptr<Device> Create(const Config& config, const PathEntry& entry,
                                        std::string* error);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const std::string& path() const { return path_; }
  Fault fault() const { return fault_; }

  // A new descriptor, as open(2) of a character device returns it: the access mode,
  // O_CLOEXEC and O_NONBLOCK of `flags` apply. -1 with errno set on failure.
  int Open(int flags);
  // True when `st` (from the kernel's fstat) describes a descriptor of this device.
  bool Owns(const struct stat& st) const { return st.st_dev == mem_dev_ && st.st_ino == mem_ino_; }

  // The status of the device node: a character device, major 29.
  void FillStat(struct stat* st) const;
  void FillStatx(struct statx* stx) const;

  // The device's answer to an ioctl request: 0 or an errno value.
  int Ioctl(unsigned long request, void* arg);
  // Whether the kernel would map `length` bytes at `offset`: 0 or an errno value.
  int CheckMap(std::size_t length, off_t offset) const;

  // The visible screen as a monitor shows it, taken while the program may be drawing.
  Image Snapshot() const;
  // Writes the whole memory (smem_len bytes) to `path`.
  bool WriteRaw(const std::string& path, std::string* error) const;

 private:
  Node node() const;
  Device(const Config& config, const PathEntry& entry);

  const std::string path_;
  const Fault fault_;
  const fb_fix_screeninfo fix_;
  const unsigned minor_;
  struct timespec created_ {};

  int memfd_ = -1;
  std::uint8_t* memory_ = nullptr;  // the whole memory, mapped for snapshots
  std::size_t mapped_ = 0;          // smem_len rounded up to whole pages
  dev_t mem_dev_ = 0;
  ino_t mem_ino_ = 0;

  // Appends one line for a colour map put to cmap_log_; under mu_.
  void logColourMap(std::uint32_t start, std::uint32_t len) const;

  const std::string cmap_log_;

  mutable std::mutex mu_;  // guards var_ (panning moves the offsets) and cmap_
  fb_var_screeninfo var_;
  ColourMap cmap_;
};

}  // namespace fbemu

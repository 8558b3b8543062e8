#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fbdraw/display/fb/fb_device.h"
#include "support/display/memory_device_table.h"

namespace fbdraw {

// One in-memory framebuffer device: the screen information it reports, its memory, the
// error number each step fails with (0: the step succeeds) and how often each was done.
struct MemoryFbDevice {
  fb_var_screeninfo info{};
  fb_fix_screeninfo fixInfo{};
  // The device memory. Mapping grows it, with zero bytes, to the mapped length.
  std::vector<std::uint8_t> memory;

  int openError = 0;
  bool lockedByAnother = false;  // Open fails as on a device another instance holds
  int varInfoError = 0;
  int putVarInfoError = 0;
  int fixInfoError = 0;
  int mapError = 0;
  int unmapError = 0;
  int closeError = 0;

  int opens = 0;
  int closes = 0;
  int maps = 0;
  int unmaps = 0;
  int puts = 0;                 // FBIOPUT_VSCREENINFO calls; the mode changes only with putSetsMode
  bool putSetsMode = false;     // a put's resolution becomes the mode, as a driver sets it
  fb_var_screeninfo lastPut{};  // what the last one asked for

  // The colour map (entries from 0), what FBIOGETCMAP reads and FBIOPUTCMAP changes, and
  // every map put, in order. A failing get or put changes nothing.
  ColourMap colourMap;
  std::vector<ColourMap> colourMapsPut;
  int getColourMapError = 0;
  int putColourMapError = 0;
};

// A true-colour device of xres x yres pixels at bitsPerPixel (16: red 5 green 6 blue 5;
// 24 and 32: red at bit 16, green at 8, blue at 0), no panning, lines exactly xres pixels
// long and memory for the visible screen only.
MemoryFbDevice NewMemoryFbDevice(std::uint32_t xres, std::uint32_t yres,
                                 std::uint32_t bitsPerPixel);
// A device of 1, 2, 4 or 8 bits a pixel with the given visual (and var.grayscale), lines of
// lineLength bytes (0: just the pixels, rounded up to a byte), memory for the screen only
// and, at 8 bits and below, a colour map of 2^bits entries of grey levels from black.
MemoryFbDevice NewMemoryValuesFbDevice(std::uint32_t xres, std::uint32_t yres,
                                       std::uint32_t bitsPerPixel, std::uint32_t visual,
                                       bool grayscale = false, std::uint32_t lineLength = 0);

// Device paths backed by MemoryFbDevice records, for tests, benchmarks and previews.
// Mapping a length of 0 fails with EINVAL, as mmap does.
class MemoryFbDeviceOps final : public FbDeviceOps {
 public:
  // Places a device at path. The returned record is shared with everything opened from it,
  // so it can be inspected and changed while the device is in use.
  std::shared_ptr<MemoryFbDevice> Add(const std::string& path, MemoryFbDevice device) {
    return devices_.Add(path, std::move(device));
  }
  // Takes the node away, as when the device is unregistered; what is open of it stays.
  void Remove(const std::string& path) { devices_.Remove(path); }

  base::Status Stat(const std::string& path) override { return devices_.Stat(path); }
  base::Result<std::unique_ptr<FbDevice>> Open(const std::string& path) override;

 private:
  MemoryDeviceTable<MemoryFbDevice> devices_;
};

}  // namespace fbdraw

/*
 * Plays a framebuffer device from a MemoryFbDevice record that the opened devices, their mappings
 * and the test share. Calls copy screen information and colour maps between the caller and the
 * record, count what was done, and fail with the error number set for their step. Map sizes the
 * record's memory and returns a view of it, so pixels outlive both mapping and device. The device
 * and mapping calls take no lock, so users of one record must not run at the same time.
 */
#include "support/display/fb_device_memory.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "fbdraw/display/device_file.h"

namespace fbdraw {
namespace {

base::Status Fails(int errnum) {
  if (errnum != 0) return base::Error::FromErrno(errnum);
  return base::Ok();
}

class MemoryMapping final : public FbMapping {
 public:
  MemoryMapping(std::shared_ptr<MemoryFbDevice> dev, std::size_t length)
      : dev_(std::move(dev)), length_(length) {}
  ~MemoryMapping() override { (void)Unmap(); }

  std::span<std::uint8_t> Bytes() override {
    if (!mapped_) return {};
    // Taken from the vector afresh each time, because a later, longer Map can move its storage; do
    // not keep a span across one. The minimum covers a record whose memory was made shorter than
    // the mapping.
    return std::span(dev_->memory).first(std::min(length_, dev_->memory.size()));
  }
  base::Status Unmap() override {
    if (!std::exchange(mapped_, false)) return base::Ok();
    ++dev_->unmaps;
    // Reported once: the mapping is gone all the same, and a second Unmap returns Ok.
    return Fails(dev_->unmapError);
  }

 private:
  std::shared_ptr<MemoryFbDevice> dev_;
  std::size_t length_;
  bool mapped_ = true;
};

class MemoryDevice final : public FbDevice {
 public:
  explicit MemoryDevice(std::shared_ptr<MemoryFbDevice> dev) : dev_(std::move(dev)) {}
  ~MemoryDevice() override { (void)Close(); }

  base::Status GetVarScreenInfo(fb_var_screeninfo& info) override {
    if (dev_->varInfoError != 0) return Fails(dev_->varInfoError);
    info = dev_->info;
    return base::Ok();
  }
  base::Status PutVarScreenInfo(const fb_var_screeninfo& info) override {
    // Failed puts are counted too, while lastPut keeps the last accepted one.
    ++dev_->puts;
    if (dev_->putVarInfoError != 0) return Fails(dev_->putVarInfoError);
    dev_->lastPut = info;
    // Otherwise the put succeeds and the mode stays, so a caller must read the information back to
    // learn what it got. Depth, virtual size and line length are not taken over in either case.
    if (dev_->putSetsMode) {
      dev_->info.xres = info.xres;
      dev_->info.yres = info.yres;
      dev_->info.xoffset = info.xoffset;
      dev_->info.yoffset = info.yoffset;
    }
    return base::Ok();
  }
  base::Status GetFixScreenInfo(fb_fix_screeninfo& info) override {
    if (dev_->fixInfoError != 0) return Fails(dev_->fixInfoError);
    info = dev_->fixInfo;
    return base::Ok();
  }
  base::Status GetColourMap(ColourMap& map) override {
    if (dev_->getColourMapError != 0) return Fails(dev_->getColourMapError);
    const ColourMap& have = dev_->colourMap;
    // The caller chooses the range through start and the map's size. Of 256 entries, start 16 and
    // size 16 read 16 to 31; start 250 and size 16 would end at 266 and give EINVAL before
    // anything is copied.
    if (map.start + map.Size() > have.Size()) return Fails(EINVAL);
    for (std::size_t i = 0; i < map.Size(); ++i) {
      map.red[i] = have.red[map.start + i];
      map.green[i] = have.green[map.start + i];
      map.blue[i] = have.blue[map.start + i];
    }
    return base::Ok();
  }
  base::Status PutColourMap(const ColourMap& map) override {
    if (dev_->putColourMapError != 0) return Fails(dev_->putColourMapError);
    ColourMap& have = dev_->colourMap;
    if (map.start + map.Size() > have.Size()) return Fails(EINVAL);
    for (std::size_t i = 0; i < map.Size(); ++i) {
      have.red[map.start + i] = map.red[i];
      have.green[map.start + i] = map.green[i];
      have.blue[map.start + i] = map.blue[i];
    }
    dev_->colourMapsPut.push_back(map);
    return base::Ok();
  }
  base::Result<std::unique_ptr<FbMapping>> Map(std::size_t length) override {
    if (length == 0) return base::Error::FromErrno(EINVAL);
    if (dev_->mapError != 0) return base::Error::FromErrno(dev_->mapError);
    // Grows but does not shrink, so mapping again finds the pixels drawn earlier.
    if (dev_->memory.size() < length) dev_->memory.resize(length);
    ++dev_->maps;
    return std::unique_ptr<FbMapping>(std::make_unique<MemoryMapping>(dev_, length));
  }
  base::Status Close() override {
    // Lets the destructor follow an explicit Close without counting it twice.
    if (!std::exchange(open_, false)) return base::Ok();
    ++dev_->closes;
    return Fails(dev_->closeError);
  }

 private:
  std::shared_ptr<MemoryFbDevice> dev_;
  bool open_ = true;
};

}  // namespace

MemoryFbDevice NewMemoryFbDevice(std::uint32_t xres, std::uint32_t yres,
                                 std::uint32_t bitsPerPixel) {
  MemoryFbDevice d;
  d.info.xres = d.info.xres_virtual = xres;
  d.info.yres = d.info.yres_virtual = yres;
  d.info.bits_per_pixel = bitsPerPixel;
  if (bitsPerPixel == 16) {
    // Offset, length and msb_right: red is 5 bits starting at bit 11.
    d.info.red = {11, 5, 0};
    d.info.green = {5, 6, 0};
    d.info.blue = {0, 5, 0};
  } else {
    d.info.red = {16, 8, 0};
    d.info.green = {8, 8, 0};
    d.info.blue = {0, 8, 0};
  }
  d.fixInfo.visual = FB_VISUAL_TRUECOLOR;
  d.fixInfo.type = FB_TYPE_PACKED_PIXELS;
  // Needs a depth of whole bytes, as the division comes first. 800x600 at 32 bits has lines of
  // 3200 bytes and 1920000 bytes in all.
  d.fixInfo.line_length = xres * (bitsPerPixel / 8);
  d.fixInfo.smem_len = d.fixInfo.line_length * yres;
  return d;
}

MemoryFbDevice NewMemoryValuesFbDevice(std::uint32_t xres, std::uint32_t yres,
                                       std::uint32_t bitsPerPixel, std::uint32_t visual,
                                       bool grayscale, std::uint32_t lineLength) {
  MemoryFbDevice d;
  d.info.xres = d.info.xres_virtual = xres;
  d.info.yres = d.info.yres_virtual = yres;
  d.info.bits_per_pixel = bitsPerPixel;
  d.info.grayscale = grayscale ? 1 : 0;
  // The three colours share the whole pixel, which holds one value rather than separate channels.
  d.info.red = d.info.green = d.info.blue = {0, bitsPerPixel, 0};
  d.fixInfo.visual = visual;
  d.fixInfo.type = FB_TYPE_PACKED_PIXELS;
  // 10 pixels at 1 bit take 2 bytes. A given lineLength is used as it is, even if shorter than the
  // pixels need.
  d.fixInfo.line_length = lineLength != 0 ? lineLength : (xres * bitsPerPixel + 7) / 8;
  d.fixInfo.smem_len = d.fixInfo.line_length * yres;
  if (bitsPerPixel <= 8) {
    // 4 bits a pixel give 16 entries, one for each value a pixel can hold.
    d.colourMap = ColourMap::Of(GreyPalette(std::size_t{1} << bitsPerPixel));
  }
  return d;
}

base::Result<std::unique_ptr<FbDevice>> MemoryFbDeviceOps::Open(const std::string& path) {
  auto record = devices_.Open(path);
  if (!record) return record.error();
  return std::unique_ptr<FbDevice>(std::make_unique<MemoryDevice>(*record));
}

}  // namespace fbdraw

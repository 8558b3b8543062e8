/*
 * Converts between image files and the packed RGB rows of Image. ReadImage loads the file and
 * looks at its first two bytes: P6 data is parsed from the loaded bytes, and anything else goes to
 * libpng, which opens the path again itself. Both readers fill a local image and move it to *out
 * at the end, so a failed read leaves the caller's image as it was.
 */
#include "image.h"

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace fbemu {
namespace {

// Releases what libpng attached to the structure, not the structure itself, which lives on the
// stack of ReadPng.
struct ImageFree {
  void operator()(png_image* image) const { png_image_free(image); }
};

bool ReadPng(const std::string& path, Image* out, std::string* error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  std::unique_ptr<png_image, ImageFree> guard(&image);
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    *error = path + ": " + image.message;
    return false;
  }
  // Set after the header is read, because that step stores the file's own format here; libpng then
  // converts to RGB while finishing.
  image.format = PNG_FORMAT_RGB;
  Image result(static_cast<int>(image.width), static_cast<int>(image.height));
  png_color black{0, 0, 0};
  // A row stride of 0 means rows without padding, which is the layout of Image.
  if (!png_image_finish_read(&image, &black, result.rgb.data(), 0, nullptr)) {
    *error = path + ": " + image.message;
    return false;
  }
  *out = std::move(result);
  return true;
}

// Skips whitespace and '#' comments between the fields of a PPM header.
bool NextNumber(const std::string& data, std::size_t* pos, long* value) {
  while (*pos < data.size()) {
    char c = data[*pos];
    if (c == '#') {
      while (*pos < data.size() && data[*pos] != '\n') ++*pos;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++*pos;
    } else {
      break;
    }
  }
  std::size_t start = *pos;
  long v = 0;
  // The limit keeps v from overflowing: the largest result is 999999 * 10 + 9 = 9999999.
  while (*pos < data.size() && data[*pos] >= '0' && data[*pos] <= '9' && v < 1000000) {
    v = v * 10 + (data[*pos] - '0');
    ++*pos;
  }
  *value = v;
  return *pos > start;
}

bool ReadPpm(const std::string& path, const std::string& data, Image* out, std::string* error) {
  // Skips the P6 that ReadImage has already matched.
  std::size_t pos = 2;
  long w = 0, h = 0, maxval = 0;
  if (!NextNumber(data, &pos, &w) || !NextNumber(data, &pos, &h) ||
      !NextNumber(data, &pos, &maxval) || pos >= data.size()) {
    *error = path + ": malformed PPM header";
    return false;
  }
  // Exactly one byte is skipped, since the first pixel bytes may themselves look like whitespace
  // or '#'. The check above ensures that pos is still inside the data.
  ++pos;  // the single whitespace byte before the raster
  if (maxval != 255 || w <= 0 || h <= 0) {
    *error = path + ": only 8-bit PPM images of nonzero size are read";
    return false;
  }
  // The cast comes first so that the product is computed in size_t; a 2 by 2 image needs 12 bytes.
  // The size is compared before the image is allocated, so a header that promises too much costs
  // no memory. Bytes after the raster are ignored.
  std::size_t bytes = static_cast<std::size_t>(w) * h * 3;
  if (data.size() - pos < bytes) {
    *error = path + ": PPM raster is truncated";
    return false;
  }
  Image result(static_cast<int>(w), static_cast<int>(h));
  std::memcpy(result.rgb.data(), data.data() + pos, bytes);
  *out = std::move(result);
  return true;
}

}  // namespace

bool ReadImage(const std::string& path, Image* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.size() >= 2 && data[0] == 'P' && data[1] == '6') return ReadPpm(path, data, out, error);
  return ReadPng(path, out, error);
}

bool WritePng(const std::string& path, const Image& image, std::string* error) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGB;
  // Asks libpng for speed rather than the smallest file.
  png.flags = PNG_IMAGE_FLAG_FAST;
  // The process id keeps two processes with the same target from sharing a temporary file.
  std::string temp = path + ".tmp." + std::to_string(getpid());
  bool ok = png_image_write_to_file(&png, temp.c_str(), 0, image.rgb.data(), 0, nullptr) != 0;
  if (!ok) {
    *error = path + ": " + png.message;
    png_image_free(&png);
    // A failed write may leave a partial temporary file behind; the target is still untouched
    // here.
    std::remove(temp.c_str());
    return false;
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    *error = path + ": " + std::strerror(errno);
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace fbemu

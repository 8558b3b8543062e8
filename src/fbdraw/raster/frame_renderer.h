#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "fbdraw/model/color.h"
#include "fbdraw/model/grid.h"
#include "fbdraw/raster/composite.h"
#include "fbdraw/raster/glyph_cache.h"

namespace fbdraw {

// Image pixels in columns [x0, x1) of rows [y0, y1).
struct PixelRect {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;

  bool Empty() const { return x0 >= x1 || y0 >= y1; }
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// Memory for the pixels of one band (one row of cells): image pixel (x, y) of the band
// lies at rows + (y - top) * stride + 4 * x, four bytes red, green, blue, alpha. The
// stride is a multiple of 4.
struct BandPixels {
  std::uint8_t* rows = nullptr;
  std::size_t stride = 0;
};

// Part of a band's new pixels: either painted into the band's memory, or all of one
// colour (a background that no glyph reaches), which the target fills in itself, so that
// such pixels need not pass through the band's memory.
struct BandSpan {
  PixelRect rect;
  bool painted = false;
  RGBA colour;  // when not painted, in the frame's pixel order
};

// Where a frame goes. The renderer calls Begin once, then for each band that has pixels to
// paint, top to bottom, Band for its memory and Painted once they are there, then End.
class FrameTarget {
 public:
  virtual ~FrameTarget() = default;
  // The frame's image size (before clipping) and whether every pixel of it is painted.
  virtual void Begin(int imageWidth, int imageHeight, bool whole) = 0;
  // Memory for rows [top, top + rows) of columns [0, width).
  virtual BandPixels Band(int top, int rows, int width) = 0;
  // The band's new pixels, in spans that are disjoint and ordered by x0. Memory outside
  // the painted spans holds nothing of use.
  virtual void Painted(int top, int rows, std::span<const BandSpan> spans) = 0;
  // The frame has no more bands: what the target kept back goes out now.
  virtual void End() {}
};

// The byte order of painted pixels.
enum class PixelOrder {
  kRgba,  // red, green, blue, alpha: the images of GridImageRenderer
  // Blue, green, red, 255: what the common 32-bit framebuffer layout stores, so that rows
  // can be copied to the device as they are. Each component comes out as in kRgba (the
  // compositing works on each on its own); the fourth byte is 255 because backgrounds are
  // painted opaque, and a glyph of any colour keeps an opaque destination opaque.
  kBgrx,
};

struct FrameOptions {
  // Only pixels in [0, clipWidth) x [0, clipHeight) of the image are painted.
  int clipWidth = 0;
  int clipHeight = 0;
  PixelOrder order = PixelOrder::kRgba;
  // Glyphs rendered for a screen of 1 bit a pixel (SizedFont): every pixel of a glyph is
  // fully on or off, so its colour is the cell's foreground or background exactly.
  bool monochrome = false;
};

// Renders the frames of a grid and remembers the last one: its cells, its font settings
// and where each cell's glyph went. A frame then repaints only the pixels that can differ
// from the last frame's: those of every cell that changed and those under the old and
// the new glyph of such a cell. Each of them is made from scratch (its own cell's
// background, then every glyph over it in row-major order), so the painted pixels are
// exactly those of a whole frame. The renderer owns the glyphs it draws with; the parsed
// fonts come from each grid (CharGrid::Font). Owned by one task.
class FrameRenderer {
 public:
  FrameRenderer();
  ~FrameRenderer();
  FrameRenderer(const FrameRenderer&) = delete;
  FrameRenderer& operator=(const FrameRenderer&) = delete;

  // Renders grid into target. Measures the cell size first when it is 0
  // (MeasureCharSize); when that fails, nothing is painted, target is not called and
  // the last frame stays the one remembered. The whole frame is painted after ForgetScreen,
  // on the first frame and when the grid's size, cell size, font family or font size, the
  // clip or the pixel order differ from the last frame's.
  // Pixels of repaint are painted again although their cells did not change (what a target
  // that alternates between buffers lacks of the frame it did not get). changed, when given,
  // receives the pixels that this frame's changes reach (none in a whole frame), without
  // repaint.
  base::Status Render(CharGrid& grid, const FrameOptions& options, FrameTarget& target,
                      std::span<const PixelRect> repaint = {},
                      std::vector<PixelRect>* changed = nullptr);

  // The one way to ask for a whole frame: what the last frame left on the target is no
  // longer there (someone else drew on the screen, or the target is new), so the next
  // frame paints every pixel. What is known of the cells and their glyphs is kept.
  void ForgetScreen() { wholeNext_ = true; }

 private:
  struct PlannedCell;
  struct FontChoice;
  class Planner;

  // Whether the last frame had the grid's size and font settings.
  bool sameSettings(const CharGrid& g) const;
  void keepSettings(const CharGrid& g);
  void addDirty(const PixelRect& r);
  // A glyph colour and a cell's background as painted in the frame's pixel order.
  RGBA inOrder(RGBA c) const {
    if (order_ == PixelOrder::kBgrx) std::swap(c.R, c.B);
    return c;
  }
  RGBA backgroundOf(RGBA c) const {
    RGBA bg = inOrder(c);
    if (order_ == PixelOrder::kBgrx) bg.A = 255;
    return bg;
  }
  // Paints the rects of the band into px and lists them in spans_.
  void paintBand(int band, std::span<const PixelRect> rects, const BandPixels& px);

  GlyphCache glyphs_;

  // The last frame.
  bool valid_ = false;
  bool wholeNext_ = true;
  int width_ = 0, height_ = 0;          // cells
  int charWidth_ = 0, charHeight_ = 0;  // pixels
  std::string family_;
  double fontSize_ = 0;
  // The last frame's cells, against which the next is compared: only changed cells are
  // painted again. A steady 1920 x 1080 dashboard frame takes 0.017 to 0.022 ms and writes
  // 0.23 % of the device, a whole one 0.24 to 0.35 ms (display_bench).
  std::vector<Cell> cells_;
  // Where each cell's glyph goes, one per cell, pointing into glyphs_; planned again only
  // for changed cells. Planning every cell in every frame made a steady 1920 x 1080 frame
  // 0.088 ms instead of 0.019 and RenderInto 0.33 ms instead of 0.22 (display_bench,
  // render_bench).
  std::vector<PlannedCell> plan_;
  // How far any planned glyph reaches beyond its cell's rectangle, in pixels; only grows
  // until the next fresh frame.
  int above_ = 0, below_ = 0, left_ = 0, right_ = 0;

  // Per frame, kept for their memory.
  int clipWidth_ = 0, clipHeight_ = 0;
  PixelOrder order_ = PixelOrder::kRgba;
  bool monochrome_ = false;
  std::vector<std::vector<PixelRect>> dirty_;  // per band
  struct Run {
    int x0, x1;
    RGBA colour;
  };
  std::vector<Run> runs_;
  std::vector<FontChoice> choices_;
  std::vector<BandSpan> spans_;
  std::vector<std::uint8_t> inked_;  // per cell of a band: some glyph reaches into it
};

}  // namespace fbdraw

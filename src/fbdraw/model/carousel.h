#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/result.h"
#include "base/sync.h"
#include "fbdraw/model/font_metrics.h"
#include "fbdraw/model/interfaces.h"

namespace fbdraw {

// The period of a screen's frame ticker: one second divided by the frame rate, truncated
// to whole nanoseconds. A rate that is not greater than 0 (NaN included) counts as 1; a
// rate above 1000 (infinity included) counts as 1000, so the period is never below 1 ms; a
// rate so small that the period would pass a century gets a century.
std::chrono::nanoseconds FramePeriod(double framesPerSecond);

// The largest whole font size from largest down to smallest at which the carousel's cells
// (with that leading) make a grid of at least cols x rows on a display of that many pixels;
// smallest when none does. Depends on nothing but its arguments and the embedded fonts, and
// prints nothing.
double LargestFittingFontSize(int pixelWidth, int pixelHeight, int cols, int rows, Leading leading,
                              int largest = 24, int smallest = 8);

// The smallest font size at which every glyph of the embedded faces keeps its strokes in a
// cell: at 7 pixels and below letters fill in, merge with their neighbours in the 3-pixel
// cells or come out alike ("L" and "l" in FreeType's hinted 1-bit rendering).
inline constexpr int kSmallestLegibleFontSize = 8;

// As LargestFittingFontSize down to kSmallestLegibleFontSize, but passing over sizes whose
// cell is narrower than half the size (9 points in a 4-pixel cell): there each glyph
// overlaps its neighbours so far that digits run together ("58%" reads "82%"), while the
// size below draws them apart.
double LargestLegibleFontSize(int pixelWidth, int pixelHeight, int cols, int rows, Leading leading,
                              int largest = 24);

// The largest font size worth choosing on a display of that many pixels: 24 points times k,
// where k = max(1, floor(min(width / 1280, height / 720))), so that 1920 x 1080 and smaller
// keep 24 points and a larger screen is filled in proportion (48 at 2560 x 1440, 72 at
// 3840 x 2160) rather than left mostly empty.
int LargestFontSizeFor(int pixelWidth, int pixelHeight);

// Runs screens on a display: one screen at a time is active and is driven by a render
// thread of its own at the screen's frame rate; with a positive rotation interval the
// screens take turns. All grids use the family "ibmplexmono".
class Carousel {
 public:
  // A fresh carousel with the font size (24 unless given). Computes the grid size once; if
  // that fails the error is dropped and the size stays 0 x 0 until SetFontSize succeeds.
  // The display is not owned but must outlive the carousel; Stop closes it.
  Carousel(FramebufferDisplay& display, std::chrono::nanoseconds rotationInterval, Leading leading,
           double fontSize = 24);
  // Ends the render thread as Stop does, without closing the display. Run must have
  // returned.
  ~Carousel();
  Carousel(const Carousel&) = delete;
  Carousel& operator=(const Carousel&) = delete;

  // Stores the size and recomputes the grid size, printing the font and display lines.
  // The size stays stored when the computation fails; the grid size then keeps its
  // previous value (a size whose cell comes out 0 or less wide or high fails with "invalid
  // character cell size ..."). Screens added earlier are not initialised again and keep
  // the size their Init was given; only grids of later activations take the new size, and
  // whatever a screen draws beyond a smaller grid is skipped.
  base::Status SetFontSize(double size);
  // SetFontSize with the cell's leading too: the cells of later grids get that leading.
  base::Status SetFontSize(double size, Leading leading);
  // Sets the carousel up for a display that came back, perhaps at another size: ends the
  // active screen's render thread, stores the font size and computes the grid size as
  // SetFontSize does, initialises every screen again with it, and starts the active screen
  // again on a fresh grid, as at an activation. Before Run only the first three happen.
  // Fails, leaving the screen stopped, when the grid size or a screen's Init fails.
  base::Status Reconfigure(double fontSize);
  base::Status Reconfigure(double fontSize, Leading leading);
  // Initialises the screen with the current grid size and appends it; on failure
  // "failed to initialize <name>: <cause>" and nothing is added. Allowed during Run: the
  // screen joins the rotation.
  base::Status AddScreen(std::string name, std::unique_ptr<FrameGenerator> generator);
  // Activates the first screen and blocks until Stop ("context canceled") or a failed
  // activation; rotates through the screens when the interval is positive. Fails at once
  // with "no screens added to carousel" when there are none.
  base::Status Run();
  // Asks the active screen for a frame at once instead of at its next tick (the ticks after
  // it keep their times). From any thread; does nothing when no screen is running.
  void DrawNow();
  // Cancels the run, ends the active screen's render thread, waits for it and closes the
  // display. From any thread, also before Run or repeatedly. Once Stop has begun no
  // activation starts a render thread, so nothing draws on the closed display.
  void Stop();

 private:
  struct Screen {
    std::string Name;
    std::unique_ptr<FrameGenerator> Generator;
    std::shared_ptr<base::Ticker> ticker;  // none until the first activation
    std::shared_ptr<base::StopSignal> stop;
  };
  // What a render thread reads of the carousel, copied under mu_ when it is started.
  struct FrameSettings {
    int gridWidth = 0;
    int gridHeight = 0;
    double fontSize = 0;
    Leading leading = Leading::kNone;
  };

  base::Status calculateGridDimensions();  // under mu_ (or during construction)
  base::Status activateScreen(std::size_t index);
  // Ends the active screen's render thread and waits for it; under mu_.
  void stopRenderLocked();
  // Starts the render thread of screen index; under mu_.
  base::Status startRenderLocked(std::size_t index);
  // stop and ticker are kept alive by the render thread's own copies.
  void runScreen(FrameGenerator& generator, const std::shared_ptr<base::StopSignal>& stop,
                 const std::shared_ptr<base::Ticker>& ticker, FrameSettings settings);
  // Stop without closing the display.
  void endRun();

  FramebufferDisplay& display_;
  const std::chrono::nanoseconds rotationInterval_;
  base::CancellationToken ctx_;  // raised by Stop, watched by Run
  base::WaitGroup wg_;           // render threads started and not yet ended

  std::mutex mu_;  // guards the fields below and every screen's ticker and stop
  std::vector<std::unique_ptr<Screen>> screens_;
  std::size_t currentIndex_ = 0;
  double fontSize_ = 24;
  Leading leading_;
  int gridWidth_ = 0;
  int gridHeight_ = 0;
  // The font size, leading and display size the start-up lines were last printed for.
  std::optional<std::tuple<double, Leading, int, int>> printed_;
  bool activated_ = false;  // Run has activated a screen
  // The render thread of the last activation; joined before the next one starts.
  // Render threads never take mu_, so it may be waited for and joined under mu_.
  std::jthread render_;
};

std::unique_ptr<Carousel> NewCarousel(FramebufferDisplay& display,
                                      std::chrono::nanoseconds rotationInterval, Leading leading,
                                      double fontSize = 24);

}  // namespace fbdraw

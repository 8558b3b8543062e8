/*
 * Drives a display by running one render thread at a time, each filling a character grid and
 * writing it out until told to stop. Grid sizes come first: the display's pixels and the font's
 * cell give columns and rows, which screens receive at Init. Run then activates a screen, which
 * ends the old render thread, starts the new one and, with a positive interval, repeats for the
 * next screen. The mutex serialises activation, resizing and stopping, while a render thread works
 * from copied settings and never takes it. Cancellation is checked under that mutex before a
 * thread starts, which lets Stop close the display after the last frame.
 */
#include "fbdraw/model/carousel.h"

#include <fmt/printf.h>

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "base/log.h"

namespace fbdraw {

namespace {

// Has to match the default FontFamily of CharGrid: runScreen sets a grid's font size and cell but
// not its family, so another name here would measure one font and draw with another.
constexpr const char* kFontFamily = "ibmplexmono";
constexpr double kMaxFramesPerSecond = 1000;

// Shows one frame: nothing when the screen fails it, and a failed write is dropped; the
// next tick tries again either way.
void renderFrame(FrameGenerator& generator, FramebufferDisplay& display, CharGrid& grid) {
  if (generator.GenerateFrame(grid).ok()) (void)display.Write(grid);
}

}  // namespace

std::chrono::nanoseconds FramePeriod(double framesPerSecond) {
  double fps = framesPerSecond;
  // Written as a negation because comparisons with NaN are false, so NaN lands here as well as
  // zero and negative rates.
  if (!(fps > 0)) fps = 1;
  if (fps > kMaxFramesPerSecond) fps = kMaxFramesPerSecond;
  const double period = 1e9 / fps;
  // Compared as a double before the cast, since converting a double beyond the range of int64 is
  // undefined. An ordinary rate passes through: 30 frames per second gives 33333333 ns.
  if (period >= static_cast<double>(base::Ticker::kMaxPeriod.count())) {
    return base::Ticker::kMaxPeriod;
  }
  return std::chrono::nanoseconds(static_cast<std::int64_t>(period));
}

// Tries sizes downwards, so the first fit is the largest. The value smallest is returned without
// being measured, also when largest is not above it, so the result alone does not prove that the
// grid fits.
double LargestFittingFontSize(int pixelWidth, int pixelHeight, int cols, int rows, Leading leading,
                              int largest, int smallest) {
  for (int size = largest; size > smallest; --size) {
    auto cell = MeasureCharDimensions(kFontFamily, size, leading);
    if (!cell.ok() || cell->Width <= 0 || cell->Height <= 0) continue;
    // Integer division counts whole cells only: a 13 x 24 cell on 1920 x 1080 gives 147 columns
    // and 45 rows.
    if (pixelWidth / cell->Width >= cols && pixelHeight / cell->Height >= rows) return size;
  }
  return smallest;
}

double LargestLegibleFontSize(int pixelWidth, int pixelHeight, int cols, int rows, Leading leading,
                              int largest) {
  for (int size = largest; size > kSmallestLegibleFontSize; --size) {
    auto cell = MeasureCharDimensions(kFontFamily, size, leading);
    // Rejecting cells of 0 or less also protects the divisions below. For the width rule, a
    // 10-point size in a 4-pixel cell is passed over (8 < 10), while a 5-pixel cell is kept (10 is
    // not below 10).
    if (!cell.ok() || cell->Width <= 0 || cell->Height <= 0 || 2 * cell->Width < size) continue;
    if (pixelWidth / cell->Width >= cols && pixelHeight / cell->Height >= rows) return size;
  }
  return kSmallestLegibleFontSize;
}

int LargestFontSizeFor(int pixelWidth, int pixelHeight) {
  // The tighter dimension decides: 2560 x 1080 gives min(2, 1) = 1 and so 24 points. On 800 x 600
  // both quotients are 0, and max lifts k to 1.
  const int k = std::max(1, std::min(pixelWidth / 1280, pixelHeight / 720));
  return 24 * k;
}

Carousel::Carousel(FramebufferDisplay& display, std::chrono::nanoseconds rotationInterval,
                   Leading leading, double fontSize)
    : display_(display),
      rotationInterval_(rotationInterval),
      fontSize_(fontSize),
      leading_(leading) {
  (void)calculateGridDimensions();
}

// The render thread uses the generator, the display and the wait group through references, so it
// has to end before the members are destroyed.
Carousel::~Carousel() { endRun(); }

std::unique_ptr<Carousel> NewCarousel(FramebufferDisplay& display,
                                      std::chrono::nanoseconds rotationInterval, Leading leading,
                                      double fontSize) {
  return std::make_unique<Carousel>(display, rotationInterval, leading, fontSize);
}

base::Status Carousel::calculateGridDimensions() {
  const auto [pixelWidth, pixelHeight] = display_.PixelSize();
  // The lines are printed once for each font and display size, however often the same
  // size is set.
  const std::tuple<double, Leading, int, int> printing{fontSize_, leading_, pixelWidth,
                                                       pixelHeight};
  // An empty printed_ compares unequal to a value, so the first call prints.
  const bool print = printed_ != printing;
  auto cell = print ? CalculateCharDimensions(kFontFamily, fontSize_, leading_)
                    : MeasureCharDimensions(kFontFamily, fontSize_, leading_);
  if (!cell.ok()) return base::Error::Wrap("calculating char dimensions", cell.error());
  if (print) {
    base::Print(fmt::sprintf("Font size: %.0f, Char dimensions: %dx%d pixels\n", fontSize_,
                             cell->Width, cell->Height));
  }
  auto grid = CalculateGridSize(pixelWidth, pixelHeight, kFontFamily, fontSize_, leading_);
  if (!grid.ok()) return grid.error();
  if (print) {
    base::Print(fmt::sprintf("Display: %dx%d pixels, Grid: %dx%d chars\n", pixelWidth, pixelHeight,
                             grid->first, grid->second));
    // Recorded only once both lines are out; after a failed grid calculation the next call prints
    // again.
    printed_ = printing;
  }
  // Reached only when cell and grid are both valid, so a failure leaves the previous grid size in
  // place.
  gridWidth_ = grid->first;
  gridHeight_ = grid->second;
  if (auto* receiver = dynamic_cast<CharSizeReceiver*>(&display_)) {
    receiver->SetCharSize(cell->Width, cell->Height);
  }
  return base::Ok();
}

base::Status Carousel::SetFontSize(double size) {
  std::lock_guard lock(mu_);
  // Stored before the calculation because calculateGridDimensions reads the member, not an
  // argument.
  fontSize_ = size;
  return calculateGridDimensions();
}

base::Status Carousel::SetFontSize(double size, Leading leading) {
  std::lock_guard lock(mu_);
  fontSize_ = size;
  leading_ = leading;
  return calculateGridDimensions();
}

base::Status Carousel::AddScreen(std::string name, std::unique_ptr<FrameGenerator> generator) {
  std::lock_guard lock(mu_);
  // Init runs under mu_, so the grid size cannot change between initialising the screen and
  // appending it.
  if (auto s = generator->Init(gridWidth_, gridHeight_); !s.ok()) {
    return base::Error::Wrap(fmt::format("failed to initialize {}", name), s.error());
  }
  auto screen = std::make_unique<Screen>();
  screen->Name = std::move(name);
  screen->Generator = std::move(generator);
  // Created here although no thread runs yet: stopRenderLocked raises this signal without a null
  // check, whereas it does test the ticker.
  screen->stop = std::make_shared<base::StopSignal>();
  screens_.push_back(std::move(screen));
  return base::Ok();
}

base::Status Carousel::Run() {
  {
    std::lock_guard lock(mu_);
    if (screens_.empty()) return base::Error("no screens added to carousel");
  }
  // The lock above is already released, because activateScreen takes mu_ itself and a std::mutex
  // cannot be locked twice by one thread.
  if (auto s = activateScreen(0); !s.ok()) return s;
  if (rotationInterval_ <= std::chrono::nanoseconds::zero()) {
    ctx_.Wait();
    return base::CancellationToken::Err();
  }
  base::Ticker rotation(rotationInterval_);
  for (;;) {
    if (base::WaitSignalOrTick(ctx_.Done(), rotation) == base::Wake::kSignal) {
      return base::CancellationToken::Err();
    }
    std::size_t next;
    {
      std::lock_guard lock(mu_);
      // Wraps round: with three screens index 2 is followed by 0. A lone screen follows itself and
      // restarts on a fresh grid. Screens are only appended, so the index stays valid after the
      // lock is released.
      next = (currentIndex_ + 1) % screens_.size();
    }
    if (auto s = activateScreen(next); !s.ok()) return s;
  }
}

// Holds mu_ across both steps so that no other activation or resize comes between them. If the
// start fails, the previous screen stays stopped.
base::Status Carousel::activateScreen(std::size_t index) {
  std::lock_guard lock(mu_);
  stopRenderLocked();
  return startRenderLocked(index);
}

void Carousel::stopRenderLocked() {
  // False while there are no screens, as when Reconfigure is called before the first AddScreen.
  if (currentIndex_ < screens_.size()) {
    Screen& previous = *screens_[currentIndex_];
    previous.stop->Raise();  // does nothing when already raised
    if (previous.ticker) previous.ticker->Stop();
  }
  // Can last as long as the frame in progress, since the render thread looks at its signal only
  // between frames.
  wg_.Wait();
  if (render_.joinable()) render_.join();
}

base::Status Carousel::startRenderLocked(std::size_t index) {
  // Once cancelled, Stop may already have waited for the render threads and closed the
  // display, so no thread may start. A Stop that cancels after this check still has to
  // take mu_, and then ends the thread started below.
  if (ctx_.IsCancelled()) return base::CancellationToken::Err();
  if (index >= screens_.size()) return base::Error("screen index out of range");

  // Set before the thread is created, so after a failed start Reconfigure still knows which screen
  // to start again.
  currentIndex_ = index;
  activated_ = true;
  Screen& screen = *screens_[index];
  const std::chrono::nanoseconds period = FramePeriod(screen.Generator->FramesPerSecond());
  // The former signal was raised and the former ticker stopped to end the last thread, so each
  // activation gets a new pair.
  screen.stop = std::make_shared<base::StopSignal>();
  screen.ticker = std::make_shared<base::Ticker>(period);
  const FrameSettings settings{gridWidth_, gridHeight_, fontSize_, leading_};
  // Counted before the thread exists; if the thread counted itself, a Wait could see zero and
  // return too early.
  wg_.Add(1);
  try {
    // The generator may be captured by reference because its screen is never removed and the
    // thread is joined before the carousel goes.
    render_ = std::jthread([this, &generator = *screen.Generator, stop = screen.stop,
                            ticker = screen.ticker,
                            settings] { runScreen(generator, stop, ticker, settings); });
  } catch (const std::system_error& e) {
    // Takes back the Add above: runScreen never ran to do it, and later waits would block for
    // ever.
    wg_.Done();
    return base::Error::Wrap("starting render thread", base::Error(e.what()));
  }
  return base::Ok();
}

base::Status Carousel::Reconfigure(double fontSize) {
  Leading leading;
  {
    std::lock_guard lock(mu_);
    leading = leading_;
  }
  return Reconfigure(fontSize, leading);
}

base::Status Carousel::Reconfigure(double fontSize, Leading leading) {
  std::lock_guard lock(mu_);
  // No frame may be drawn while the screens are initialised again.
  stopRenderLocked();
  fontSize_ = fontSize;
  leading_ = leading;
  if (auto st = calculateGridDimensions(); !st) return st;
  for (const auto& screen : screens_) {
    // A failure part-way leaves the earlier screens initialised at the new size and no screen
    // drawing.
    if (auto st = screen->Generator->Init(gridWidth_, gridHeight_); !st) {
      return base::Error::Wrap(fmt::format("failed to initialize {}", screen->Name), st.error());
    }
  }
  if (!activated_) return base::Ok();
  return startRenderLocked(currentIndex_);
}

void Carousel::runScreen(FrameGenerator& generator, const std::shared_ptr<base::StopSignal>& stop,
                         const std::shared_ptr<base::Ticker>& ticker, FrameSettings settings) {
  // Counted down last, after the grid is gone: once the count is zero this thread
  // touches nothing of the carousel's any more.
  struct Done {
    base::WaitGroup& wg;
    ~Done() { wg.Done(); }
  } done{wg_};

  CharGrid grid = NewCharGrid(settings.gridWidth, settings.gridHeight);
  grid.FontSize = settings.fontSize;
  // Without a cell size the rasteriser works it out itself.
  auto cell = MeasureCharDimensions(kFontFamily, settings.fontSize, settings.leading);
  grid.CharWidth = cell.ok() ? cell->Width : 0;
  grid.CharHeight = cell.ok() ? cell->Height : 0;

  // Drawn before the first wait, so a screen at one frame per second appears at once and not a
  // second later. The grid lives for the whole activation, which keeps its loaded fonts from frame
  // to frame.
  renderFrame(generator, display_, grid);
  while (base::WaitSignalOrTick(*stop, *ticker) == base::Wake::kTick) {
    renderFrame(generator, display_, grid);
  }
}

void Carousel::DrawNow() {
  std::lock_guard lock(mu_);
  if (currentIndex_ >= screens_.size()) return;
  Screen& screen = *screens_[currentIndex_];
  if (!screen.ticker) return;
  // Hurry precedes Wake so that a render thread roused from its wait finds the ticker already
  // hurried.
  screen.ticker->Hurry();
  screen.stop->Wake();
}

void Carousel::endRun() {
  // Cancelled before mu_ is taken: an activation either sees this and starts nothing, or has
  // started its thread by the time the lock is ours, and the block below ends it.
  ctx_.Cancel();
  {
    std::lock_guard lock(mu_);
    if (currentIndex_ < screens_.size()) {
      Screen& screen = *screens_[currentIndex_];
      if (screen.ticker) screen.ticker->Stop();
      screen.stop->Raise();  // does nothing when already raised
    }
  }
  // No thread can be added at this point, so the count only falls. The lock is retaken for the
  // join because a concurrent stopRenderLocked may join render_ too.
  wg_.Wait();
  std::lock_guard lock(mu_);
  if (render_.joinable()) render_.join();
}

void Carousel::Stop() {
  endRun();
  (void)display_.Close();
}

}  // namespace fbdraw

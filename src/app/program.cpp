#include "app/program.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/process_state.h"
#include "app/shutdown_signals.h"
#include "app/terminal_switch.h"
#include "base/command.h"
#include "base/console.h"
#include "base/log.h"
#include "base/sync.h"
#include "fbdraw/display/device_file.h"
#include "fbdraw/display/events/device_events.h"
#include "fbdraw/display/linux_screen_source.h"
#include "fbdraw/display/screen_owner.h"
#include "fbdraw/model/carousel.h"
#include "fbdraw/model/header_wrapper.h"

namespace app {
namespace {

constexpr double kFontSize = 24;

// The carousel's one display, standing for the screens the owner shows: every frame goes to
// each of them. It hears of each screen shown (onReturn sets the dashboard up for its size,
// drawNow asks for a whole frame), from the first start-up open on.
class OwnerDisplay final : public fbdraw::ScreenDisplay, public fbdraw::ScreenListener {
 public:
  void SetOwner(fbdraw::ScreenOwner* owner) {
    std::lock_guard lock(mu_);
    owner_ = owner;
  }
  void OnReturn(std::function<void(std::pair<int, int>)> onReturn, std::function<void()> drawNow) {
    std::lock_guard lock(mu_);
    onReturn_ = std::move(onReturn);
    drawNow_ = std::move(drawNow);
  }

  void ScreenShown(const fbdraw::ScreenId& id, std::pair<int, int> pixelSize) override {
    std::function<void(std::pair<int, int>)> onReturn;
    {
      std::lock_guard lock(mu_);
      id_ = id;
      onReturn = onReturn_;
    }
    if (onReturn) onReturn(pixelSize);
  }
  void ScreenGone(const fbdraw::ScreenId& id) override { (void)id; }
  void DrawNow() override {
    std::function<void()> drawNow;
    {
      std::lock_guard lock(mu_);
      drawNow = drawNow_;
    }
    if (drawNow) drawNow();
  }

  base::Status Close() override { return base::Ok(); }
  std::pair<int, int> PixelSize() override {
    auto [owner, id] = current();
    return owner ? owner->PixelSize(id) : std::pair<int, int>{0, 0};
  }
  std::pair<int, int> Size() override {
    auto [owner, id] = current();
    return owner ? owner->Size(id) : std::pair<int, int>{0, 0};
  }
  base::Status Write(fbdraw::CharGrid& grid) override {
    auto [owner, id] = current();
    if (owner) (void)owner->WriteFrame([&grid](const fbdraw::ScreenId&) { return &grid; });
    return base::Ok();
  }
  void SetCharSize(int charWidth, int charHeight) override {
    auto [owner, id] = current();
    if (!owner) return;
    for (const auto& [screen, state] : owner->Screens()) {
      owner->SetCharSize(screen, charWidth, charHeight);
    }
  }
  base::Status CheckPixelFormat() const override { return base::Ok(); }
  void SetExclusive(bool exclusive) override {
    auto [owner, id] = current();
    if (owner) owner->SetExclusive(exclusive);
  }
  base::Status ReleaseScreen() override {
    auto [owner, id] = current();
    return owner ? owner->ReleaseAll() : base::Ok();
  }
  base::Status AcquireScreen() override {
    auto [owner, id] = current();
    return owner ? owner->AcquireAll() : base::Ok();
  }
  const std::string& Device() const override { return device_; }
  void SetRotation(fbdraw::Rotation rotation) override { (void)rotation; }

 private:
  std::pair<fbdraw::ScreenOwner*, fbdraw::ScreenId> current() const {
    std::lock_guard lock(mu_);
    return {owner_, id_};
  }

  mutable std::mutex mu_;  // guards the fields below
  fbdraw::ScreenOwner* owner_ = nullptr;
  fbdraw::ScreenId id_;  // the screen shown last
  std::function<void(std::pair<int, int>)> onReturn_;
  std::function<void()> drawNow_;
  const std::string device_;
};

// The console of this process, and a line saying why when the machine has virtual
// terminals but none can be used: then nothing keeps the console's text off the dashboard.
std::unique_ptr<base::ConsoleOps> OpenConsole() {
  std::string whyNone;
  std::unique_ptr<base::ConsoleOps> ops = base::OpenLinuxConsole(whyNone);
  if (!ops && !whyNone.empty()) {
    base::Log("Console left in text mode: no usable virtual terminal (" + whyNone + ")");
  }
  return ops;
}

}  // namespace

int RunProgram(const ProgramSettings& settings, const ProgramOptions& options) {
  // Before anything opens a descriptor or starts a thread.
  if (auto st = PrepareProcessState(); !st.ok()) {
    base::Fatal("Failed to prepare the process: " + st.error().Message());
  }
  // Raised with the shutdown signal: a command the header is running then is killed at
  // once, also one of the start-up, and none starts after it.
  base::CancellationToken stopping;
  base::StopSignal finished;  // the shutdown signal came or the run ended
  std::atomic<bool> stopRequested{false};
  TerminalSwitch terminal;
  // Before any other thread exists: every thread inherits the blocked signals.
  auto signals = ShutdownSignals::Start(
      [&] {
        stopping.Cancel();
        stopRequested.store(true);
        finished.Raise();
      },
      {[&terminal] { terminal.OnRelease(); }, [&terminal] { terminal.OnAcquire(); }});
  if (!signals.ok()) {
    base::Fatal("Failed to set up shutdown signals: " + signals.error().Message());
  }

  // The screens' life (loss, waiting, return at another size) is the owner's; the program
  // only sets the dashboard up again for each screen that comes back.
  // Made before the display is opened: it starts lsb_release, which runs meanwhile. A fatal
  // error ends that run and its thread first (nothing is left running at the exit).
  std::unique_ptr<fbdraw::HeaderWrapper> header = fbdraw::NewHeaderWrapper(
      settings.newScreen(), base::NewSystemCommandRunner(&stopping), nullptr);
  auto endHeader = [&] {
    stopping.Cancel();
    header.reset();
  };
  // The dashboard hears of every screen shown from the first open on.
  OwnerDisplay display;
  auto opened = fbdraw::ScreenOwner::Open(
      std::make_unique<fbdraw::LinuxScreenSource>(
          fbdraw::LinuxScreenSource::Options{options.device, options.connector}),
      fbdraw::NewDeviceEvents(),
      {.timing = {},
       .wait = options.waitForDisplay,
       .rotation = options.rotation,
       .listener = &display,
       .namedDevice = !options.device.empty()});
  if (!opened.ok()) {
    endHeader();
    // The device's source is named: a FRAMEBUFFER left in the environment is easily missed.
    const std::string failure =
        (options.device.empty()
             ? std::string("Failed to open framebuffer: ")
             : "Failed to open the device named by " + options.deviceSource + ": ") +
        fbdraw::DescribeDisplayError(opened.error());
    // No screen at all: what to do instead, for a service started early and for a trial.
    if (options.device.empty() && opened.error().Is(base::ErrorKind::kNoDevice)) {
      base::Log(failure);
      base::Fatal(
          "No screen here yet: --wait waits for a display that comes later (a driver or a "
          "monitor not there at start); scripts/run-glancer.sh in the source tree runs the "
          "program on an emulated framebuffer for a trial");
    }
    base::Fatal(failure);
  }
  std::unique_ptr<fbdraw::ScreenOwner> owner = std::move(*opened);
  display.SetOwner(owner.get());
  // A DRM card whose monitor is off, or no display yet with --wait: nothing is touched
  // until one is there.
  if (!owner->WaitForScreen(stopping)) {
    endHeader();
    base::Log(settings.name + " exited cleanly");
    return 0;
  }
  // Keep the console's text, cursor and blanking off the screen while the dashboard runs,
  // and take part in the user's switches to other virtual terminals.
  std::unique_ptr<base::ConsoleOps> consoleOps = OpenConsole();
  const bool noConsole = consoleOps == nullptr;
  // The display is locked by now, so a terminal in graphics mode was left so by an instance
  // that died: it is given back in text mode.
  auto console = base::ConsoleGuard::Acquire(std::move(consoleOps), ShutdownSignals::Switches(),
                                             base::FoundGraphics::kLeftOver);
  if (!console && !noConsole) {
    base::Log(
        "Console left in text mode: the virtual terminal cannot be switched to graphics mode");
  }
  // A frame may leave the pixels that did not change as they are only while nothing else
  // draws on the framebuffer: the console is in graphics mode, or there is no console to
  // draw at all (an emulated framebuffer, a board without a framebuffer console). A
  // console that exists but stayed in text mode can print over the dashboard at any time,
  // so then every frame is drawn whole and wipes that out within a second.
  owner->SetExclusive(console != nullptr || noConsole);
  if (console && console->TakesSwitches()) terminal.Attach(*console, *owner);

  // Chosen before the screen is added, so that its Init and every frame see one grid.
  // --font-size holds for every display; otherwise the program chooses for each one's size.
  auto fontSizeFor = [&settings, &options](std::pair<int, int> pixels) -> double {
    if (options.fontSize) return *options.fontSize;
    return settings.fontSize ? settings.fontSize(pixels.first, pixels.second) : kFontSize;
  };
  auto leadingFor = [&settings](std::pair<int, int> pixels, double fontSize) {
    return settings.leadingFor ? settings.leadingFor(pixels.first, pixels.second, fontSize)
                               : settings.leading;
  };
  const double fontSize = fontSizeFor(display.PixelSize());
  const fbdraw::Leading leading = leadingFor(display.PixelSize(), fontSize);
  auto carousel = fbdraw::NewCarousel(display, std::chrono::nanoseconds(0), leading, fontSize);
  if (auto st = carousel->SetFontSize(fontSize, leading); !st.ok()) {
    endHeader();
    base::Fatal("Failed to set font size: " + st.error().Message());
  }
  if (auto st = carousel->AddScreen(settings.screenName, std::move(header)); !st.ok()) {
    base::Fatal("Failed to add screen: " + st.error().Message());
  }
  terminal.SetDrawNow([&carousel] { carousel->DrawNow(); });
  // A display that comes back gets a font size and grid for its size, and a whole frame.
  display.OnReturn(
      [&](std::pair<int, int> pixels) {
        const double size = fontSizeFor(pixels);
        if (auto st = carousel->Reconfigure(size, leadingFor(pixels, size)); !st.ok()) {
          base::Log("Failed to set the screen up again: " + st.error().Message());
        }
      },
      [&carousel] { carousel->DrawNow(); });
  if (auto st = owner->Start(); !st.ok()) {
    stopping.Cancel();
    terminal.Detach();  // its draw-now calls the carousel
    carousel.reset();   // and the header with it
    base::Fatal("Failed to watch the display: " + st.error().Message());
  }

  base::Log("Starting " + settings.name + "...");
  base::Log("Press Ctrl+C to exit");

  std::optional<base::Status> result;  // written by the run thread before it raises finished
  std::thread run;
  try {
    run = std::thread([&] {
      result = carousel->Run();
      finished.Raise();
    });
  } catch (const std::system_error& e) {
    stopping.Cancel();
    // Nothing may call the carousel any more: the switch's draw-now, the owner's return.
    terminal.Detach();
    (void)owner->Close();
    carousel.reset();  // and the header with it
    base::Fatal(
        "Failed to start carousel: " +
        base::Error::Wrap("starting the carousel thread", base::Error::FromErrno(e.code().value()))
            .Message());
  }

  finished.Wait();
  if (stopRequested.load()) {
    base::Log("Stopping carousel...");
    carousel->Stop();
    run.join();  // its result, the cancellation, is discarded
  } else {
    run.join();
    if (!result->ok()) base::Log("Carousel error: " + result->error().Message());
    // Not a stop on a signal: the dashboard ended on its own, which is a failure.
    (void)owner->Close();
    terminal.Detach();
    return 1;
  }

  base::Log(settings.name + " exited cleanly");
  (void)owner->Close();
  // The console guard, destroyed next, restores the terminal's modes.
  terminal.Detach();
  return 0;
}

}  // namespace app

#include "app/program.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "app/shutdown_signals.h"
#include "base/console.h"
#include "base/log.h"
#include "fbdraw/carousel.h"
#include "fbdraw/display.h"
#include "fbdraw/header_wrapper.h"
#include "fbdraw/screen_display_auto.h"

namespace app {
namespace {

constexpr double kFontSize = 24;

// What the main thread waits for: the shutdown signal or the end of the run, whichever
// comes first.
class MainWait {
 public:
  void Cancel() {
    std::lock_guard lock(mu_);
    cancelled_ = true;
    cv_.notify_all();
  }
  void SetResult(base::Status result) {
    std::lock_guard lock(mu_);
    result_ = std::move(result);
    cv_.notify_all();
  }
  // True when cancelled first; otherwise the run's result is in result.
  bool WaitCancelledOrResult(std::optional<base::Status>& result) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return cancelled_ || result_.has_value(); });
    if (cancelled_) return true;
    result = result_;
    return false;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool cancelled_ = false;              // guarded by mu_
  std::optional<base::Status> result_;  // guarded by mu_
};

}  // namespace

int RunProgram(const ProgramSettings& settings) {
  MainWait wait;
  // Before any other thread exists: every thread inherits the blocked signals.
  ShutdownSignals signals([&wait] { wait.Cancel(); });

  auto opened = fbdraw::NewScreenDisplayAuto();
  if (!opened.ok()) base::Fatal("Failed to open framebuffer: " + opened.error().Message());
  std::unique_ptr<fbdraw::ScreenDisplay> display = std::move(*opened);
  if (auto format = display->CheckPixelFormat(); !format.ok()) {
    base::Log(format.error().Message());
  }
  // Keep the console's text, cursor and blanking off the screen while the dashboard runs.
  std::unique_ptr<base::ConsoleOps> consoleOps = base::OpenLinuxConsole();
  const bool noConsole = consoleOps == nullptr;
  auto console = base::ConsoleGuard::Acquire(std::move(consoleOps));
  // A frame may leave the pixels that did not change as they are only while nothing else
  // draws on the framebuffer: the console is in graphics mode, or there is no console to
  // draw at all (an emulated framebuffer, a board without a framebuffer console). A
  // console that exists but stayed in text mode can print over the dashboard at any time,
  // so then every frame is drawn whole and wipes that out within a second.
  display->SetExclusive(console != nullptr || noConsole);
  // Back from another virtual terminal, the screen still shows that terminal's text.
  // (A DRM display draws into buffers of its own, which nothing else draws on.)
  auto* fbDisplay = dynamic_cast<fbdraw::FBDisplay*>(display.get());
  if (console && fbDisplay) {
    fbDisplay->SetRepaintCheck([&console] { return console->ReturnedToScreen(); });
  }

  auto carousel = fbdraw::NewCarousel(*display, std::chrono::nanoseconds(0), settings.leading);
  if (auto st = carousel->SetFontSize(kFontSize); !st.ok()) {
    base::Fatal("Failed to set font size: " + st.error().Message());
  }
  if (auto st =
          carousel->AddScreen(settings.screenName, fbdraw::NewHeaderWrapper(settings.newScreen()));
      !st.ok()) {
    base::Fatal("Failed to add screen: " + st.error().Message());
  }

  base::Log("Starting " + settings.name + "...");
  base::Log("Press Ctrl+C to exit");

  std::thread run([&] { wait.SetResult(carousel->Run()); });

  std::optional<base::Status> result;
  if (wait.WaitCancelledOrResult(result)) {
    base::Log("Stopping carousel...");
    carousel->Stop();
    run.join();  // its result, the cancellation, is discarded
  } else {
    run.join();
    if (!result->ok()) base::Log("Carousel error: " + result->error().Message());
  }

  base::Log(settings.name + " exited cleanly");
  (void)display->Close();
  return 0;
}

}  // namespace app

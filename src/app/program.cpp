#include "app/program.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>

#include "app/process_state.h"
#include "app/shutdown_signals.h"
#include "app/terminal_switch.h"
#include "base/command.h"
#include "base/console.h"
#include "base/log.h"
#include "base/sync.h"
#include "fbdraw/display/fb_display.h"
#include "fbdraw/display/screen_display_auto.h"
#include "fbdraw/model/carousel.h"
#include "fbdraw/model/header_wrapper.h"

namespace app {
namespace {

constexpr double kFontSize = 24;

}  // namespace

int RunProgram(const ProgramSettings& settings) {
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

  // Made before the display is opened: it starts lsb_release, which runs meanwhile. A fatal
  // error ends that run and its thread first (nothing is left running at the exit).
  std::unique_ptr<fbdraw::HeaderWrapper> header = fbdraw::NewHeaderWrapper(
      settings.newScreen(), base::NewSystemCommandRunner(&stopping), nullptr);
  auto endHeader = [&] {
    stopping.Cancel();
    header.reset();
  };
  auto opened = fbdraw::NewScreenDisplayAuto();
  if (!opened.ok()) {
    endHeader();
    base::Fatal("Failed to open framebuffer: " + opened.error().Message());
  }
  std::unique_ptr<fbdraw::ScreenDisplay> display = std::move(*opened);
  if (auto format = display->CheckPixelFormat(); !format.ok()) {
    base::Log(format.error().Message());
  }
  // Keep the console's text, cursor and blanking off the screen while the dashboard runs,
  // and take part in the user's switches to other virtual terminals.
  std::unique_ptr<base::ConsoleOps> consoleOps = base::OpenLinuxConsole();
  const bool noConsole = consoleOps == nullptr;
  auto console = base::ConsoleGuard::Acquire(std::move(consoleOps), ShutdownSignals::Switches());
  // A frame may leave the pixels that did not change as they are only while nothing else
  // draws on the framebuffer: the console is in graphics mode, or there is no console to
  // draw at all (an emulated framebuffer, a board without a framebuffer console). A
  // console that exists but stayed in text mode can print over the dashboard at any time,
  // so then every frame is drawn whole and wipes that out within a second.
  display->SetExclusive(console != nullptr || noConsole);
  if (console && console->TakesSwitches()) terminal.Attach(*console, *display);

  // Chosen before the screen is added, so that its Init and every frame see one grid.
  const auto [pixelWidth, pixelHeight] = display->PixelSize();
  const double fontSize =
      settings.fontSize ? settings.fontSize(pixelWidth, pixelHeight) : kFontSize;
  auto carousel =
      fbdraw::NewCarousel(*display, std::chrono::nanoseconds(0), settings.leading, fontSize);
  if (auto st = carousel->SetFontSize(fontSize); !st.ok()) {
    endHeader();
    base::Fatal("Failed to set font size: " + st.error().Message());
  }
  if (auto st = carousel->AddScreen(settings.screenName, std::move(header)); !st.ok()) {
    base::Fatal("Failed to add screen: " + st.error().Message());
  }
  terminal.SetDrawNow([&carousel] { carousel->DrawNow(); });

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
  }

  base::Log(settings.name + " exited cleanly");
  (void)display->Close();
  // The console guard, destroyed next, restores the terminal's modes.
  terminal.Detach();
  return 0;
}

}  // namespace app

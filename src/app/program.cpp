#include "app/program.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "app/process_state.h"
#include "app/shutdown_signals.h"
#include "app/terminal_switch.h"
#include "base/command.h"
#include "base/console.h"
#include "base/log.h"
#include "base/sync.h"
#include "dashboard/dashboard.h"
#include "dashboard/header_wrapper.h"
#include "fbdraw/display/device_file.h"
#include "fbdraw/display/events/device_events.h"
#include "fbdraw/display/linux_screen_source.h"
#include "fbdraw/display/screen_owner.h"

namespace app {
namespace {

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

// Runs what it is given when it goes: the undoing of one step, declared right after what
// that step took.
class Undo {
 public:
  Undo() = default;
  Undo(const Undo&) = delete;
  Undo& operator=(const Undo&) = delete;
  ~Undo() {
    if (undo_) undo_();
  }
  void Set(std::function<void()> undo) { undo_ = std::move(undo); }

 private:
  std::function<void()> undo_;
};

// An exit status to end with at once; none to go on.
using Exit = std::optional<int>;

Exit Failed(const std::string& message) {
  base::Log(message);
  return 1;
}

// One run of a program. What it takes are members declared in the order of taking, so every
// way out gives them back in reverse order.
class Program {
 public:
  Program(const ProgramSettings& settings, const ProgramOptions& options)
      : settings_(settings), options_(options) {}

  int Run() {
    if (Exit e = Open()) return *e;
    if (Exit e = TakeConsole()) return *e;
    return RunUntilStopped();
  }

 private:
  Exit Open();
  Exit TakeConsole();
  int RunUntilStopped();
  Exit OpenFailed(const base::Error& error) const;

  const ProgramSettings& settings_;
  const ProgramOptions& options_;
  // Raised with the shutdown signal: a command the header is running then is killed at
  // once, also one of the start-up, and none starts after it.
  base::CancellationToken stopping_;
  base::StopSignal runEnded_;  // the shutdown signal came
  TerminalSwitch terminal_;
  std::unique_ptr<ShutdownSignals> signals_;
  std::unique_ptr<dashboard::HeaderWrapper> header_;
  Undo endCommands_;  // the header's runs ended before it goes
  std::unique_ptr<fbdraw::ScreenOwner> screens_;
  std::unique_ptr<base::ConsoleGuard> console_;
  Undo detachTerminal_;
  std::optional<dashboard::Dashboard> dashboard_;
  Undo unlinkDrawNow_;  // the terminal's draw-now calls the dashboard
  Undo endWatch_;       // the owner's thread calls the dashboard; its screens are closed
};

Exit Program::Open() {
  // Before any other thread exists: every thread inherits the blocked signals.
  auto signals = ShutdownSignals::Start(
      [this] {
        stopping_.Cancel();
        runEnded_.Raise();
      },
      {[this] { terminal_.OnRelease(); }, [this] { terminal_.OnAcquire(); }});
  if (!signals.ok())
    return Failed("Failed to set up shutdown signals: " + signals.error().Message());
  signals_ = std::move(*signals);
  // Made before the display is opened: it starts lsb_release, which runs meanwhile.
  header_ = dashboard::NewHeaderWrapper(settings_.newScreen(),
                                        base::NewSystemCommandRunner(&stopping_), nullptr);
  endCommands_.Set([this] { stopping_.Cancel(); });
  // Every screen's life (loss, waiting, return at another size, its turn) is the owner's.
  auto opened = fbdraw::ScreenOwner::Open(
      std::make_unique<fbdraw::LinuxScreenSource>(
          fbdraw::LinuxScreenSource::Options{options_.device, options_.connector}),
      fbdraw::NewDeviceEvents(),
      {.timing = {},
       .wait = options_.waitForDisplay,
       .rotation = options_.rotation,
       .listener = nullptr,
       .namedDevice = !options_.device.empty()});
  if (!opened.ok()) return OpenFailed(opened.error());
  screens_ = std::move(*opened);
  // A DRM card whose monitor is off, or no screen yet with --wait: nothing is touched until
  // one is there.
  if (!screens_->WaitForScreen(stopping_)) return 0;
  return std::nullopt;
}

Exit Program::OpenFailed(const base::Error& error) const {
  // The device's source is named: a FRAMEBUFFER left in the environment is easily missed.
  const std::string failure = (options_.device.empty() ? std::string("Failed to open framebuffer: ")
                                                       : "Failed to open the device named by " +
                                                             options_.deviceSource + ": ") +
                              fbdraw::DescribeDisplayError(error);
  if (!options_.device.empty() || !error.Is(base::ErrorKind::kNoDevice)) return Failed(failure);
  // No screen at all: what to do instead, for a service started early and for a trial.
  base::Log(failure);
  return Failed(
      "No screen here yet: --wait waits for a display that comes later (a driver or a "
      "monitor not there at start); scripts/run-glancer.sh in the source tree runs the "
      "program on an emulated framebuffer for a trial");
}

Exit Program::TakeConsole() {
  // Keep the console's text, cursor and blanking off the screen while the dashboard runs,
  // and take part in the user's switches to other virtual terminals.
  std::unique_ptr<base::ConsoleOps> consoleOps = OpenConsole();
  const bool noConsole = consoleOps == nullptr;
  // The display is locked by now, so a terminal in graphics mode was left so by an instance
  // that died: it is given back in text mode.
  console_ = base::ConsoleGuard::Acquire(std::move(consoleOps), ShutdownSignals::Switches(),
                                         base::FoundGraphics::kLeftOver);
  if (!console_ && !noConsole) {
    base::Log(
        "Console left in text mode: the virtual terminal cannot be switched to graphics mode");
  }
  // A frame may leave the pixels that did not change as they are only while nothing else
  // draws on the framebuffer: the console is in graphics mode, or there is no console to
  // draw at all (an emulated framebuffer, a board without a framebuffer console). A
  // console that exists but stayed in text mode can print over the dashboard at any time,
  // so then every frame is drawn whole and wipes that out within a second.
  screens_->SetExclusive(console_ != nullptr || noConsole);
  if (console_ && console_->TakesSwitches()) {
    terminal_.Attach(*console_, *screens_);
    detachTerminal_.Set([this] { terminal_.Detach(); });
  }
  return std::nullopt;
}

int Program::RunUntilStopped() {
  // Each screen's font size (--font-size, else chosen for its size from the screen's needs)
  // and grid are set when it shows, before its first frame: those showing now at once.
  dashboard_.emplace(*header_, *screens_,
                     options_.fontSize ? std::optional<double>(*options_.fontSize) : std::nullopt);
  screens_->SetListener(&*dashboard_);
  terminal_.SetDrawNow([this] { dashboard_->DrawNow(); });
  unlinkDrawNow_.Set([this] { terminal_.SetDrawNow(nullptr); });
  endWatch_.Set([this] { (void)screens_->Close(); });
  if (auto st = screens_->Start(); !st.ok()) {
    return *Failed("Failed to watch the screens: " + st.error().Message());
  }

  base::Log("Starting " + settings_.name + "...");
  base::Log("Press Ctrl+C to exit");
  if (auto st = dashboard_->Start(); !st.ok()) {
    return *Failed("Failed to start the dashboard: " + st.error().Message());
  }
  runEnded_.Wait();
  base::Log("Stopping the dashboard...");
  return 0;
}

}  // namespace

int RunProgram(const ProgramSettings& settings, const ProgramOptions& options) {
  // Before anything opens a descriptor or starts a thread.
  if (auto st = PrepareProcessState(); !st.ok()) {
    base::Fatal("Failed to prepare the process: " + st.error().Message());
  }
  int status = 1;
  {
    Program program(settings, options);
    status = program.Run();
  }
  if (status == 0) base::Log(settings.name + " exited cleanly");
  return status;
}

}  // namespace app

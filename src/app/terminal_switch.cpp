#include "app/terminal_switch.h"

#include <utility>

#include "base/log.h"

namespace app {

void TerminalSwitch::Attach(base::ConsoleGuard& console, fbdraw::ScreenHandover& screens) {
  std::lock_guard lock(mu_);
  console_ = &console;
  screens_ = &screens;
  if (std::exchange(releasePending_, false)) release();
  if (!away_ && !console.OnScreen()) {
    // Switched away before the switches came to this process: nothing may be drawn until
    // the terminal is back.
    if (auto st = screens.ReleaseAll(); !st.ok()) {
      base::Log("Releasing the screen: " + st.error().Message());
    }
    away_ = true;
  }
}

void TerminalSwitch::SetDrawNow(std::function<void()> drawNow) {
  std::lock_guard lock(mu_);
  drawNow_ = std::move(drawNow);
}

void TerminalSwitch::Detach() {
  std::lock_guard lock(mu_);
  console_ = nullptr;
  screens_ = nullptr;
  drawNow_ = nullptr;
}

void TerminalSwitch::OnRelease() {
  std::lock_guard lock(mu_);
  if (console_ == nullptr) {
    releasePending_ = true;
    return;
  }
  release();
}

void TerminalSwitch::release() {
  // The switch goes ahead even if a display cannot let go: the user must never be kept
  // from the other terminal.
  if (auto st = screens_->ReleaseAll(); !st.ok()) {
    base::Log("Releasing the screen: " + st.error().Message());
  }
  if (console_->AllowSwitchAway()) {
    away_ = true;
    return;
  }
  // Nothing was waiting for the answer: the terminal stays, and so does the dashboard.
  if (!away_) (void)screens_->AcquireAll();
}

void TerminalSwitch::OnAcquire() {
  std::lock_guard lock(mu_);
  if (console_ == nullptr || !console_->OnScreen()) return;
  console_->AcknowledgeReturn();
  away_ = false;
  if (auto st = screens_->AcquireAll(); !st.ok()) {
    base::Log("Acquiring the screen: " + st.error().Message());
  }
  if (drawNow_) drawNow_();
}

}  // namespace app

/*
 * Stands in for real screens in tests: the source keeps a table of screens by id, and a display
 * opened from it draws nothing but records each request in the screen's shared FakeScreen. Plug
 * creates that record, List reports the connected ids, and Open hands the same record to a new
 * display, so a test holding it can steer answers and read counters while the display is in use.
 * The table is guarded by the source's mutex and each record by its own. Open takes the second
 * while holding the first, so code holding a record's mutex must not call into the source.
 */
#include "support/display/screen_source_memory.h"

#include <fmt/format.h>

namespace fbdraw {
namespace {

// A display that draws nothing but counts what it is asked, into its FakeScreen.
class FakeDisplay final : public ScreenDisplay {
 public:
  FakeDisplay(std::shared_ptr<FakeScreen> fake, std::string node)
      : fake_(std::move(fake)), node_(std::move(node)) {
    std::lock_guard lock(fake_->mu);
    fake_->open = true;
  }
  ~FakeDisplay() override { (void)Close(); }

  base::Status Close() override {
    std::lock_guard lock(fake_->mu);
    // Only the first close of an open display counts, so an explicit Close followed by the
    // destructor's adds one, not two.
    if (fake_->open) ++fake_->closes;
    fake_->open = false;
    return base::Ok();
  }
  std::pair<int, int> PixelSize() override {
    std::lock_guard lock(fake_->mu);
    auto [w, h] = fake_->pixels;
    // A quarter turn swaps the sides: 640x480 reads as 480x640 at k90 or k270, and stays 640x480
    // at k180.
    if (rotation_ == Rotation::k90 || rotation_ == Rotation::k270) std::swap(w, h);
    return {w, h};
  }
  base::Status Write(CharGrid& grid) override {
    (void)grid;
    std::lock_guard lock(fake_->mu);
    // Tested before writeError, so a write while released succeeds even when a failure is set.
    if (fake_->released) return base::Ok();
    if (fake_->writeError) return *fake_->writeError;
    ++fake_->writes;
    return base::Ok();
  }
  base::Status CheckPixelFormat() const override { return base::Ok(); }
  void SetExclusive(bool exclusive) override {
    std::lock_guard lock(fake_->mu);
    fake_->exclusive = exclusive;
  }
  base::Status ReleaseScreen() override {
    std::lock_guard lock(fake_->mu);
    fake_->released = true;
    ++fake_->releases;
    return base::Ok();
  }
  base::Status AcquireScreen() override {
    std::lock_guard lock(fake_->mu);
    fake_->released = false;
    ++fake_->acquires;
    return base::Ok();
  }
  const std::string& Device() const override { return node_; }
  void SetRotation(Rotation rotation) override { rotation_ = rotation; }
  Rotation PanelRotation() const override {
    std::lock_guard lock(fake_->mu);
    return fake_->panel;
  }
  DisplayCheck CheckDevice(CheckDepth depth) override {
    std::lock_guard lock(fake_->mu);
    ++(depth == CheckDepth::kProbe ? fake_->deepChecks : fake_->cheapChecks);
    return fake_->check;
  }
  base::Status Activate() override {
    std::lock_guard lock(fake_->mu);
    ++fake_->activates;
    return base::Ok();
  }
  void Abandon() override {
    std::lock_guard lock(fake_->mu);
    ++fake_->abandons;
    // Cleared without counting a close, so the destructor's Close adds nothing to closes after an
    // Abandon.
    fake_->open = false;
  }

 private:
  std::shared_ptr<FakeScreen> fake_;
  std::string node_;
  Rotation rotation_ = Rotation::k0;
};

}  // namespace

std::shared_ptr<FakeScreen> MemoryScreenSource::Plug(const ScreenId& id) {
  std::lock_guard lock(mu_);
  Entry& e = screens_[id];
  if (!e.fake) e.fake = std::make_shared<FakeScreen>();
  // Set only here, once the record exists, so a connected entry has a non-null fake for Open to
  // pass on.
  e.connected = true;
  return e.fake;
}

void MemoryScreenSource::Unplug(const ScreenId& id) {
  std::lock_guard lock(mu_);
  // The entry stays, so a later Plug finds the same record and List still sets anyDevice.
  screens_[id].connected = false;
}

void MemoryScreenSource::FailOpen(const ScreenId& id, std::optional<base::Error> error) {
  std::lock_guard lock(mu_);
  // May come before Plug: the entry this creates is unconnected until then.
  screens_[id].openError = std::move(error);
}

void MemoryScreenSource::SetFailures(std::vector<DeviceFailure> failures) {
  std::lock_guard lock(mu_);
  failures_ = std::move(failures);
}

std::vector<std::string> MemoryScreenSource::Probes() const {
  std::lock_guard lock(mu_);
  return probes_;
}

int MemoryScreenSource::CheapLists() const {
  std::lock_guard lock(mu_);
  return cheapLists_;
}

int MemoryScreenSource::Opens() const {
  std::lock_guard lock(mu_);
  return opens_;
}

ScreenList MemoryScreenSource::List(CheckDepth depth, const std::vector<std::string>& cards) {
  std::lock_guard lock(mu_);
  if (depth == CheckDepth::kProbe) {
    for (const std::string& c : cards) probes_.push_back(c);
    if (cards.empty()) probes_.emplace_back();
  } else {
    ++cheapLists_;
  }
  ScreenList list;
  list.anyDevice = !screens_.empty() || !failures_.empty();
  list.failures = failures_;
  for (const auto& [id, e] : screens_) {
    if (e.connected) list.screens.push_back(id);
  }
  return list;
}

base::Result<OpenScreen> MemoryScreenSource::Open(const ScreenId& id) {
  std::lock_guard lock(mu_);
  // Counted before the checks, so failed opens are included.
  ++opens_;
  auto it = screens_.find(id);
  if (it == screens_.end() || !it->second.connected) {
    return base::Error(base::ErrorKind::kNoDevice, fmt::format("{}: no such screen", id.Name()));
  }
  // The error stays set, so later opens fail too until FailOpen clears it.
  if (it->second.openError) return *it->second.openError;
  OpenScreen screen;
  screen.display = std::make_unique<FakeDisplay>(it->second.fake, id.node);
  return screen;
}

bool MemoryScreenSource::Away() const {
  std::lock_guard lock(mu_);
  return away_;
}

void MemoryScreenSource::SetAway(bool away) {
  std::lock_guard lock(mu_);
  away_ = away;
}

}  // namespace fbdraw

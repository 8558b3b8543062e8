#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fbdraw/display/screen_source.h"

namespace fbdraw {

// What a test sees of, and sets for, one fake screen; shared with the display opened on it.
// Every field is guarded by mu.
struct FakeScreen {
  std::mutex mu;
  std::pair<int, int> pixels{640, 480};
  Rotation panel = Rotation::k0;
  DisplayCheck check;                     // what CheckDevice answers
  std::optional<base::Error> writeError;  // what Write fails with, if it does
  bool open = false;
  bool released = false;
  bool exclusive = false;
  int writes = 0;  // frames drawn (a Write while released draws nothing)
  int activates = 0;
  int releases = 0;
  int acquires = 0;
  int abandons = 0;
  int closes = 0;
  int cheapChecks = 0;
  int deepChecks = 0;
};

// A ScreenSource over fake screens that tests plug in and out. Every call may come from
// any thread.
class MemoryScreenSource final : public ScreenSource {
 public:
  // A screen connected now; the same id plugged again keeps its FakeScreen.
  std::shared_ptr<FakeScreen> Plug(const ScreenId& id);
  void Unplug(const ScreenId& id);
  // What Open fails with from now (kHeldByAnother, ...); none: it opens.
  void FailOpen(const ScreenId& id, std::optional<base::Error> error);
  // A device failure every List reports from now (a card without a monitor).
  void SetFailures(std::vector<DeviceFailure> failures);

  // The cards each List(kProbe) was asked for ("" for all), and the cheap lists.
  std::vector<std::string> Probes() const;
  int CheapLists() const;
  int Opens() const;
  // What SetAway was told last.
  bool Away() const;

  ScreenList List(CheckDepth depth, const std::vector<std::string>& cards = {}) override;
  base::Result<OpenScreen> Open(const ScreenId& id) override;
  void SetAway(bool away) override;

 private:
  struct Entry {
    std::shared_ptr<FakeScreen> fake;
    bool connected = false;
    std::optional<base::Error> openError;
  };

  mutable std::mutex mu_;  // guards the fields below
  std::map<ScreenId, Entry> screens_;
  std::vector<DeviceFailure> failures_;
  std::vector<std::string> probes_;
  int cheapLists_ = 0;
  int opens_ = 0;
  bool away_ = false;
};

}  // namespace fbdraw

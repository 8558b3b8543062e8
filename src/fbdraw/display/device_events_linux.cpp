#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "fbdraw/display/device_events.h"

namespace fbdraw {
namespace {

// The kernel's multicast group of the uevent socket (udev's rebroadcast is group 2).
constexpr unsigned kKernelGroup = 1;
// The poll slice where a cancellation has no descriptor to wait on.
constexpr int kSliceMs = 100;

// The display event a uevent ("ACTION@DEVPATH\0KEY=VALUE\0...") tells, if it is about a
// display device.
std::optional<DeviceEvent> ParseDisplayEvent(std::string_view message) {
  DeviceEvent event{DeviceEvent::Kind::kChanged, {}, {}, {}, {}};
  std::string_view action;
  bool hotplug = false;
  std::size_t at = message.find('\0');
  while (at != std::string_view::npos && at < message.size()) {
    ++at;
    std::size_t end = message.find('\0', at);
    if (end == std::string_view::npos) end = message.size();
    const std::string_view field = message.substr(at, end - at);
    const auto value = [&field](std::string_view key) -> std::optional<std::string_view> {
      if (field.substr(0, key.size()) != key) return std::nullopt;
      return field.substr(key.size());
    };
    if (auto v = value("SUBSYSTEM=")) event.subsystem = *v;
    if (auto v = value("ACTION=")) action = *v;
    if (auto v = value("DEVPATH=")) event.sysPath = "/sys" + std::string(*v);
    if (auto v = value("DEVNAME=")) event.node = "/dev/" + std::string(*v);
    if (auto v = value("CONNECTOR=")) event.connector = *v;
    if (field == "HOTPLUG=1") hotplug = true;
    at = end;
  }
  if (event.subsystem != "drm" && event.subsystem != "graphics") return std::nullopt;
  if (action == "add") event.kind = DeviceEvent::Kind::kAdded;
  if (action == "remove") event.kind = DeviceEvent::Kind::kRemoved;
  if (action == "change" && hotplug) event.kind = DeviceEvent::Kind::kHotplug;
  return event;
}

class KernelDeviceEvents final : public DeviceEvents {
 public:
  KernelDeviceEvents() {
    base::UniqueFd fd(
        ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT));
    if (!fd) return;
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = kKernelGroup;
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    fd_ = std::move(fd);
  }

  std::vector<DeviceEvent> WaitUntil(base::SteadyTime deadline,
                                     const base::CancellationToken& cancel) override {
    std::vector<DeviceEvent> events;
    for (;;) {
      if (cancel.IsCancelled()) return {};
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      std::array<pollfd, 2> fds{{{fd_.Get(), POLLIN, 0}, {cancel.PollFd(), POLLIN, 0}}};
      int timeout = static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
      if (cancel.PollFd() < 0) timeout = std::min(timeout, kSliceMs);
      const int n = ::poll(fds.data(), fds.size(), timeout);
      if (n < 0 && errno != EINTR) return {};
      if (n > 0 && (fds[0].revents & POLLIN) != 0 && drain(events)) return events;
    }
  }

 private:
  // Reads every message waiting, adding the display events to events; true when one was.
  bool drain(std::vector<DeviceEvent>& events) {
    bool display = false;
    for (;;) {
      sockaddr_nl from{};
      socklen_t fromLen = sizeof from;
      const ssize_t n = ::recvfrom(fd_.Get(), buf_.data(), buf_.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &fromLen);
      if (n < 0) {
        if (errno == EINTR) continue;
        // ENOBUFS: events were dropped; one of them may have been ours, about any device.
        if (errno == ENOBUFS) {
          events.push_back({DeviceEvent::Kind::kAdded, {}, {}, {}, {}});
          display = true;
        }
        return display;
      }
      // Only the kernel (port 0) speaks on this group.
      if (from.nl_pid != 0) continue;
      if (auto event =
              ParseDisplayEvent(std::string_view(buf_.data(), static_cast<std::size_t>(n)))) {
        events.push_back(std::move(*event));
        display = true;
      }
    }
  }

  base::UniqueFd fd_;  // not valid when the socket could not be made
  std::array<char, 8192> buf_{};
};

}  // namespace

std::unique_ptr<DeviceEvents> NewDeviceEvents() { return std::make_unique<KernelDeviceEvents>(); }

}  // namespace fbdraw

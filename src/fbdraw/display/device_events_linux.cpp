#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <string_view>

#include "base/unique_fd.h"
#include "fbdraw/display/device_events.h"

namespace fbdraw {
namespace {

// The kernel's multicast group of the uevent socket (udev's rebroadcast is group 2).
constexpr unsigned kKernelGroup = 1;
// The poll slice where a cancellation has no descriptor to wait on.
constexpr int kSliceMs = 100;

// Whether a uevent ("ACTION@DEVPATH\0KEY=VALUE\0...") is about a display device.
bool IsDisplayEvent(std::string_view message) {
  std::size_t at = 0;
  while (at < message.size()) {
    std::size_t end = message.find('\0', at);
    if (end == std::string_view::npos) end = message.size();
    const std::string_view field = message.substr(at, end - at);
    if (field == "SUBSYSTEM=drm" || field == "SUBSYSTEM=graphics") return true;
    at = end + 1;
  }
  return false;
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

  bool WaitUntil(base::SteadyTime deadline, const base::CancellationToken& cancel) override {
    for (;;) {
      if (cancel.IsCancelled()) return false;
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      std::array<pollfd, 2> fds{{{fd_.Get(), POLLIN, 0}, {cancel.PollFd(), POLLIN, 0}}};
      int timeout = static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
      if (cancel.PollFd() < 0) timeout = std::min(timeout, kSliceMs);
      const int n = ::poll(fds.data(), fds.size(), timeout);
      if (n < 0 && errno != EINTR) return false;
      if (n > 0 && (fds[0].revents & POLLIN) != 0 && drain()) return true;
    }
  }

 private:
  // Reads every message waiting; true when one of them is about a display device.
  bool drain() {
    bool display = false;
    for (;;) {
      sockaddr_nl from{};
      socklen_t fromLen = sizeof from;
      const ssize_t n = ::recvfrom(fd_.Get(), buf_.data(), buf_.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &fromLen);
      if (n < 0) {
        if (errno == EINTR) continue;
        // ENOBUFS: events were dropped; one of them may have been ours.
        if (errno == ENOBUFS) display = true;
        return display;
      }
      // Only the kernel (port 0) speaks on this group.
      if (from.nl_pid != 0) continue;
      if (IsDisplayEvent(std::string_view(buf_.data(), static_cast<std::size_t>(n)))) {
        display = true;
      }
    }
  }

  base::UniqueFd fd_;  // not valid when the socket could not be made
  std::array<char, 8192> buf_{};
};

}  // namespace

std::unique_ptr<DeviceEvents> NewKernelDeviceEvents() {
  return std::make_unique<KernelDeviceEvents>();
}

}  // namespace fbdraw

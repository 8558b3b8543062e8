#include <libudev.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/log.h"
#include "fbdraw/display/events/device_events.h"

namespace fbdraw {
namespace {

struct UdevUnref {
  void operator()(udev* u) const { udev_unref(u); }
};
struct MonitorUnref {
  void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
};
struct DeviceUnref {
  void operator()(udev_device* d) const { udev_device_unref(d); }
};
struct QueueUnref {
  void operator()(udev_queue* q) const { udev_queue_unref(q); }
};
using UdevPtr = std::unique_ptr<udev, UdevUnref>;
using MonitorPtr = std::unique_ptr<udev_monitor, MonitorUnref>;
using DevicePtr = std::unique_ptr<udev_device, DeviceUnref>;
using QueuePtr = std::unique_ptr<udev_queue, QueueUnref>;

// The poll slice where a cancellation has no descriptor to wait on.
constexpr int kSliceMs = 100;
// Room for a burst of uevents while the reader is busy (the kernel caps it
// at net.core.rmem_max unless the process may raise it).
constexpr int kReceiveBuffer = 1 << 20;
// The most messages one drain reads, so that a flood never keeps WaitUntil from returning.
constexpr int kMaxDrain = 4096;

UeventProperties PropertiesOf(udev_device* d) {
  UeventProperties p;
  auto add = [&](const char* key, const char* value) {
    if (value != nullptr) p.emplace_back(key, value);
  };
  add("ACTION", udev_device_get_action(d));
  add("DEVPATH", udev_device_get_devpath(d));
  add("SUBSYSTEM", udev_device_get_subsystem(d));
  add("DEVNAME", udev_device_get_devnode(d));
  add("HOTPLUG", udev_device_get_property_value(d, "HOTPLUG"));
  add("CONNECTOR", udev_device_get_property_value(d, "CONNECTOR"));
  return p;
}

// A monitor on a netlink group ("udev" or "kernel") for the display subsystems.
base::Result<MonitorPtr> OpenMonitor(udev* u, const char* group) {
  const std::string what = std::string("udev monitor on the ") + group + " uevents";
  MonitorPtr m(udev_monitor_new_from_netlink(u, group));
  if (!m) return base::Error::Wrap(what, base::Error::FromErrno(errno));
  for (const char* subsystem : {"drm", "graphics"}) {
    if (int r = udev_monitor_filter_add_match_subsystem_devtype(m.get(), subsystem, nullptr);
        r < 0) {
      return base::Error::Wrap(what + ": filter", base::Error::FromErrno(-r));
    }
  }
  // A smaller buffer only means events lost sooner, which a drain reports.
  (void)udev_monitor_set_receive_buffer_size(m.get(), kReceiveBuffer);
  if (int r = udev_monitor_enable_receiving(m.get()); r < 0) {
    return base::Error::Wrap(what, base::Error::FromErrno(-r));
  }
  return m;
}

// With udev as the source, the kernel's events are listened to as well until the first of
// udev's comes: a service in a network namespace of its own (PrivateNetwork=) gets the
// kernel's but never udev's, which the daemon sends in its own namespace. Once udev's are
// seen to come, each event wakes the caller only after udev's rules ran.
class UdevDeviceEvents final : public DeviceEvents {
 public:
  explicit UdevDeviceEvents(UeventSource source) : udev_(udev_new()) {
    if (!udev_) {
      logUnavailable(base::Error::Wrap("libudev context", base::Error::FromErrno(errno)));
      return;
    }
    if (source == UeventSource::kUdev) {
      if (auto m = OpenMonitor(udev_.get(), "udev"); m.ok()) udevMonitor_ = std::move(*m);
    }
    auto m = OpenMonitor(udev_.get(), "kernel");
    if (m.ok()) {
      kernelMonitor_ = std::move(*m);
    } else if (!udevMonitor_) {
      logUnavailable(m.error());
    }
  }

  std::vector<DeviceEvent> WaitUntil(base::SteadyTime deadline,
                                     const base::CancellationToken& cancel) override {
    for (;;) {
      if (cancel.IsCancelled()) return {};
      if (!batch_.Empty()) return batch_.Take();
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      // poll skips a negative descriptor: without a monitor only the cancellation wakes it.
      std::array<pollfd, 3> fds{{{FdOf(kernelMonitor_), POLLIN, 0},
                                 {FdOf(udevMonitor_), POLLIN, 0},
                                 {cancel.PollFd(), POLLIN, 0}}};
      int timeout = static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
      if (cancel.PollFd() < 0) timeout = std::min(timeout, kSliceMs);
      const int n = ::poll(fds.data(), fds.size(), timeout);
      if (n < 0 && errno != EINTR) {
        (void)cancel.Done().WaitUntil(deadline);
        return {};
      }
      if (n <= 0) continue;
      // The kernel's first: within one drain its copy of an event merges with udev's.
      if ((fds[0].revents & (POLLIN | POLLERR)) != 0) (void)drain(kernelMonitor_.get());
      if ((fds[1].revents & (POLLIN | POLLERR)) != 0 && drain(udevMonitor_.get()) > 0) {
        kernelMonitor_.reset();
      }
    }
  }

 private:
  static int FdOf(const MonitorPtr& m) { return m ? udev_monitor_get_fd(m.get()) : -1; }

  static void logUnavailable(const base::Error& error) {
    base::Log("No display device events (" + error.Message() +
              "): the screen is checked on a timer only");
  }

  // Reads the messages waiting (libudev's receive does not block) into the batch; returns
  // how many there were.
  int drain(udev_monitor* m) {
    int read = 0;
    for (int i = 0; i < kMaxDrain; ++i) {
      errno = 0;
      DevicePtr d(udev_monitor_receive_device(m));
      if (!d) {
        if (errno == EINTR) continue;
        // The socket's buffer overran: events were dropped, ours among them perhaps.
        if (errno == ENOBUFS) {
          batch_.Add(LostDeviceEvents());
          continue;
        }
        return read;  // EAGAIN: nothing left
      }
      ++read;
      if (auto e = DeviceEventFromUevent(PropertiesOf(d.get()))) batch_.Add(std::move(*e));
    }
    return read;
  }

  UdevPtr udev_;  // null when it could not be made; the monitors use it, declared after it
  MonitorPtr udevMonitor_;    // udev's events; null with the kernel as the source
  MonitorPtr kernelMonitor_;  // the kernel's; null once udev's are seen to come
  DeviceEventBatch batch_;
};

}  // namespace

bool UdevRuns() {
  const UdevPtr u(udev_new());
  if (!u) return false;
  const QueuePtr q(udev_queue_new(u.get()));
  return q && udev_queue_get_udev_is_active(q.get()) > 0;
}

std::unique_ptr<DeviceEvents> NewUdevDeviceEvents(UeventSource source) {
  return std::make_unique<UdevDeviceEvents>(source);
}

std::unique_ptr<DeviceEvents> NewDeviceEvents() {
  return NewUdevDeviceEvents(UdevRuns() ? UeventSource::kUdev : UeventSource::kKernel);
}

}  // namespace fbdraw

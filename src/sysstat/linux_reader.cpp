#include <fcntl.h>
#include <limits.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <string_view>
#include <thread>
#include <utility>

#include "sysstat/sysstat.h"

namespace sysstat {

namespace {

constexpr std::size_t kMaxFileSize = 16 << 20;  // far beyond any file of /proc or /sys

// FUSE mounts carry their daemon's name as the type ("fuse.sshfs"), which /proc/filesystems
// does not list. Most hold real data and count as real (sshfs, mergerfs, rclone; ntfs-3g
// mounts as "fuseblk"), as df shows them; these few only show the system's own state or
// the desktop's and are pseudo filesystems.
constexpr std::string_view kPseudoFuseTypes[] = {"fuse.lxcfs", "fuse.gvfsd-fuse", "fuse.portal"};

void SleepFor(std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); }

}  // namespace

base::Result<std::string> ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Error::Wrap("reading " + path, base::Error::FromErrno(errno));
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return base::Error::Wrap("reading " + path, base::Error::FromErrno(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > kMaxFileSize) {
      ::close(fd);
      return base::Error("reading " + path + ": file too large");
    }
  }
  ::close(fd);
  return out;
}

base::Result<std::chrono::nanoseconds> GetSystemUptime(const std::string& root) {
  std::string path = root;
  while (!path.empty() && path.back() == '/') path.pop_back();
  path += "/proc/uptime";
  base::Result<std::string> content = ReadFile(path);
  if (!content) return content.error();
  base::Result<std::chrono::nanoseconds> uptime = ParseUptime(*content);
  if (!uptime) return base::Error::Wrap("reading " + path, uptime.error());
  return uptime;
}

LinuxReader::LinuxReader(std::string root, Sleeper sleeper)
    : root_(std::move(root)),
      sleeper_(sleeper ? std::move(sleeper) : Sleeper(SleepFor)),
      prober_(std::make_shared<StatvfsProber>()) {}

std::shared_ptr<Reader> NewLinuxReader(std::string root) {
  return std::make_shared<LinuxReader>(std::move(root));
}

std::string LinuxReader::path(std::string_view absolute) const {
  std::string p = root_;
  while (!p.empty() && p.back() == '/') p.pop_back();
  p += absolute;
  return p;
}

base::Result<std::vector<double>> LinuxReader::CPUPercent(std::chrono::nanoseconds interval) {
  auto sample = [this]() -> base::Result<CPUTimes> {
    base::Result<std::string> content = ReadFile(path("/proc/stat"));
    if (!content) return content.error();
    return ParseProcStat(*content);
  };
  std::optional<CPUTimes> before = std::exchange(lastCPUTimes_, std::nullopt);
  if (!before) {
    // Nothing to compare with: a short sample of its own.
    base::Result<CPUTimes> first = sample();
    if (!first) return base::Error::Wrap("reading cpu times", first.error());
    before = *first;
    sleeper_(interval);
  }
  base::Result<CPUTimes> after = sample();
  if (!after) return base::Error::Wrap("reading cpu times", after.error());
  if (after->Total() == before->Total()) {
    // Not one clock tick since the previous reading (two frames in quick succession): the
    // last percentage stands, and the next call measures from the older reading.
    lastCPUTimes_ = before;
    return std::vector<double>{lastCPUPercent_};
  }
  lastCPUTimes_ = *after;
  lastCPUPercent_ = BusyPercent(*before, *after);
  return std::vector<double>{lastCPUPercent_};
}

base::Result<std::vector<CPUInfoStat>> LinuxReader::CPUInfo() {
  base::Result<std::string> content = ReadFile(path("/proc/cpuinfo"));
  if (!content) return base::Error::Wrap("reading processor information", content.error());
  std::vector<CPUInfoStat> entries = ParseCpuInfo(*content);
  for (CPUInfoStat& e : entries) {
    // The highest frequency cpufreq knows, where sysfs has it; otherwise "cpu MHz" stays.
    base::Result<std::string> khz = ReadFile(
        path("/sys/devices/system/cpu/cpu" + std::to_string(e.CPU) + "/cpufreq/cpuinfo_max_freq"));
    if (!khz) continue;
    base::Result<double> mhz = ParseKhzAsMhz(*khz);
    if (mhz) e.Mhz = *mhz;
  }
  return entries;
}

base::Result<int> LinuxReader::Counts(bool logical) {
  std::vector<CPUInfoStat> entries;
  if (base::Result<std::string> content = ReadFile(path("/proc/cpuinfo")); content) {
    entries = ParseCpuInfo(*content);
  }
  int count = static_cast<int>(entries.size());
  if (count == 0) {
    // No processor entries (or no cpuinfo): the per-processor lines of /proc/stat.
    base::Result<std::string> stat = ReadFile(path("/proc/stat"));
    if (!stat) return base::Error::Wrap("counting processors", stat.error());
    count = CountProcStatCPUs(*stat);
    if (count == 0) return base::Error("counting processors: none found");
  }
  if (logical || entries.empty()) return count;
  return PhysicalCoreCount(entries);
}

base::Result<VirtualMemoryStat> LinuxReader::VirtualMemory() {
  base::Result<std::string> content = ReadFile(path("/proc/meminfo"));
  if (!content) return base::Error::Wrap("reading memory information", content.error());
  return ParseMemInfo(*content);
}

base::Result<std::vector<PartitionStat>> LinuxReader::Partitions(bool all) {
  base::Result<std::string> content = ReadFile(path("/proc/self/mounts"));
  if (!content) content = ReadFile(path("/proc/mounts"));
  if (!content) return base::Error::Wrap("reading mounted filesystems", content.error());
  std::vector<PartitionStat> parts = ParseMounts(*content);
  if (all) return parts;
  base::Result<std::string> filesystems = ReadFile(path("/proc/filesystems"));
  if (!filesystems) return parts;  // nothing tells the pseudo filesystems apart
  std::vector<std::string> nodev = ParseNodevFilesystems(*filesystems);
  // ZFS is marked nodev, as it has no single block device, but holds real data.
  std::erase(nodev, "zfs");
  std::erase_if(parts, [&](const PartitionStat& p) {
    return std::find(nodev.begin(), nodev.end(), p.Fstype) != nodev.end() ||
           std::find(std::begin(kPseudoFuseTypes), std::end(kPseudoFuseTypes), p.Fstype) !=
               std::end(kPseudoFuseTypes);
  });
  return parts;
}

base::Result<UsageStat> LinuxReader::Usage(const std::string& p) {
  base::Result<struct statvfs> probed = prober_->Probe(p);
  if (!probed) return probed.error();
  const struct statvfs& st = *probed;
  const std::uint64_t blockSize = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
  return UsageFromBlocks(p, st.f_blocks, st.f_bfree, st.f_bavail, blockSize);
}

base::Result<std::string> LinuxReader::HostName() {
  // Room for the longest name the kernel allows and its terminating NUL: with one byte
  // less, a name of HOST_NAME_MAX characters fails with ENAMETOOLONG.
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf) != 0) {
    return base::Error::Wrap("getting host name", base::Error::FromErrno(errno));
  }
  return std::string(buf);
}

base::Result<std::chrono::nanoseconds> LinuxReader::Uptime() { return GetSystemUptime(root_); }

}  // namespace sysstat

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>

#include <cerrno>
#include <iterator>
#include <string_view>
#include <thread>
#include <utility>

#include "sysstat/sysstat.h"

namespace sysstat {

namespace {

// FUSE mounts carry their daemon's name as the type ("fuse.sshfs"), which /proc/filesystems
// does not list. Most hold real data and count as real (sshfs, mergerfs, rclone; ntfs-3g
// mounts as "fuseblk"), as df shows them; these few only show the system's own state or
// the desktop's and are pseudo filesystems.
constexpr std::string_view kPseudoFuseTypes[] = {"fuse.lxcfs", "fuse.gvfsd-fuse", "fuse.portal"};

void SleepFor(std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); }

// The first read of a file asks for this much: a short read of /proc/cpuinfo costs the
// kernel a few records however many processors there are. Later reads ask for as much as
// is in already, so that a large file takes few reads.
constexpr std::size_t kFirstChunk = 4096;

base::Error TooLarge(const std::string& path, std::size_t limit) {
  const std::string most =
      limit % (1 << 20) == 0 ? fmt::format("{} MiB", limit >> 20) : fmt::format("{} bytes", limit);
  return base::Error::Wrap("reading " + path,
                           base::Error::Wrap("more than " + most, base::Error::FromErrno(EFBIG)));
}

// Where ReadAll starts: at the descriptor's offset (read), or at the file's start (pread,
// the descriptor's offset stays).
enum class ReadFrom { kOffset, kStart };

// Reads fd to its end into a buffer that grows as needed. Stops early once more than
// `enough` bytes are in; fails with EFBIG past limit bytes.
base::Result<std::string> ReadAll(int fd, const std::string& path, std::size_t enough,
                                  std::size_t limit, ReadFrom from) {
  std::string out;
  for (;;) {
    const std::size_t have = out.size();
    // One byte past the limit tells a file of exactly limit bytes from a longer one.
    const std::size_t chunk = std::min(std::max(kFirstChunk, have), limit + 1 - have);
    out.resize(have + chunk);
    const ssize_t n = from == ReadFrom::kStart
                          ? ::pread(fd, out.data() + have, chunk, static_cast<off_t>(have))
                          : ::read(fd, out.data() + have, chunk);
    out.resize(have + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Error::Wrap("reading " + path, base::Error::FromErrno(errno));
    }
    if (n == 0) break;
    if (out.size() > limit) return TooLarge(path, limit);
    if (out.size() > enough) break;
  }
  return out;
}

// The text of /proc/cpuinfo as far as its first entry is complete: up to the second
// "processor" line, or all of it when there is none.
base::Result<std::string> ReadFirstCpuInfoEntry(const std::string& path, std::size_t limit) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return base::Error::Wrap("reading " + path, base::Error::FromErrno(errno));
  std::string out;
  for (;;) {
    base::Result<std::string> more = ReadAll(fd.Get(), path, 0, limit, ReadFrom::kOffset);
    if (!more) return more.error();
    if (more->empty()) return out;
    out += *more;
    const std::size_t first = out.starts_with("processor") ? 0 : out.find("\nprocessor");
    if (first != std::string::npos && out.find("\nprocessor", first + 1) != std::string::npos) {
      return out;
    }
    if (out.size() > limit) return TooLarge(path, limit);
  }
}

}  // namespace

base::Result<CPUSummaryStat> Reader::CPUSummary() {
  base::Result<std::vector<CPUInfoStat>> info = CPUInfo();
  if (!info) return info.error();
  if (info->empty())
    return base::Error("reading processor information: no processor listed in /proc/cpuinfo");
  // Errors of the counts are ignored: the count that comes with them is 0.
  base::Result<int> logical = Counts(CpuUnit::kLogical);
  base::Result<int> physical = Counts(CpuUnit::kPhysicalCore);
  return CPUSummaryStat{physical ? *physical : 0, logical ? *logical : 0, info->front().Mhz};
}

std::vector<base::Result<UsageStat>> Reader::Usages(const std::vector<std::string>& paths) {
  std::vector<base::Result<UsageStat>> out;
  out.reserve(paths.size());
  for (const std::string& p : paths) out.push_back(Usage(p));
  return out;
}

base::Result<std::shared_ptr<const std::vector<PartitionStat>>> Reader::PartitionTable(
    MountSet which) {
  base::Result<std::vector<PartitionStat>> parts = Partitions(which);
  if (!parts) return parts.error();
  return std::make_shared<const std::vector<PartitionStat>>(std::move(*parts));
}

void Reader::UsagesByPlace(std::span<const std::string_view> paths, PlaceUsages& out) {
  out.answers = Usages(std::vector<std::string>(paths.begin(), paths.end()));
  out.answerOf.resize(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) out.answerOf[i] = i;
}

base::Result<std::string> LinuxReader::KeptFile::Read(const std::string& path, std::size_t limit) {
  if (fd_) {
    base::Result<std::string> again = ReadAll(fd_.Get(), path, limit, limit, ReadFrom::kStart);
    if (again) return again;
    fd_.Reset();
  }
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return base::Error::Wrap("reading " + path, base::Error::FromErrno(errno));
  base::Result<std::string> content = ReadAll(fd.Get(), path, limit, limit, ReadFrom::kStart);
  if (!content) return content;
  struct statfs fs {};
  if (::fstatfs(fd.Get(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) fd_ = std::move(fd);
  return content;
}

base::Result<std::string> LinuxReader::readKept(KeptFile& file, const std::string& path) {
  return caching_ ? file.Read(path, readLimit_) : readFile(path);
}

base::Result<std::string> LinuxReader::readFile(const std::string& path) const {
  return ReadFile(path, readLimit_);
}

base::Result<std::string> ReadFile(const std::string& path, std::size_t limit) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return base::Error::Wrap("reading " + path, base::Error::FromErrno(errno));
  return ReadAll(fd.Get(), path, limit, limit, ReadFrom::kOffset);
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

LinuxReader::LinuxReader(std::string root, Sleeper sleeper, StatvfsProber::StatFn stat)
    : root_(std::move(root)),
      sleeper_(sleeper ? std::move(sleeper) : Sleeper(SleepFor)),
      prober_(std::make_shared<StatvfsProber>(kStatvfsTimeout, std::move(stat))) {}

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
    base::Result<std::string> content = readKept(stat_, path("/proc/stat"));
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
  base::Result<std::string> content = readFile(path("/proc/cpuinfo"));
  if (!content) return base::Error::Wrap("reading processor information", content.error());
  std::vector<CPUInfoStat> entries = ParseCpuInfo(*content);
  for (CPUInfoStat& e : entries) {
    // The highest frequency cpufreq knows, where sysfs has it; otherwise "cpu MHz" stays.
    base::Result<std::string> khz = readFile(
        path("/sys/devices/system/cpu/cpu" + std::to_string(e.CPU) + "/cpufreq/cpuinfo_max_freq"));
    if (!khz) continue;
    base::Result<double> mhz = ParseKhzAsMhz(*khz);
    if (mhz) e.Mhz = *mhz;
  }
  return entries;
}

base::Result<int> LinuxReader::Counts(CpuUnit unit) {
  std::vector<CPUInfoStat> entries;
  if (base::Result<std::string> content = readFile(path("/proc/cpuinfo")); content) {
    entries = ParseCpuInfo(*content);
  }
  int count = static_cast<int>(entries.size());
  if (count == 0) {
    // No processor entries (or no cpuinfo): the per-processor lines of /proc/stat.
    base::Result<std::string> stat = readFile(path("/proc/stat"));
    if (!stat) return base::Error::Wrap("counting processors", stat.error());
    count = CountProcStatCPUs(*stat);
    if (count == 0) return base::Error("counting processors: none found");
  }
  if (unit == CpuUnit::kLogical || entries.empty()) return count;
  return PhysicalCoreCount(entries);
}

base::Result<VirtualMemoryStat> LinuxReader::VirtualMemory() {
  base::Result<std::string> content = readKept(meminfo_, path("/proc/meminfo"));
  if (!content) return base::Error::Wrap("reading memory information", content.error());
  return ParseMemInfo(*content);
}

base::Result<CPUSummaryStat> LinuxReader::CPUSummary() {
  if (!caching_) return Reader::CPUSummary();
  base::Result<std::string> online = readFile(path("/sys/devices/system/cpu/online"));
  if (!cpu_.valid || !online || *online != cpu_.online) return buildCPUSummary(online);
  // The same processors: the counts stand, the frequency is read again.
  base::Result<double> mhz = shownMhz();
  if (!mhz) return mhz.error();
  cpu_.summary.Mhz = *mhz;
  return cpu_.summary;
}

base::Result<CPUSummaryStat> LinuxReader::buildCPUSummary(const base::Result<std::string>& online) {
  cpu_.valid = false;
  base::Result<std::string> content = readFile(path("/proc/cpuinfo"));
  if (!content) return base::Error::Wrap("reading processor information", content.error());
  const std::vector<CPUInfoStat> entries = ParseCpuInfo(*content);
  if (entries.empty())
    return base::Error("reading processor information: no processor listed in /proc/cpuinfo");
  CPUSummaryStat s;
  s.Logical = static_cast<int>(entries.size());
  s.Physical = PhysicalCoreCount(entries);
  s.Mhz = entries.front().Mhz;
  bool cpufreq = false;
  if (base::Result<std::string> khz =
          readFile(path("/sys/devices/system/cpu/cpu" + std::to_string(entries.front().CPU) +
                        "/cpufreq/cpuinfo_max_freq"));
      khz) {
    if (base::Result<double> mhz = ParseKhzAsMhz(*khz); mhz) {
      s.Mhz = *mhz;
      cpufreq = true;
    }
  }
  // Without the online list nothing tells that the processors stayed the same.
  if (online) {
    cpu_ = CPUCache{.valid = true,
                    .online = *online,
                    .cpu = entries.front().CPU,
                    .mhzCanChange = CpuInfoMhzCanChange(*content),
                    .cpuinfoMhz = cpufreq ? std::nullopt : std::optional(entries.front().Mhz),
                    .summary = s};
  }
  return s;
}

base::Result<double> LinuxReader::shownMhz() {
  // The highest frequency cpufreq knows, where sysfs has it (a driver may come later);
  // otherwise "cpu MHz", from the file only where it can have changed.
  if (base::Result<std::string> khz = readFile(path(
          "/sys/devices/system/cpu/cpu" + std::to_string(cpu_.cpu) + "/cpufreq/cpuinfo_max_freq"));
      khz) {
    if (base::Result<double> mhz = ParseKhzAsMhz(*khz); mhz) {
      cpu_.cpuinfoMhz.reset();
      return *mhz;
    }
  }
  if (!cpu_.mhzCanChange && cpu_.cpuinfoMhz) return *cpu_.cpuinfoMhz;
  base::Result<std::string> first = ReadFirstCpuInfoEntry(path("/proc/cpuinfo"), readLimit_);
  if (!first) return base::Error::Wrap("reading processor information", first.error());
  const std::vector<CPUInfoStat> entries = ParseCpuInfo(*first);
  if (entries.empty())
    return base::Error("reading processor information: no processor listed in /proc/cpuinfo");
  if (!cpu_.mhzCanChange) cpu_.cpuinfoMhz = entries.front().Mhz;
  return entries.front().Mhz;
}

base::Status LinuxReader::refreshMounts() {
  if (mounts_.valid && mounts_.watch) {
    pollfd p{mounts_.watch.Get(), POLLPRI, 0};
    // POLLPRI (with POLLERR) once the table changed since the file was opened or last polled.
    // Until then a table that could not be read gives the same error, without a read.
    if (::poll(&p, 1, 0) == 0) {
      return mounts_.failure ? base::Status(*mounts_.failure) : base::Ok();
    }
  }
  mounts_.valid = false;
  mounts_.failure.reset();
  // Opened before it is read: a change after the open shows in the next poll.
  std::string file = path("/proc/self/mounts");
  base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    file = path("/proc/mounts");
    fd.Reset(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  }
  if (!fd) {
    return base::Error::Wrap("reading mounted filesystems",
                             base::Error::Wrap("reading " + file, base::Error::FromErrno(errno)));
  }
  base::Status read = readMounts(fd.Get(), file);
  // Only the kernel's own file says when it changed; a fixture's is read every time.
  struct statfs fs {};
  const bool pollable = ::fstatfs(fd.Get(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
  mounts_.watch = pollable ? std::move(fd) : base::UniqueFd();
  mounts_.valid = true;
  if (!read) mounts_.failure = read.error();
  return read;
}

base::Status LinuxReader::readMounts(int fd, const std::string& file) {
  base::Result<std::string> content = ReadAll(fd, file, readLimit_, readLimit_, ReadFrom::kOffset);
  if (!content) return base::Error::Wrap("reading mounted filesystems", content.error());
  auto all = std::make_shared<std::vector<PartitionStat>>(ParseMounts(*content));
  auto real = std::make_shared<std::vector<PartitionStat>>(*all);
  if (base::Result<std::string> filesystems = readFile(path("/proc/filesystems")); filesystems) {
    std::vector<std::string> nodev = ParseNodevFilesystems(*filesystems);
    // ZFS is marked nodev, as it has no single block device, but holds real data.
    std::erase(nodev, "zfs");
    std::erase_if(*real, [&](const PartitionStat& p) {
      return std::find(nodev.begin(), nodev.end(), p.Fstype) != nodev.end() ||
             std::find(std::begin(kPseudoFuseTypes), std::end(kPseudoFuseTypes), p.Fstype) !=
                 std::end(kPseudoFuseTypes);
    });
  }  // otherwise nothing tells the pseudo filesystems apart
  mounts_.places.clear();
  mounts_.placeCount = 0;
  base::Result<std::string> info = readFile(path("/proc/self/mountinfo"));
  // Without the places every mount would be asked on its own each frame, tens of thousands
  // where the table is that large: a table too large to read fails as a whole. A file
  // that is not there (an old kernel's tree) only costs the sharing.
  if (!info && info.error().Errno() == EFBIG) {
    return base::Error::Wrap("reading mounted filesystems", info.error());
  }
  mounts_.all = std::move(all);
  mounts_.real = std::move(real);
  if (info) {
    std::unordered_map<std::string, std::size_t> numbers;
    for (auto& [mountpoint, place] : ParseMountPlaces(*info)) {
      auto [it, added] = numbers.try_emplace(std::move(place), numbers.size());
      mounts_.places.emplace(mountpoint, it->second);
    }
    mounts_.placeCount = numbers.size();
  }
  mounts_.placeOfText.clear();
  for (const auto* table : {mounts_.all.get(), mounts_.real.get()}) {
    for (const PartitionStat& p : *table) {
      if (auto place = mounts_.places.find(p.Mountpoint); place != mounts_.places.end()) {
        mounts_.placeOfText[p.Mountpoint.data()] = {p.Mountpoint.size(), place->second};
      }
    }
  }
  return base::Ok();
}

base::Result<std::vector<PartitionStat>> LinuxReader::Partitions(MountSet which) {
  if (!caching_) mounts_.valid = false;
  if (auto st = refreshMounts(); !st) return st.error();
  return which == MountSet::kAll ? *mounts_.all : *mounts_.real;
}

base::Result<std::shared_ptr<const std::vector<PartitionStat>>> LinuxReader::PartitionTable(
    MountSet which) {
  if (!caching_) mounts_.valid = false;
  if (auto st = refreshMounts(); !st) return st.error();
  return which == MountSet::kAll ? mounts_.all : mounts_.real;
}

base::Result<UsageStat> LinuxReader::Usage(const std::string& p) {
  base::Result<struct statvfs> probed = prober_->Probe(p);
  if (!probed) return probed.error();
  const struct statvfs& st = *probed;
  const std::uint64_t blockSize = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
  return UsageFromBlocks(p, st.f_blocks, st.f_bfree, st.f_bavail, blockSize);
}

std::vector<base::Result<UsageStat>> LinuxReader::Usages(const std::vector<std::string>& paths) {
  if (!caching_) return Reader::Usages(paths);
  const std::vector<std::string_view> views(paths.begin(), paths.end());
  PlaceUsages shared;
  UsagesByPlace(views, shared);
  std::vector<base::Result<UsageStat>> out;
  out.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const base::Result<UsageStat>& a = shared.answers[shared.answerOf[i]];
    if (!a) {
      out.push_back(a.error());
      continue;
    }
    UsageStat u = *a;
    u.Path = paths[i];
    out.push_back(std::move(u));
  }
  return out;
}

void LinuxReader::UsagesByPlace(std::span<const std::string_view> paths, PlaceUsages& out) {
  if (!caching_) return Reader::UsagesByPlace(paths, out);
  // A mount table that cannot be read leaves every path a place of its own.
  if (auto st = refreshMounts(); !st) {
    mounts_.places.clear();
    mounts_.placeOfText.clear();
    mounts_.placeCount = 0;
  }
  // One path asked for each place: by the place's number, or by the path itself where its
  // mount is not known (a path that is no mount point). Every other path of a place only
  // takes the number of its answer, so that a frame over thousands of bind mounts of one
  // directory allocates nothing for them.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  UsageScratch& s = scratch_;
  s.asked.clear();
  s.others.clear();
  s.askedFor.assign(mounts_.placeCount, kNone);
  out.answerOf.resize(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // The table's own mount points (as the screen hands them) by their address, without
    // hashing and comparing each long path; any other path by its text.
    std::size_t number = kNone;
    if (auto own = mounts_.placeOfText.find(paths[i].data());
        own != mounts_.placeOfText.end() && own->second.first == paths[i].size()) {
      number = own->second.second;
    } else if (auto place = mounts_.places.find(paths[i]); place != mounts_.places.end()) {
      number = place->second;
    }
    std::size_t& slot =
        number != kNone ? s.askedFor[number] : s.others.try_emplace(paths[i], kNone).first->second;
    if (slot == kNone) {
      slot = s.asked.size();
      s.asked.emplace_back(paths[i]);
    }
    out.answerOf[i] = slot;
  }
  const std::vector<base::Result<struct statvfs>> answers = prober_->ProbeAll(s.asked);
  out.answers.clear();
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const base::Result<struct statvfs>& a = answers[i];
    if (!a) {
      out.answers.emplace_back(a.error());
      continue;
    }
    const std::uint64_t blockSize = a->f_frsize != 0 ? a->f_frsize : a->f_bsize;
    out.answers.emplace_back(
        UsageFromBlocks(s.asked[i], a->f_blocks, a->f_bfree, a->f_bavail, blockSize));
  }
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

base::Result<std::chrono::nanoseconds> LinuxReader::Uptime() {
  const std::string file = path("/proc/uptime");
  base::Result<std::string> content = readKept(uptime_, file);
  if (!content) return content.error();
  base::Result<std::chrono::nanoseconds> uptime = ParseUptime(*content);
  if (!uptime) return base::Error::Wrap("reading " + file, uptime.error());
  return uptime;
}

}  // namespace sysstat

#pragma once

// The system statistics reader: an abstract
// interface, so that screens can be tested with fixed values, and its Linux
// implementation, which reads what the kernel provides under /proc and /sys and nothing
// else. Also the reading of /proc/uptime and the duration text form that both programs
// use.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"
#include "sysstat/statvfs_prober.h"

namespace sysstat {

// One processor entry of /proc/cpuinfo.
struct CPUInfoStat {
  int CPU = 0;             // "processor"
  std::string VendorID;    // "vendor_id"
  std::string ModelName;   // "model name"
  std::string PhysicalID;  // "physical id", empty when not reported
  std::string CoreID;      // "core id", empty when not reported
  int Cores = 0;           // "cpu cores", 0 when not reported
  double Mhz = 0;          // clock frequency in MHz; 0 when it cannot be told
};

// What Counts counts: physical cores or hardware threads.
enum class CpuUnit { kPhysicalCore, kLogical };
// Which mounted filesystems Partitions lists: real ones only, or pseudo filesystems too.
enum class MountSet { kReal, kAll };

// What a screen shows of the processors: CPUInfo and both Counts in one.
struct CPUSummaryStat {
  int Physical = 0;  // Counts(CpuUnit::kPhysicalCore), 0 when that fails
  int Logical = 0;   // Counts(CpuUnit::kLogical), 0 when that fails
  double Mhz = 0;    // the Mhz of CPUInfo's first entry
  friend bool operator==(const CPUSummaryStat&, const CPUSummaryStat&) = default;
};

struct VirtualMemoryStat {
  std::uint64_t Total = 0;      // bytes of physical memory
  std::uint64_t Available = 0;  // bytes free or reclaimable
  std::uint64_t Used = 0;       // Total - Available
  double UsedPercent = 0;       // Used / Total * 100 (0 when Total is 0)
};

struct PartitionStat {
  std::string Device;
  std::string Mountpoint;  // octal escapes decoded
  std::string Fstype;
  std::string Opts;
};

struct UsageStat {
  std::string Path;
  std::uint64_t Total = 0;  // blocks * block size
  std::uint64_t Used = 0;   // (blocks - free blocks) * block size
  std::uint64_t Free = 0;   // blocks available to unprivileged users * block size
  double UsedPercent = 0;   // Used / (Used + Free) * 100, or 0 when that sum is 0
};

// What Reader::UsagesByPlace answers: for paths[i], answers[answerOf[i]], which paths that
// reach one filesystem place share (its Path is the first of them).
struct PlaceUsages {
  std::vector<base::Result<UsageStat>> answers;
  std::vector<std::size_t> answerOf;
};

// The accumulated processor times of the first ("cpu") line of /proc/stat, in clock ticks.
struct CPUTimes {
  std::uint64_t User = 0;
  std::uint64_t Nice = 0;
  std::uint64_t System = 0;
  std::uint64_t Idle = 0;
  std::uint64_t Iowait = 0;
  std::uint64_t Irq = 0;
  std::uint64_t Softirq = 0;
  std::uint64_t Steal = 0;
  std::uint64_t Guest = 0;      // already counted in User
  std::uint64_t GuestNice = 0;  // already counted in Nice

  // The sum of the first eight times (User to Steal); the guest times are inside User and
  // Nice already.
  double Total() const;
  // Total minus idle minus I/O wait.
  double Busy() const;
};

// The statistics a screen asks for. Implementations may block (the first CPUPercent sleeps
// for the interval) and are used from one task at a time.
class Reader {
 public:
  virtual ~Reader() = default;

  // The CPU busy percentage of the whole machine since the previous call, as tools that
  // refresh once a second show it: one value. A call with no previous reading to compare
  // with (the first, or the first after a failure) measures over the interval instead.
  virtual base::Result<std::vector<double>> CPUPercent(std::chrono::nanoseconds interval) = 0;
  // One entry per logical processor.
  virtual base::Result<std::vector<CPUInfoStat>> CPUInfo() = 0;
  virtual base::Result<int> Counts(CpuUnit unit) = 0;
  // The counts and the first processor's frequency; an error when CPUInfo fails or lists no
  // processor. By default from CPUInfo and Counts.
  virtual base::Result<CPUSummaryStat> CPUSummary();
  virtual base::Result<VirtualMemoryStat> VirtualMemory() = 0;
  // Mounted filesystems in the kernel's order.
  virtual base::Result<std::vector<PartitionStat>> Partitions(MountSet which) = 0;
  // Partitions(which) without a copy for each call: a reader that keeps its mount table hands
  // the same table out until the mounts change. By default a copy of Partitions.
  virtual base::Result<std::shared_ptr<const std::vector<PartitionStat>>> PartitionTable(
      MountSet which);
  // Usage of the filesystem holding path.
  virtual base::Result<UsageStat> Usage(const std::string& path) = 0;
  // Usage of each path, in order, as Usage gives it. By default Usage one path at a time.
  virtual std::vector<base::Result<UsageStat>> Usages(const std::vector<std::string>& paths);
  // Usages of paths with one answer for the paths that reach one place, into out (its
  // vectors keep their room from call to call). By default Usages, an answer for each path.
  virtual void UsagesByPlace(std::span<const std::string_view> paths, PlaceUsages& out);
  // The system's host name.
  virtual base::Result<std::string> HostName() = 0;
  // The time since boot (/proc/uptime; see GetSystemUptime).
  virtual base::Result<std::chrono::nanoseconds> Uptime() = 0;
};

// The most the reader reads of one file. The largest files of /proc are far below it: a
// mount table of 100,000 mounts (the kernel's default fs.mount-max) with lines of 2 KiB,
// /proc/cpuinfo of 8192 processors. Past it a reading fails ("more than 256 MiB", EFBIG):
// n/a, with one log line.
inline constexpr std::size_t kMaxReadSize = std::size_t{256} << 20;

// Reads the Linux kernel's files. root is prefixed to every /proc and /sys path (default
// "/"), so that the reader can run on a fixture tree; Usage and HostName ask the running
// system (statvfs, gethostname) whatever the root. Usage asks through a StatvfsProber: a
// mount that gives no answer within a second fails then, and at once afterwards until it
// answers one of the prober's later tries.
//
// What a frame reads stays the same however large the machine is, except /proc/stat (a
// frame's readings without it take 1.01 x at 256 processors what they take at 2, against
// 20.7 x when nothing is kept; bench/reader_bench):
// - CPUSummary reads /proc/cpuinfo whole only when the online processors
//   (/sys/devices/system/cpu/online) changed since it last did, or when that file cannot
//   be read; otherwise it reads the first processor's cpuinfo_max_freq and, when that has
//   no frequency, only the first entry of /proc/cpuinfo where its "cpu MHz" can change
//   (CpuInfoMhzCanChange; formatting that entry costs the kernel about 60 us).
// - Partitions reads the mount table (and /proc/filesystems) again only when poll on the
//   open /proc/self/mounts says it changed (always when the file is not the kernel's, as
//   in a fixture tree); a table that could not be read gives its error until then.
//   Files are read whole whatever their size, up to kMaxReadSize.
// - /proc/stat, /proc/meminfo and /proc/uptime stay open after their first read and are
//   read again from their start (pread), without a path walk and an open each frame.
// - Usages asks statvfs once for the paths that reach one place of one filesystem (the
//   device number and the root of the mount, from /proc/self/mountinfo; a mount that a
//   later one hides is asked on its own), all of one call in one batch on the worker.
class LinuxReader : public Reader {
 public:
  using Sleeper = std::function<void(std::chrono::nanoseconds)>;

  // The sleeper is called between the two readings of /proc/stat of a CPUPercent that has
  // no previous reading; by default it sleeps. stat stands for statvfs (a seam for tests).
  explicit LinuxReader(std::string root = "/", Sleeper sleeper = nullptr,
                       StatvfsProber::StatFn stat = nullptr);

  base::Result<std::vector<double>> CPUPercent(std::chrono::nanoseconds interval) override;
  base::Result<std::vector<CPUInfoStat>> CPUInfo() override;
  base::Result<int> Counts(CpuUnit unit) override;
  base::Result<CPUSummaryStat> CPUSummary() override;
  base::Result<VirtualMemoryStat> VirtualMemory() override;
  base::Result<std::vector<PartitionStat>> Partitions(MountSet which) override;
  base::Result<std::shared_ptr<const std::vector<PartitionStat>>> PartitionTable(
      MountSet which) override;
  base::Result<UsageStat> Usage(const std::string& path) override;
  std::vector<base::Result<UsageStat>> Usages(const std::vector<std::string>& paths) override;
  void UsagesByPlace(std::span<const std::string_view> paths, PlaceUsages& out) override;
  base::Result<std::string> HostName() override;
  base::Result<std::chrono::nanoseconds> Uptime() override;

  const std::string& Root() const { return root_; }
  // The most bytes read of one file (kMaxReadSize unless a test makes it small).
  void SetReadLimit(std::size_t bytes) { readLimit_ = bytes; }
  // Without caching every call reads its files again and Usages asks Usage path by path,
  // as the reader did before it kept anything (for tests comparing the two).
  void SetCaching(bool on) { caching_ = on; }

 private:
  // What CPUSummary built from a whole /proc/cpuinfo.
  struct CPUCache {
    bool valid = false;
    std::string online;  // /sys/devices/system/cpu/online when it was built
    int cpu = 0;         // the first processor, whose frequency is shown
    // Whether the first entry's "cpu MHz" can change (CpuInfoMhzCanChange), and where it
    // cannot, its value once read while that processor had no cpufreq (with cpufreq the
    // kernel prints cpufreq's current frequency there instead).
    bool mhzCanChange = true;
    std::optional<double> cpuinfoMhz;
    CPUSummaryStat summary;
  };
  // Hashes std::string keys and looks them up by std::string_view as well.
  struct ViewHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // The mount table as last read, and the open file whose poll says it changed.
  struct MountCache {
    bool valid = false;
    base::UniqueFd watch;  // none: the file is not pollable, so it is read every time
    std::shared_ptr<const std::vector<PartitionStat>> all, real;
    // Mount point -> the number of the place statvfs of it reaches (ParseMountPlaces), for
    // the mount points whose top mount is known; places numbers 0 to placeCount - 1.
    std::unordered_map<std::string, std::size_t, ViewHash, std::equal_to<>> places;
    std::size_t placeCount = 0;
    // The text of each mount point of all and real that has a place (its address, alive
    // and unchanged while the tables are) -> its length and place number.
    std::unordered_map<const char*, std::pair<std::size_t, std::size_t>> placeOfText;
    std::optional<base::Error> failure;  // why the table as last read could not be used
  };
  // A file of the kernel's (/proc/stat, /proc/meminfo, /proc/uptime) kept open after its
  // first read and read again from its start with pread: no path walk and open each frame.
  // A file that is not /proc's (a fixture's, which may be replaced) is opened for each read.
  class KeptFile {
   public:
    // The whole file; errors as ReadFile's. A kept descriptor that fails is dropped and the
    // file opened again.
    base::Result<std::string> Read(const std::string& path, std::size_t limit);

   private:
    base::UniqueFd fd_;
  };
  // What UsagesByPlace reuses from call to call.
  struct UsageScratch {
    std::vector<std::size_t> askedFor;  // place number -> index into asked, or none
    std::unordered_map<std::string_view, std::size_t> others;  // paths of no known place
    std::vector<std::string> asked;
  };

  // root_ joined with an absolute path such as "/proc/stat".
  std::string path(std::string_view absolute) const;
  base::Result<CPUSummaryStat> buildCPUSummary(const base::Result<std::string>& online);
  // The frequency CPUSummary shows for the first processor (cpu_.cpu), read now.
  base::Result<double> shownMhz();
  // The file through its kept descriptor, or opened anew without caching.
  base::Result<std::string> readKept(KeptFile& file, const std::string& path);
  // Reads the mount table again when it may have changed; an error when it cannot be read.
  base::Status refreshMounts();
  // Reads the mount table from fd (file's open descriptor) and the places of its mounts.
  base::Status readMounts(int fd, const std::string& file);
  // ReadFile with this reader's limit.
  base::Result<std::string> readFile(const std::string& path) const;

  std::string root_;
  Sleeper sleeper_;
  std::shared_ptr<StatvfsProber> prober_;
  // The CPU times of the last successful CPUPercent and the percentage it gave; the next
  // call measures from them. Reset by a failed reading.
  std::optional<CPUTimes> lastCPUTimes_;
  double lastCPUPercent_ = 0;
  bool caching_ = true;
  CPUCache cpu_;
  MountCache mounts_;
  UsageScratch scratch_;
  KeptFile stat_, meminfo_, uptime_;
  std::size_t readLimit_ = kMaxReadSize;
};

std::shared_ptr<Reader> NewLinuxReader(std::string root = "/");

// ---- Parsers of the kernel's texts. None throws; malformed input gives an error or is
// skipped as documented. ----

// The first line of /proc/stat, which must be the "cpu" line with at least four numbers
// (missing later fields read 0).
base::Result<CPUTimes> ParseProcStat(std::string_view text);

// The number of "cpuN" lines of /proc/stat.
int CountProcStatCPUs(std::string_view text);

// The busy percentage between two readings: 0 when busy did not grow, otherwise 100 when
// total did not grow, otherwise busy growth / total growth * 100 limited to 0..100.
double BusyPercent(const CPUTimes& before, const CPUTimes& after);

// The processor entries of /proc/cpuinfo; an entry starts at each "processor" line.
// Mhz is the entry's "cpu MHz" (0 when missing or not a number).
std::vector<CPUInfoStat> ParseCpuInfo(std::string_view text);

// The number of distinct (physical id, core id) pairs (an id an entry lacks counts as
// empty), or the number of entries when no entry reports either id.
int PhysicalCoreCount(const std::vector<CPUInfoStat>& entries);

// Whether the first entry's "cpu MHz" can change while the system runs, for a processor
// without cpufreq. Of the kernels that print the line, x86 without cpufreq prints the
// frequency measured through the APERF/MPERF counters where the processor has them (the
// "aperfmperf" flag) and otherwise the frequency found at boot (x86 kernels before 4.13
// print that one even with the counters). So false when the entry has no "cpu MHz", or has
// a "flags" line without "aperfmperf"; true otherwise, also for entries with no flags line
// to tell (ia64, parisc).
bool CpuInfoMhzCanChange(std::string_view text);

// MemTotal and MemAvailable of /proc/meminfo (without MemAvailable: MemFree + Buffers +
// Cached), in bytes. An error when MemTotal is missing or 0, or when neither MemAvailable
// nor MemFree is there.
base::Result<VirtualMemoryStat> ParseMemInfo(std::string_view text);

// The lines of /proc/self/mounts with at least three fields; device and mount point
// have their octal escapes decoded.
std::vector<PartitionStat> ParseMounts(std::string_view text);

// Where statvfs of each mount point of /proc/self/mountinfo reaches: "major:minor root", the
// device number of the mount's filesystem and the directory of it that the mount shows. Two
// mount points with one place give one answer; bind mounts of different directories of one
// filesystem have different places, as a directory with a project quota (XFS, ext4) answers
// with its own figures. A mount point whose last mount is hidden by a later mount on a
// directory above it is left out (statvfs of it reaches what hides it).
std::unordered_map<std::string, std::string> ParseMountPlaces(std::string_view mountinfo);

// Decodes the kernel's three-digit octal escapes (\040 space, \011 tab, \012 line feed,
// \134 backslash, ...); a backslash not followed by three octal digits stays as it is.
std::string DecodeOctalEscapes(std::string_view text);

// The filesystem types that /proc/filesystems marks "nodev".
std::vector<std::string> ParseNodevFilesystems(std::string_view text);

// The usage figures from a filesystem's block counts (statvfs: f_blocks, f_bfree,
// f_bavail, f_frsize).
UsageStat UsageFromBlocks(std::string path, std::uint64_t blocks, std::uint64_t freeBlocks,
                          std::uint64_t availBlocks, std::uint64_t blockSize);

// A kHz count from sysfs (cpuinfo_max_freq) in MHz, or an error when it is not a positive
// number.
base::Result<double> ParseKhzAsMhz(std::string_view text);

// The time since boot from the text of /proc/uptime: the first whitespace-separated
// field, seconds as a decimal number, times 10^9 truncated toward zero. "invalid
// /proc/uptime format" when there is no field; a parse error when the field is not a
// finite number, is negative (not a time since boot) or does not fit.
base::Result<std::chrono::nanoseconds> ParseUptime(std::string_view text);

// Reads root + "/proc/uptime" and parses it as ParseUptime does; a read error is
// returned as it is, a parse error with "reading <path>" before it.
base::Result<std::chrono::nanoseconds> GetSystemUptime(const std::string& root = "/");

// The duration text form: rounded to the nearest whole second (halves up), then "1h2m5s",
// "5m0s", "45s" or "0s"; no unit above hours. A negative duration prints as "-" and the
// form of its magnitude.
std::string FormatDuration(std::chrono::nanoseconds d);

// Reads a whole file, however large up to limit bytes; the error names the path and wraps
// the system's error, or "more than %d MiB" with EFBIG past the limit.
base::Result<std::string> ReadFile(const std::string& path, std::size_t limit = kMaxReadSize);

}  // namespace sysstat

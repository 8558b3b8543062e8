#include "sysstat/sysstat.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/fixture_tree.h"
#include "sysstat/proc_texts.h"

namespace sysstat {
namespace {

using namespace std::chrono_literals;
using namespace fixtures;
namespace fs = std::filesystem;
using testsupport::FixtureTree;

struct UptimeFileCase {
  const char* content;
  const char* wantText;  // the duration form of the result, 0 on error
  bool wantOk;
};

TEST(GetSystemUptime, Files) {
  const UptimeFileCase cases[] = {
      {"3725.42 7000.00\n", "1h2m5s", true},
      {"59.5 120.0\n", "1m0s", true},
      {"0.4 0.1\n", "0s", true},
      {"90061.2 180000.0\n", "25h1m1s", true},
      {"", "0s", false},
      {"garbage here\n", "0s", false},
  };
  for (const UptimeFileCase& c : cases) {
    FixtureTree tree;
    tree.Write("proc/uptime", c.content);
    base::Result<std::chrono::nanoseconds> r = GetSystemUptime(tree.Root());
    EXPECT_EQ(r.ok(), c.wantOk) << c.content;
    EXPECT_EQ(FormatDuration(r ? *r : 0ns), c.wantText) << c.content;
    LinuxReader reader(tree.Root() + "/");
    base::Result<std::chrono::nanoseconds> viaReader = reader.Uptime();
    EXPECT_EQ(viaReader.ok(), c.wantOk);
    if (r && viaReader) {
      EXPECT_EQ(*r, *viaReader);
    }
  }
}

TEST(GetSystemUptime, MissingFile) {
  FixtureTree tree;
  base::Result<std::chrono::nanoseconds> r = GetSystemUptime(tree.Root());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Errno(), ENOENT);
  EXPECT_EQ(r.error().Message(),
            "reading " + tree.Root() + "/proc/uptime: No such file or directory");
}

// ---- The Linux reader on fixture trees ----

TEST(LinuxReader, HyperThreadedMachine) {
  FixtureTree tree;
  tree.Write("proc/cpuinfo", kCpuInfoHT);
  tree.Write("proc/stat", kStat1);
  tree.Write("proc/meminfo", kMemInfo);
  tree.Write("proc/self/mounts", kMounts);
  tree.Write("proc/filesystems", kFilesystems);
  tree.Write("proc/uptime", "3725.42 7000.00\n");
  tree.Write("sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "3100000\n");
  tree.Write("sys/devices/system/cpu/cpu1/cpufreq/cpuinfo_max_freq", "3100000\n");
  tree.Write("sys/devices/system/cpu/cpu2/cpufreq/cpuinfo_max_freq", "garbage\n");

  std::vector<std::chrono::nanoseconds> slept;
  LinuxReader reader(tree.Root(), [&](std::chrono::nanoseconds d) {
    slept.push_back(d);
    tree.Write("proc/stat", kStat2);  // the second reading sees the later times
  });

  base::Result<std::vector<double>> cpu = reader.CPUPercent(100ms);
  ASSERT_TRUE(cpu.ok()) << cpu.error().Message();
  ASSERT_EQ(cpu->size(), 1u);
  EXPECT_DOUBLE_EQ(cpu->front(), 40.0);
  EXPECT_EQ(slept, (std::vector<std::chrono::nanoseconds>{100ms}));

  base::Result<std::vector<CPUInfoStat>> info = reader.CPUInfo();
  ASSERT_TRUE(info.ok());
  ASSERT_EQ(info->size(), 4u);
  EXPECT_DOUBLE_EQ((*info)[0].Mhz, 3100.0);  // cpufreq's maximum, not the current clock
  EXPECT_DOUBLE_EQ((*info)[1].Mhz, 3100.0);
  EXPECT_DOUBLE_EQ((*info)[2].Mhz, 2701.1);  // unreadable cpufreq: "cpu MHz"
  EXPECT_DOUBLE_EQ((*info)[3].Mhz, 2650.0);  // no cpufreq: "cpu MHz"

  base::Result<int> logical = reader.Counts(CpuUnit::kLogical);
  base::Result<int> physical = reader.Counts(CpuUnit::kPhysicalCore);
  ASSERT_TRUE(logical.ok() && physical.ok());
  EXPECT_EQ(*logical, 4);
  EXPECT_EQ(*physical, 2);

  base::Result<VirtualMemoryStat> mem = reader.VirtualMemory();
  ASSERT_TRUE(mem.ok());
  EXPECT_EQ(mem->Total, 16384000ull * 1024);
  EXPECT_DOUBLE_EQ(mem->UsedPercent, 75.0);

  base::Result<std::vector<PartitionStat>> all = reader.Partitions(MountSet::kAll);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), 12u);
  base::Result<std::vector<PartitionStat>> real = reader.Partitions(MountSet::kReal);
  ASSERT_TRUE(real.ok());
  std::vector<std::string> mountpoints;
  for (const PartitionStat& p : *real) mountpoints.push_back(p.Mountpoint);
  // zfs kept; of the FUSE mounts, lxcfs (the system's own state) is left out, a remote
  // filesystem and a disk through FUSE are real.
  EXPECT_EQ(mountpoints, (std::vector<std::string>{"/", "/boot/efi", "/media/My Disk", "/home",
                                                   "/mnt/remote", "/mnt/windows"}));

  base::Result<std::chrono::nanoseconds> up = reader.Uptime();
  ASSERT_TRUE(up.ok());
  EXPECT_EQ(FormatDuration(*up), "1h2m5s");
}

TEST(LinuxReader, CPUPercentOnAHostRunningGuests) {
  FixtureTree tree;
  tree.Write("proc/stat", kStatGuest1);
  LinuxReader reader(tree.Root(),
                     [&](std::chrono::nanoseconds) { tree.Write("proc/stat", kStatGuest2); });
  base::Result<std::vector<double>> cpu = reader.CPUPercent(100ms);
  ASSERT_TRUE(cpu.ok()) << cpu.error().Message();
  EXPECT_DOUBLE_EQ(cpu->front(), 65.0);  // btop and htop: 260 busy of 400 ticks
}

// After the first call, each call measures from the reading of the call before it and
// never sleeps; a call with no previous reading (the first, the first after a failure)
// measures over its own short interval.
TEST(LinuxReader, CPUPercentSinceThePreviousCall) {
  FixtureTree tree;
  tree.Write("proc/stat", kStat1);
  std::vector<std::chrono::nanoseconds> slept;
  LinuxReader reader(tree.Root(), [&](std::chrono::nanoseconds d) {
    slept.push_back(d);
    tree.Write("proc/stat", kStat2);
  });
  const auto percent = [&] {
    base::Result<std::vector<double>> cpu = reader.CPUPercent(100ms);
    EXPECT_TRUE(cpu.ok()) << cpu.error().Message();
    return cpu ? cpu->front() : -1;
  };
  EXPECT_DOUBLE_EQ(percent(), 40.0);  // kStat1 to kStat2, over the sleep
  EXPECT_EQ(slept.size(), 1u);

  // kStat2 to this: busy 1000 of 2000 ticks. Over the whole time since kStat1 it would be
  // 1400 of 3000 (46.7 %).
  tree.Write("proc/stat", "cpu  1800 150 800 9400 300 10 20 5 0 0\n");
  EXPECT_DOUBLE_EQ(percent(), 50.0);
  // All 100 new ticks idle.
  tree.Write("proc/stat", "cpu  1800 150 800 9500 300 10 20 5 0 0\n");
  EXPECT_DOUBLE_EQ(percent(), 0.0);
  EXPECT_EQ(slept.size(), 1u);

  // Not one tick since the previous call (the kernel moved one tick from idle to user):
  // its percentage stands, and the next call measures from the older reading (100 busy
  // of 100, where from this one it would be 99 of 100).
  tree.Write("proc/stat", "cpu  1801 150 800 9499 300 10 20 5 0 0\n");
  EXPECT_DOUBLE_EQ(percent(), 0.0);
  tree.Write("proc/stat", "cpu  1850 150 850 9500 300 10 20 5 0 0\n");
  EXPECT_DOUBLE_EQ(percent(), 100.0);

  // A failed reading leaves nothing to measure from: the next one samples afresh.
  tree.Write("proc/stat", "garbage\n");
  EXPECT_FALSE(reader.CPUPercent(100ms).ok());
  tree.Write("proc/stat", kStat1);
  EXPECT_DOUBLE_EQ(percent(), 40.0);
  EXPECT_EQ(slept, (std::vector<std::chrono::nanoseconds>{100ms, 100ms}));
}

TEST(LinuxReader, MachineWithoutCpufreqAndOldKernel) {
  FixtureTree tree;
  tree.Write("proc/cpuinfo", kCpuInfoVM);
  tree.Write("proc/meminfo", kMemInfoOld);
  tree.Write("proc/mounts", "/dev/vda / ext4 rw 0 0\n");  // no proc/self/mounts
  LinuxReader reader(tree.Root());

  base::Result<std::vector<CPUInfoStat>> info = reader.CPUInfo();
  ASSERT_TRUE(info.ok());
  ASSERT_EQ(info->size(), 2u);
  EXPECT_DOUBLE_EQ(info->front().Mhz, 2445.412);
  EXPECT_EQ(*reader.Counts(CpuUnit::kLogical), 2);
  EXPECT_EQ(*reader.Counts(CpuUnit::kPhysicalCore), 2);

  base::Result<VirtualMemoryStat> mem = reader.VirtualMemory();
  ASSERT_TRUE(mem.ok());
  EXPECT_EQ(mem->Available, 256000ull * 1024);
  EXPECT_EQ(mem->Used, 768000ull * 1024);
  EXPECT_DOUBLE_EQ(mem->UsedPercent, 75.0);

  // No /proc/filesystems: nothing to tell pseudo filesystems by, so all are listed.
  base::Result<std::vector<PartitionStat>> parts = reader.Partitions(MountSet::kReal);
  ASSERT_TRUE(parts.ok());
  ASSERT_EQ(parts->size(), 1u);
  EXPECT_EQ(parts->front().Mountpoint, "/");

  // No /proc/stat: no CPU percentage.
  EXPECT_FALSE(reader.CPUPercent(0ns).ok());
}

TEST(LinuxReader, MachineWithoutFrequencyOrTopology) {
  FixtureTree tree;
  tree.Write("proc/cpuinfo", kCpuInfoARM);
  LinuxReader reader(tree.Root());
  base::Result<std::vector<CPUInfoStat>> info = reader.CPUInfo();
  ASSERT_TRUE(info.ok());
  ASSERT_EQ(info->size(), 3u);
  EXPECT_EQ(info->front().Mhz, 0);
  EXPECT_EQ(*reader.Counts(CpuUnit::kLogical), 3);
  EXPECT_EQ(*reader.Counts(CpuUnit::kPhysicalCore), 3);
}

TEST(LinuxReader, CountsFromProcStatWhenCpuinfoHasNoEntries) {
  FixtureTree tree;
  tree.Write("proc/cpuinfo", "vendor : something\n");
  tree.Write("proc/stat", kStat1);
  LinuxReader reader(tree.Root());
  EXPECT_EQ(*reader.Counts(CpuUnit::kLogical), 2);
  EXPECT_EQ(*reader.Counts(CpuUnit::kPhysicalCore), 2);
  base::Result<std::vector<CPUInfoStat>> info = reader.CPUInfo();
  ASSERT_TRUE(info.ok());
  EXPECT_TRUE(info->empty());
}

TEST(LinuxReader, EmptyTreeGivesErrors) {
  FixtureTree tree;
  LinuxReader reader(tree.Root(), [](std::chrono::nanoseconds) {});
  EXPECT_FALSE(reader.CPUPercent(100ms).ok());
  EXPECT_FALSE(reader.CPUInfo().ok());
  EXPECT_FALSE(reader.Counts(CpuUnit::kLogical).ok());
  EXPECT_FALSE(reader.Counts(CpuUnit::kPhysicalCore).ok());
  EXPECT_FALSE(reader.VirtualMemory().ok());
  EXPECT_FALSE(reader.Partitions(MountSet::kReal).ok());
  EXPECT_FALSE(reader.Uptime().ok());
  EXPECT_FALSE(reader.Usage(tree.Root() + "/does/not/exist").ok());
  EXPECT_EQ(reader.CPUInfo().error().Message(), "reading processor information: reading " +
                                                    tree.Root() +
                                                    "/proc/cpuinfo: No such file or directory");
}

TEST(LinuxReader, EmptyAndTruncatedFiles) {
  FixtureTree tree;
  for (const char* f : {"proc/cpuinfo", "proc/stat", "proc/meminfo", "proc/self/mounts",
                        "proc/filesystems", "proc/uptime"}) {
    tree.Write(f, "");
  }
  LinuxReader reader(tree.Root(), [](std::chrono::nanoseconds) {});
  EXPECT_FALSE(reader.CPUPercent(100ms).ok());
  base::Result<std::vector<CPUInfoStat>> info = reader.CPUInfo();
  ASSERT_TRUE(info.ok());
  EXPECT_TRUE(info->empty());
  EXPECT_FALSE(reader.Counts(CpuUnit::kLogical).ok());
  EXPECT_FALSE(reader.VirtualMemory().ok());
  base::Result<std::vector<PartitionStat>> parts = reader.Partitions(MountSet::kReal);
  ASSERT_TRUE(parts.ok());
  EXPECT_TRUE(parts->empty());
  EXPECT_FALSE(reader.Uptime().ok());

  tree.Write("proc/stat", "cpu 1 2");
  tree.Write("proc/meminfo", "MemTot");
  tree.Write("proc/self/mounts", "/dev/sda1 /mn");
  EXPECT_FALSE(reader.CPUPercent(100ms).ok());
  EXPECT_FALSE(reader.VirtualMemory().ok());
  EXPECT_TRUE(reader.Partitions(MountSet::kAll)->empty());
}

TEST(LinuxReader, UsageOfTemporaryDirectory) {
  FixtureTree tree;
  LinuxReader reader;
  base::Result<UsageStat> u = reader.Usage(tree.Root());
  ASSERT_TRUE(u.ok()) << u.error().Message();
  EXPECT_EQ(u->Path, tree.Root());
  EXPECT_EQ(u->Total, testsupport::FilesystemBytes(tree.Root()));
  EXPECT_LE(u->Used, u->Total);
  EXPECT_GE(u->UsedPercent, 0);
  EXPECT_LE(u->UsedPercent, 100);
}

// ---- What the reader keeps between calls ----

// Each step changes the tree, then the summary of a caching reader is the one a reader that
// keeps nothing gives: the frequency shown is read every time where it can change, the
// counts when the online processors change or cannot be told.
TEST(LinuxReader, CPUSummaryKeptIsTheSummaryRead) {
  FixtureTree tree;
  const std::string freq0 = "sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq";
  const std::string online = "sys/devices/system/cpu/online";
  std::string cpuinfo = kCpuInfoHT;
  auto setMhz = [&](const std::string& from, const std::string& to) {
    cpuinfo.replace(cpuinfo.find(from), from.size(), to);
    tree.Write("proc/cpuinfo", cpuinfo);
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    CPUSummaryStat want;  // Physical 0: an error
  } steps[] = {
      {"cpufreq's maximum",
       [&] {
         tree.Write("proc/cpuinfo", cpuinfo);
         tree.Write(online, "0-3\n");
         tree.Write(freq0, "3100000\n");
       },
       {2, 4, 3100}},
      {"the maximum changes (turbo off)", [&] { tree.Write(freq0, "2900000\n"); }, {2, 4, 2900}},
      {"no cpufreq: the first entry's cpu MHz",
       [&] { fs::remove(fs::path(tree.Root()) / freq0); },
       {2, 4, 2712.345}},
      {"cpu MHz moves", [&] { setMhz("2712.345", "1800.500"); }, {2, 4, 1800.5}},
      {"a later entry's cpu MHz is not shown",
       [&] { setMhz("2699.000", "999.000"); },
       {2, 4, 1800.5}},
      {"processors go offline",
       [&] {
         tree.Write("proc/cpuinfo", kCpuInfoVM);
         tree.Write(online, "0-1\n");
       },
       {2, 2, 2445.412}},
      {"no online list: read whole every time",
       [&] {
         fs::remove(fs::path(tree.Root()) / online);
         tree.Write("proc/cpuinfo", kCpuInfoARM);
       },
       {3, 3, 0}},
      {"no cpuinfo", [&] { fs::remove(fs::path(tree.Root()) / "proc/cpuinfo"); }, {0, 0, 0}},
      {"back", [&] { tree.Write("proc/cpuinfo", kCpuInfoVM); }, {2, 2, 2445.412}},
  };
  LinuxReader cached(tree.Root());
  LinuxReader uncached(tree.Root());
  uncached.SetCaching(false);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    for (int repeat = 0; repeat < 2; ++repeat) {
      base::Result<CPUSummaryStat> a = cached.CPUSummary();
      base::Result<CPUSummaryStat> b = uncached.CPUSummary();
      ASSERT_EQ(a.ok(), step.want.Physical != 0);
      ASSERT_EQ(b.ok(), a.ok());
      if (!a) {
        EXPECT_EQ(a.error().Message(), b.error().Message());
        continue;
      }
      EXPECT_EQ(*a, step.want);
      EXPECT_EQ(*b, step.want);
    }
  }
}

// The counts are built once for a set of online processors: a cpuinfo that says otherwise
// while the set stays is not read again.
TEST(LinuxReader, CPUSummaryCountsStayWhileTheOnlineProcessorsDo) {
  FixtureTree tree;
  tree.Write("proc/cpuinfo", kCpuInfoHT);
  tree.Write("sys/devices/system/cpu/online", "0-3\n");
  tree.Write("sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "3100000\n");
  LinuxReader reader(tree.Root());
  ASSERT_EQ(*reader.CPUSummary(), (CPUSummaryStat{2, 4, 3100}));
  tree.Write("proc/cpuinfo", kCpuInfoARM);
  EXPECT_EQ(*reader.CPUSummary(), (CPUSummaryStat{2, 4, 3100}));
  tree.Write("sys/devices/system/cpu/online", "0-2\n");
  EXPECT_EQ(*reader.CPUSummary(), (CPUSummaryStat{3, 3, 3100}));
}

// Where the first entry's "cpu MHz" cannot change (an x86 guest without cpufreq or the
// APERF/MPERF counters), it is read once: a frequency the fixture changes behind the
// reader's back shows only when the online processors change. A cpufreq driver that comes
// later is still read first, and once it goes, "cpu MHz" is read once more (while it was
// there, the kernel printed cpufreq's current frequency in it).
TEST(LinuxReader, CPUSummaryReadsAFixedFrequencyOnce) {
  FixtureTree tree;
  const std::string online = "sys/devices/system/cpu/online";
  const std::string freq0 = "sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq";
  auto cpuinfo = [](const char* mhz) {
    return std::string("processor\t: 0\nmodel name\t: QEMU Virtual CPU\ncpu MHz\t\t: ") + mhz +
           "\nflags\t\t: fpu tsc hypervisor\n\n";
  };
  tree.Write("proc/cpuinfo", cpuinfo("2596.140"));
  tree.Write(online, "0\n");
  LinuxReader reader(tree.Root());
  ASSERT_EQ(*reader.CPUSummary(), (CPUSummaryStat{1, 1, 2596.14}));
  tree.Write("proc/cpuinfo", cpuinfo("1000.000"));
  EXPECT_EQ(*reader.CPUSummary(), (CPUSummaryStat{1, 1, 2596.14}));
  tree.Write(freq0, "3100000\n");
  EXPECT_EQ(*reader.CPUSummary(), (CPUSummaryStat{1, 1, 3100}));
  fs::remove(fs::path(tree.Root()) / freq0);
  EXPECT_EQ(*reader.CPUSummary(), (CPUSummaryStat{1, 1, 1000}));
  tree.Write("proc/cpuinfo", cpuinfo("1200.000"));
  EXPECT_EQ(*reader.CPUSummary(), (CPUSummaryStat{1, 1, 1000}));
  tree.Write(online, "0-1\n");
  EXPECT_EQ(*reader.CPUSummary(), (CPUSummaryStat{1, 1, 1200}));
}

// A summary built while cpufreq was there keeps no "cpu MHz": that was cpufreq's current
// frequency, and once cpufreq goes the kernel prints another.
TEST(LinuxReader, CPUSummaryReadsCpuMhzAgainOnceCpufreqGoes) {
  FixtureTree tree;
  const std::string freq0 = "sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq";
  tree.Write("proc/cpuinfo", "processor\t: 0\ncpu MHz\t\t: 800.000\nflags\t\t: fpu tsc\n\n");
  tree.Write("sys/devices/system/cpu/online", "0\n");
  tree.Write(freq0, "2000000\n");
  LinuxReader reader(tree.Root());
  ASSERT_EQ(*reader.CPUSummary(), (CPUSummaryStat{1, 1, 2000}));
  tree.Write("proc/cpuinfo", "processor\t: 0\ncpu MHz\t\t: 2596.140\nflags\t\t: fpu tsc\n\n");
  fs::remove(fs::path(tree.Root()) / freq0);
  EXPECT_EQ(*reader.CPUSummary(), (CPUSummaryStat{1, 1, 2596.14}));
}

// statvfs once for each place (device and mount root), answers in the paths' order, the
// same as Usage path by path.
TEST(LinuxReader, UsagesAskEachPlaceOnce) {
  FixtureTree tree;
  tree.Write("proc/self/mounts",
             "/dev/sda2 / ext4 rw 0 0\n/dev/sda2 /mnt/a ext4 rw 0 0\n"
             "/dev/sda2 /mnt/b ext4 rw 0 0\n/dev/sda2 /mnt/c ext4 rw 0 0\n"
             "/dev/sdb1 /home ext4 rw 0 0\n");
  tree.Write("proc/self/mountinfo",
             "21 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
             "22 21 8:2 /srv /mnt/a rw - ext4 /dev/sda2 rw\n"
             "23 21 8:2 /srv /mnt/b rw - ext4 /dev/sda2 rw\n"
             "24 21 8:2 /srv/x /mnt/c rw - ext4 /dev/sda2 rw\n"
             "25 21 8:17 / /home rw - ext4 /dev/sdb1 rw\n");
  std::mutex mu;
  std::vector<std::string> asked;  // guarded by mu
  auto stat = [&](const std::string& path, struct statvfs& out) {
    std::lock_guard lock(mu);
    asked.push_back(path);
    if (path == "/missing") return ENOENT;
    // Binds of one directory answer alike; the size tells the places apart.
    out.f_blocks = path == "/mnt/b" ? 6 : path.size();
    out.f_bfree = 1;
    out.f_bavail = 1;
    out.f_frsize = 4096;
    return 0;
  };
  const std::vector<std::string> paths = {"/mnt/a", "/",        "/mnt/b", "/home",
                                          "/mnt/c", "/missing", "/mnt/a"};
  LinuxReader cached(tree.Root(), nullptr, stat);
  ASSERT_TRUE(cached.Partitions(MountSet::kReal).ok());
  const std::vector<base::Result<UsageStat>> got = cached.Usages(paths);
  EXPECT_EQ(asked, (std::vector<std::string>{"/mnt/a", "/", "/home", "/mnt/c", "/missing"}));
  // The paths of one place share its answer, which names the first of them.
  asked.clear();
  const std::vector<std::string_view> views(paths.begin(), paths.end());
  PlaceUsages shared;
  cached.UsagesByPlace(views, shared);
  EXPECT_EQ(asked, (std::vector<std::string>{"/mnt/a", "/", "/home", "/mnt/c", "/missing"}));
  EXPECT_EQ(shared.answerOf, (std::vector<std::size_t>{0, 1, 0, 2, 3, 4, 0}));
  ASSERT_EQ(shared.answers.size(), 5u);
  ASSERT_TRUE(shared.answers[0].ok());
  EXPECT_EQ(shared.answers[0]->Path, "/mnt/a");
  asked.clear();
  LinuxReader uncached(tree.Root(), nullptr, stat);
  uncached.SetCaching(false);
  const std::vector<base::Result<UsageStat>> want = uncached.Usages(paths);
  EXPECT_EQ(asked, paths);
  ASSERT_EQ(got.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    ASSERT_EQ(got[i].ok(), want[i].ok());
    if (!got[i]) {
      EXPECT_EQ(got[i].error().Message(), want[i].error().Message());
      continue;
    }
    EXPECT_EQ(got[i]->Path, paths[i]);
    EXPECT_EQ(got[i]->Total, want[i]->Total);
    EXPECT_EQ(got[i]->Used, want[i]->Used);
    EXPECT_EQ(got[i]->Free, want[i]->Free);
  }
}

// Files of 17 MiB, larger than any machine's, are read whole: what comes after a long line
// is still seen.
TEST(LinuxReader, LargeFilesAreReadWhole) {
  const std::string kLong(17 << 20, '0');
  FixtureTree tree;
  tree.Write("proc/meminfo", "Padding: " + kLong + "\n" + kMemInfo);
  tree.Write("proc/stat", std::string(kStat1) + "intr " + kLong + "\n");
  tree.Write("proc/uptime", "12.50" + std::string(17 << 20, ' ') + "3.00\n");
  tree.Write("proc/cpuinfo", std::string(kCpuInfoHT) + "\nflags\t: " + kLong + "\n\n" +
                                 "processor\t: 4\nmodel name\t: last\n");
  LinuxReader reader(tree.Root(), [](std::chrono::nanoseconds) {});
  const base::Result<VirtualMemoryStat> memory = reader.VirtualMemory();
  ASSERT_TRUE(memory.ok()) << memory.error().Message();
  EXPECT_EQ(memory->Total, 16384000ull * 1024);
  const base::Result<std::vector<double>> cpu = reader.CPUPercent(1ms);
  EXPECT_TRUE(cpu.ok()) << cpu.error().Message();
  const base::Result<std::chrono::nanoseconds> uptime = reader.Uptime();
  ASSERT_TRUE(uptime.ok()) << uptime.error().Message();
  EXPECT_EQ(*uptime, 12500ms);
  const base::Result<std::vector<CPUInfoStat>> info = reader.CPUInfo();
  ASSERT_TRUE(info.ok()) << info.error().Message();
  ASSERT_FALSE(info->empty());
  EXPECT_EQ(info->back().ModelName, "last");
}

// A container host's mount table: thousands of bind mounts of one directory, a mountinfo
// of over 16 MiB. Read whole, it tells that they are one place: one statvfs for them all
// rather than one for each mount every frame.
TEST(LinuxReader, LargeMountTableSharesOnePlace) {
  constexpr int kMounts = 6000;
  const std::string root = "/" + std::string(3000, 'r');
  std::string mounts = "/dev/sda2 / ext4 rw 0 0\n";
  std::string info = "21 1 8:2 / / rw - ext4 /dev/sda2 rw\n";
  std::vector<std::string> paths;
  for (int i = 0; i < kMounts; ++i) {
    paths.push_back("/c/" + std::to_string(i));
    mounts += "/dev/sda2 " + paths.back() + " ext4 rw 0 0\n";
    info += std::to_string(100 + i) + " 21 8:2 " + root + " " + paths.back() +
            " rw - ext4 /dev/sda2 rw\n";
  }
  ASSERT_GT(info.size(), std::size_t{16} << 20);
  FixtureTree tree;
  tree.Write("proc/self/mounts", mounts);
  tree.Write("proc/self/mountinfo", info);
  std::atomic<int> asked{0};
  LinuxReader reader(tree.Root(), nullptr, [&](const std::string&, struct statvfs& out) {
    ++asked;
    out.f_blocks = 10;
    out.f_frsize = 4096;
    return 0;
  });
  const base::Result<std::shared_ptr<const std::vector<PartitionStat>>> table =
      reader.PartitionTable(MountSet::kReal);
  ASSERT_TRUE(table.ok()) << table.error().Message();
  EXPECT_EQ((*table)->size(), std::size_t{kMounts} + 1);
  const std::vector<std::string_view> views(paths.begin(), paths.end());
  PlaceUsages usages;
  reader.UsagesByPlace(views, usages);
  EXPECT_EQ(asked, 1);
  ASSERT_EQ(usages.answers.size(), 1u);
  EXPECT_TRUE(usages.answers[0].ok());
  // The same with the table's own mount points, as the screen hands them: "/" and the
  // binds' one place.
  std::vector<std::string_view> own;
  for (const PartitionStat& p : **table) own.push_back(p.Mountpoint);
  reader.UsagesByPlace(own, usages);
  EXPECT_EQ(asked, 3);
  ASSERT_EQ(usages.answers.size(), 2u);
  std::vector<std::size_t> want(own.size(), 1);
  want[0] = 0;
  EXPECT_EQ(usages.answerOf, want);
}

// Past the reader's limit a file fails visibly, naming the file and the limit, with EFBIG
// as the cause: a mount table (either file) as the whole table, a /proc file as its reading.
TEST(LinuxReader, FilesPastTheLimitFail) {
  const std::string kLong((1 << 20) + 1, 'x');
  // What fails, as the screen asks for it.
  const auto table = [](LinuxReader& r) -> base::Status {
    auto t = r.PartitionTable(MountSet::kReal);
    return t ? base::Ok() : base::Status(t.error());
  };
  const auto memory = [](LinuxReader& r) -> base::Status {
    auto m = r.VirtualMemory();
    return m ? base::Ok() : base::Status(m.error());
  };
  const struct {
    const char* file;
    std::string text;
    std::function<base::Status(LinuxReader&)> read;
    std::string want;  // ROOT stands for the tree's root
  } cases[] = {
      {"proc/self/mountinfo", "21 1 8:2 / / rw - ext4 /dev/sda2 rw\n" + kLong, table,
       "reading mounted filesystems: reading ROOT/proc/self/mountinfo: more than 1 MiB: File too "
       "large"},
      {"proc/self/mounts", "/dev/sda2 / ext4 rw 0 0\n" + kLong, table,
       "reading mounted filesystems: reading ROOT/proc/self/mounts: more than 1 MiB: File too "
       "large"},
      {"proc/meminfo", std::string(kMemInfo) + kLong, memory,
       "reading memory information: reading ROOT/proc/meminfo: more than 1 MiB: File too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    FixtureTree tree;
    tree.Write("proc/self/mounts", "/dev/sda2 / ext4 rw 0 0\n");
    tree.Write("proc/self/mountinfo", "21 1 8:2 / / rw - ext4 /dev/sda2 rw\n");
    tree.Write(c.file, c.text);
    LinuxReader reader(tree.Root());
    reader.SetReadLimit(1 << 20);
    std::string want = c.want;
    want.replace(want.find("ROOT"), 4, tree.Root());
    const base::Status st = c.read(reader);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().Message(), want);
    EXPECT_EQ(st.error().Errno(), EFBIG);
    // A file of just the limit is read.
    tree.Write(c.file, c.text.substr(0, 1 << 20));
    EXPECT_TRUE(c.read(reader).ok());
  }
}

// The kernel's files stay open between reads and are read again from their start: each
// read gives the kernel's figures of the moment.
TEST(LinuxReader, KeptProcFilesReadFresh) {
  LinuxReader reader;
  const base::Result<std::chrono::nanoseconds> first = reader.Uptime();
  ASSERT_TRUE(first.ok()) << first.error().Message();
  base::Result<std::chrono::nanoseconds> later = first;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (later.ok() && *later == *first && std::chrono::steady_clock::now() < deadline) {
    later = reader.Uptime();
  }
  ASSERT_TRUE(later.ok()) << later.error().Message();
  EXPECT_GT(*later, *first);
  for (int i = 0; i < 2; ++i) {
    const base::Result<VirtualMemoryStat> memory = reader.VirtualMemory();
    ASSERT_TRUE(memory.ok()) << memory.error().Message();
    EXPECT_GT(memory->Total, 0u);
    const base::Result<std::vector<double>> cpu = reader.CPUPercent(std::chrono::milliseconds(20));
    ASSERT_TRUE(cpu.ok()) << cpu.error().Message();
  }
}

// In a mount namespace of its own (root only): the kept mount table follows a mount and
// an unmount as soon as they are made, and stays the kernel's between them.
TEST(LinuxReader, MountTableFollowsTheKernel) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  constexpr int kRootNotAMountPoint = 77;
  FixtureTree dir;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Exit codes tell the parent which check failed.
    if (::unshare(CLONE_NEWNS) != 0) ::_exit(10);
    // In a chroot whose / is not a mount point the mounts cannot be kept private, and the
    // fixture's mount would reach the host's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      ::_exit(errno == EINVAL ? kRootNotAMountPoint : 11);
    }
    LinuxReader reader;
    auto has = [&](MountSet which) {
      base::Result<std::vector<PartitionStat>> parts = reader.Partitions(which);
      if (!parts) ::_exit(12);
      return std::any_of(parts->begin(), parts->end(),
                         [&](const PartitionStat& p) { return p.Mountpoint == dir.Root(); });
    };
    if (has(MountSet::kAll) || has(MountSet::kReal)) ::_exit(13);
    if (::mount("fixture", dir.Root().c_str(), "tmpfs", 0, "size=1m") != 0) ::_exit(14);
    if (!has(MountSet::kAll) || has(MountSet::kReal)) ::_exit(15);  // tmpfs is a pseudo filesystem
    std::vector<base::Result<UsageStat>> u = reader.Usages({dir.Root()});
    if (!u[0] || u[0]->Total != 1u << 20) ::_exit(16);
    if (!has(MountSet::kAll)) ::_exit(17);  // unchanged: kept
    if (::umount(dir.Root().c_str()) != 0) ::_exit(18);
    if (has(MountSet::kAll)) ::_exit(19);
    u = reader.Usages({dir.Root()});
    if (!u[0] || u[0]->Total == 1u << 20) ::_exit(20);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kRootNotAMountPoint) {
    GTEST_SKIP() << "/ is not a mount point (a chroot): a test mount would reach the host";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- The Linux reader on the real machine ----

TEST(LinuxReader, RealMachine) {
  LinuxReader reader;  // the running system, root "/"

  base::Result<std::vector<double>> cpu = reader.CPUPercent(20ms);
  ASSERT_TRUE(cpu.ok()) << cpu.error().Message();
  ASSERT_EQ(cpu->size(), 1u);
  EXPECT_GE(cpu->front(), 0);
  EXPECT_LE(cpu->front(), 100);

  base::Result<std::vector<CPUInfoStat>> info = reader.CPUInfo();
  ASSERT_TRUE(info.ok()) << info.error().Message();
  EXPECT_FALSE(info->empty());
  for (const CPUInfoStat& e : *info) {
    EXPECT_GE(e.Mhz, 0);
    EXPECT_LT(e.Mhz, 100000);
  }

  base::Result<int> logical = reader.Counts(CpuUnit::kLogical);
  base::Result<int> physical = reader.Counts(CpuUnit::kPhysicalCore);
  ASSERT_TRUE(logical.ok() && physical.ok());
  EXPECT_GE(*logical, 1);
  EXPECT_GE(*physical, 1);
  EXPECT_LE(*physical, *logical);
  EXPECT_EQ(static_cast<long>(*logical), static_cast<long>(info->size()));

  base::Result<VirtualMemoryStat> mem = reader.VirtualMemory();
  ASSERT_TRUE(mem.ok()) << mem.error().Message();
  EXPECT_GT(mem->Total, 0u);
  EXPECT_LE(mem->Used, mem->Total);
  EXPECT_EQ(mem->Used + mem->Available, mem->Total);
  EXPECT_GE(mem->UsedPercent, 0);
  EXPECT_LE(mem->UsedPercent, 100);

  base::Result<std::vector<PartitionStat>> all = reader.Partitions(MountSet::kAll);
  base::Result<std::vector<PartitionStat>> real = reader.Partitions(MountSet::kReal);
  ASSERT_TRUE(all.ok() && real.ok());
  EXPECT_FALSE(all->empty());
  EXPECT_LE(real->size(), all->size());
  for (const PartitionStat& p : *real) {
    EXPECT_NE(p.Fstype, "proc");
    EXPECT_NE(p.Fstype, "sysfs");
  }

  // Whatever holds / (a disk, a chroot's directory, a root in memory, which may have no
  // size): the size the kernel gives for it.
  base::Result<UsageStat> root = reader.Usage("/");
  ASSERT_TRUE(root.ok()) << root.error().Message();
  EXPECT_EQ(root->Total, testsupport::FilesystemBytes("/"));
  EXPECT_LE(root->Used, root->Total);
  EXPECT_GE(root->UsedPercent, 0);
  EXPECT_LE(root->UsedPercent, 100);

  base::Result<std::string> host = reader.HostName();
  ASSERT_TRUE(host.ok());
  EXPECT_FALSE(host->empty());
  char buf[256] = {};
  ASSERT_EQ(::gethostname(buf, sizeof buf - 1), 0);
  EXPECT_EQ(*host, buf);

  base::Result<std::chrono::nanoseconds> up = GetSystemUptime();
  ASSERT_TRUE(up.ok()) << up.error().Message();
  EXPECT_GT(up->count(), 0);
  base::Result<std::chrono::nanoseconds> up2 = reader.Uptime();
  ASSERT_TRUE(up2.ok());
  EXPECT_GE(*up2, *up);
}

}  // namespace
}  // namespace sysstat

/*
 * Checks the parsers and calculations behind the system figures by handing them text or numbers
 * directly and comparing the results with known answers. Parsers that can fail return a
 * base::Result, so tests assert ok() before reading the value; the list parsers instead return
 * empty or default fields for input they cannot use. Some tests chain the steps: two parsed CPU
 * readings go on to BusyPercent, and parsed cpuinfo entries to PhysicalCoreCount. The tests share
 * no mutable state and can run in any order. The last one feeds damaged text to many of the
 * parsers and ignores what they return.
 */
#include "sysstat/sysstat.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <unordered_map>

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

// ---- /proc/stat ----

TEST(ParseProcStat, FirstLine) {
  base::Result<CPUTimes> t = ParseProcStat(kStat1);
  // Has to be an ASSERT: the lines below read through the result, which holds a value only on
  // success.
  ASSERT_TRUE(t.ok()) << t.error().Message();
  EXPECT_EQ(t->User, 1000u);
  EXPECT_EQ(t->Nice, 50u);
  EXPECT_EQ(t->System, 300u);
  EXPECT_EQ(t->Idle, 8000u);
  EXPECT_EQ(t->Iowait, 100u);
  EXPECT_EQ(t->Irq, 10u);
  EXPECT_EQ(t->Softirq, 20u);
  EXPECT_EQ(t->Steal, 5u);
  // 1000 + 50 + 300 + 8000 + 100 + 10 + 20 + 5 = 9485. Busy leaves out idle and iowait: 9485 -
  // 8000 - 100 = 1385.
  EXPECT_EQ(t->Total(), 9485);
  EXPECT_EQ(t->Busy(), 1385);
}

TEST(ParseProcStat, GuestTimesAreInsideUserAndNice) {
  base::Result<CPUTimes> t = ParseProcStat("cpu 10 20 3 4 5 6 7 8 9 10 11 12\n");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->Guest, 9u);
  EXPECT_EQ(t->GuestNice, 10u);
  // 10 + 20 + 3 + 4 + 5 + 6 + 7 + 8 = 63. Adding the guest fields 9 and 10 would count that time
  // twice, as user and nice already contain it.
  EXPECT_EQ(t->Total(), 63);  // user to steal; fields after the tenth are ignored
  EXPECT_EQ(t->Busy(), 63 - 4 - 5);
}

// A machine running virtual machines: the kernel counts their time in user (guest) and
// nice (guest_nice) as well. The figures are those that btop and htop show for the same
// two readings: busy = total - idle - iowait over total = user + nice + system + idle +
// iowait + irq + softirq + steal.
TEST(BusyPercent, GuestTimesCountedOnce) {
  struct Case {
    const char* before;
    const char* after;
    double want;  // counting the guest times twice gave:
  } cases[] = {
      // All of the user time a guest's, half the machine busy: 66.7 % when counted twice.
      {"cpu 0 0 0 0 0 0 0 0 0 0", "cpu 100 0 0 100 0 0 0 0 100 0", 50.0},
      // Three quarters busy: 85.7 % when counted twice.
      {"cpu 0 0 0 0 0 0 0 0 0 0", "cpu 300 0 0 100 0 0 0 0 300 0", 75.0},
      // kStatGuest1 to kStatGuest2: 74.5 % when counted twice.
      {kStatGuest1, kStatGuest2, 65.0},
  };
  for (const Case& c : cases) {
    base::Result<CPUTimes> a = ParseProcStat(c.before);
    base::Result<CPUTimes> b = ParseProcStat(c.after);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_DOUBLE_EQ(BusyPercent(*a, *b), c.want) << c.after;
  }
}

// Four times are the minimum; the missing later ones read as 0, so the total is 10 + 20 + 30 + 40
// = 100. The final line feed is optional too.
TEST(ParseProcStat, OldKernelWithFourTimes) {
  base::Result<CPUTimes> t = ParseProcStat("cpu 10 20 30 40");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->Idle, 40u);
  EXPECT_EQ(t->Iowait, 0u);
  EXPECT_EQ(t->Total(), 100);
}

TEST(ParseProcStat, Malformed) {
  // The summary line must come first, start with exactly "cpu" and hold at least four unsigned
  // whole numbers. One bad field fails the whole parse, including a number too large for 64 bits,
  // and a valid line after a garbage one is not searched for.
  for (const char* text : {"", "\n", "cpu", "cpu 1 2 3", "cpu0 1 2 3 4 5", "intr 1 2 3 4 5\n",
                           "cpu 1 2 x 4 5", "cpu 1 2 -3 4 5", "cpu 1 2 3 4.5 5",
                           "cpu 99999999999999999999999 2 3 4", "garbage\ncpu 1 2 3 4 5"}) {
    EXPECT_FALSE(ParseProcStat(text).ok()) << '"' << text << '"';
  }
}

TEST(CountProcStatCPUs, CountsNumberedLines) {
  EXPECT_EQ(CountProcStatCPUs(kStat1), 2);
  EXPECT_EQ(CountProcStatCPUs(""), 0);
  // Only "cpu" followed by digits counts, so the summary line and "cpux" are passed over and
  // "cpu12" gives 1. The result is the number of such lines, not the highest index plus one.
  EXPECT_EQ(CountProcStatCPUs("cpu 1 2 3 4\ncpux 1\ncpu12 1 2\n"), 1);
}

TEST(BusyPercent, Formula) {
  base::Result<CPUTimes> a = ParseProcStat(kStat1);
  base::Result<CPUTimes> b = ParseProcStat(kStat2);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_DOUBLE_EQ(BusyPercent(*a, *b), 40.0);
  EXPECT_EQ(BusyPercent(*a, *a), 0);  // nothing grew
  // With the readings swapped, busy and total both shrink. Dividing the two negative differences
  // would give a plausible 40 %, so a shrinking busy time has to be caught before the division.
  EXPECT_EQ(BusyPercent(*b, *a), 0);  // busy shrank

  // Only User and Idle are set here; the sums below need the other times to start at 0.
  CPUTimes before, after;
  before.User = 10;
  before.Idle = 90;
  after.User = 20;  // busy grew by 10
  after.Idle = 80;  // total did not grow
  // Busy goes from 10 to 20 while the total stays at 100, so the formula would divide by zero.
  // Busy growth without total growth is reported as 100.
  EXPECT_EQ(BusyPercent(before, after), 100);

  after.Idle = 0;  // total shrank as well
  // The total falls from 100 to 20 while busy still grows by 10; the plain quotient 10 / -80 would
  // be a negative percentage.
  EXPECT_EQ(BusyPercent(before, after), 100);

  after = before;
  after.User = 110;  // all of the growth busy
  EXPECT_EQ(BusyPercent(before, after), 100);

  after = before;
  after.Idle = 190;  // only idle grew
  EXPECT_EQ(BusyPercent(before, after), 0);
}

// ---- /proc/cpuinfo ----

TEST(ParseCpuInfo, HyperThreaded) {
  std::vector<CPUInfoStat> e = ParseCpuInfo(kCpuInfoHT);
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].CPU, 0);
  EXPECT_EQ(e[3].CPU, 3);
  EXPECT_EQ(e[0].VendorID, "GenuineIntel");
  EXPECT_EQ(e[0].ModelName, "Intel(R) Core(TM) i5-7200U CPU @ 2.50GHz");
  EXPECT_EQ(e[0].PhysicalID, "0");
  EXPECT_EQ(e[1].CoreID, "1");
  EXPECT_EQ(e[2].Cores, 2);
  EXPECT_DOUBLE_EQ(e[0].Mhz, 2712.345);
  EXPECT_DOUBLE_EQ(e[3].Mhz, 2650.0);
  // Four logical CPUs share two cores. The count is of distinct pairs of physical id and core id,
  // not of entries.
  EXPECT_EQ(PhysicalCoreCount(e), 2);
}

TEST(ParseCpuInfo, TwoSockets) {
  std::vector<CPUInfoStat> e = ParseCpuInfo(kCpuInfoVM);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(PhysicalCoreCount(e), 2);  // the same core id on two sockets
}

TEST(ParseCpuInfo, NoFrequencyNoTopology) {
  std::vector<CPUInfoStat> e = ParseCpuInfo(kCpuInfoARM);
  ASSERT_EQ(e.size(), 3u);
  for (const CPUInfoStat& s : e) {
    // Keys absent from the text leave 0 or an empty string; the entry itself is still kept.
    EXPECT_EQ(s.Mhz, 0);
    EXPECT_EQ(s.PhysicalID, "");
    EXPECT_EQ(s.CoreID, "");
  }
  EXPECT_EQ(PhysicalCoreCount(e), 3);  // neither id reported: the logical count
}

// Only the first entry counts: its frequency is the one shown.
TEST(CpuInfoMhzCanChange, ByTheFirstEntry) {
  // Ends with a blank line so that a case below can append a second processor entry to it. It
  // lists several tsc flags but not aperfmperf, the one that decides the answer.
  const std::string vmFlags =
      "processor\t: 0\ncpu MHz\t\t: 2596.140\n"
      "flags\t\t: fpu tsc constant_tsc tsc_known_freq hypervisor\n\n";
  const struct {
    const char* what;
    std::string text;
    bool want;
  } cases[] = {
      {"x86 with the APERF/MPERF counters", kCpuInfoHT, true},
      {"cpu MHz and no flags to tell", kCpuInfoVM, true},
      {"no cpu MHz (ARM)", kCpuInfoARM, false},
      {"x86 guest without the counters: the boot's frequency", vmFlags, false},
      {"the counters only on a later entry", vmFlags + "processor\t: 1\nflags\t: aperfmperf\n",
       false},
      {"a flag that only starts like it", "processor\t: 0\ncpu MHz\t: 1\nflags\t: aperfmperfx\n",
       false},
      {"nothing", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CpuInfoMhzCanChange(c.text), c.want) << c.what;
  }
}

TEST(ParseCpuInfo, Malformed) {
  EXPECT_TRUE(ParseCpuInfo("").empty());
  // Keys that come before any "processor" line belong to no entry and are dropped.
  EXPECT_TRUE(ParseCpuInfo("model name : x\ncpu MHz : 100\n").empty());
  // Each "processor" line opens a new entry, even without a blank line before it. Unusable values
  // do not fail the parse: a bad or empty processor number becomes the entry's position (0 and 2
  // here), and a frequency that is text, nan or out of range for a double becomes 0, as does a
  // negative core count.
  std::vector<CPUInfoStat> e = ParseCpuInfo(
      "processor : zz\ncpu MHz : fast\ncpu cores : -1\n"
      "processor : 7\ncpu MHz : nan\nprocessor:\ncpu MHz: 1e400\n"
      "processor\t: 9\ncpu MHz\t: 800.5");  // truncated: no final line feed
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].CPU, 0);  // not a number: its position
  EXPECT_EQ(e[0].Mhz, 0);
  EXPECT_EQ(e[0].Cores, 0);
  EXPECT_EQ(e[1].CPU, 7);
  EXPECT_EQ(e[1].Mhz, 0);
  EXPECT_EQ(e[2].CPU, 2);
  EXPECT_EQ(e[2].Mhz, 0);
  EXPECT_EQ(e[3].CPU, 9);
  EXPECT_DOUBLE_EQ(e[3].Mhz, 800.5);
}

TEST(ParseKhzAsMhz, Values) {
  base::Result<double> r = ParseKhzAsMhz("3400000\n");
  ASSERT_TRUE(r.ok());
  // The input is in kHz: 3400000 / 1000 = 3400 MHz.
  EXPECT_DOUBLE_EQ(*r, 3400.0);
  EXPECT_DOUBLE_EQ(*ParseKhzAsMhz("999600"), 999.6);
  // Zero and negative frequencies are errors, not values, and so is a second number after the
  // first.
  for (const char* text : {"", "\n", "0", "-5", "abc", "12 34"}) {
    EXPECT_FALSE(ParseKhzAsMhz(text).ok()) << text;
  }
}

// ---- /proc/meminfo ----

TEST(ParseMemInfo, WithMemAvailable) {
  base::Result<VirtualMemoryStat> m = ParseMemInfo(kMemInfo);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->Total, 16384000ull * 1024);
  EXPECT_EQ(m->Available, 4096000ull * 1024);
  // Used is derived as total minus available, not read from the text: 16384000 - 4096000 =
  // 12288000 kB, which is 75 % of the total. A kB here is 1024 bytes.
  EXPECT_EQ(m->Used, (16384000ull - 4096000ull) * 1024);
  EXPECT_DOUBLE_EQ(m->UsedPercent, 75.0);
}

TEST(ParseMemInfo, WithoutMemAvailable) {
  base::Result<VirtualMemoryStat> m = ParseMemInfo(kMemInfoOld);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->Total, 1024000ull * 1024);
  EXPECT_EQ(m->Available, (100000ull + 50000 + 106000) * 1024);  // MemFree + Buffers + Cached
  // The estimate of what is available is 256000 kB, so used is 1024000 - 256000 = 768000 kB, again
  // 75 %.
  EXPECT_EQ(m->Used, 768000ull * 1024);
  EXPECT_DOUBLE_EQ(m->UsedPercent, 75.0);
}

TEST(ParseMemInfo, Malformed) {
  const std::string kNoTotal = "invalid /proc/meminfo format: no MemTotal";
  const std::string kNoAvailable = "invalid /proc/meminfo format: neither MemAvailable nor MemFree";
  const std::string kZero = "invalid /proc/meminfo format: MemTotal is 0";
  // A value that cannot be parsed, or that overflows 64 bits, counts as if its line were absent,
  // hence the "no MemTotal" message for "lots". A total of 0 has its own error because the
  // percentage divides by it.
  const std::pair<const char*, std::string> cases[] = {
      {"", kNoTotal},
      {"MemFree: 10 kB\n", kNoTotal},
      {"MemTotal: lots kB\n", kNoTotal},
      {"MemTotal: 99999999999999999999 kB\n", kNoTotal},
      // What is available cannot be told: a total alone, or with buffers and caches only.
      {"MemTotal: 8388608 kB\n", kNoAvailable},
      {"MemTotal: 8388608 kB\nBuffers: 1024 kB\nCached: 2048 kB\n", kNoAvailable},
      {"MemTotal: 8388608 kB\nMemAvailable: many kB\n", kNoAvailable},
      {"MemTotal: 0 kB\nMemAvailable: 0 kB\n", kZero},
      {"MemTotal: 0 kB\nMemFree: 10 kB\n", kZero},
  };
  for (const auto& [text, want] : cases) {
    base::Result<VirtualMemoryStat> m = ParseMemInfo(text);
    ASSERT_FALSE(m.ok()) << text;
    EXPECT_EQ(m.error().Message(), want) << text;
  }
  // Available above total: nothing used.
  base::Result<VirtualMemoryStat> m = ParseMemInfo("MemTotal: 10 kB\nMemAvailable: 20 kB");
  ASSERT_TRUE(m.ok());
  // 10 - 20 in unsigned arithmetic would wrap to a huge number, so the difference stops at 0.
  EXPECT_EQ(m->Used, 0u);
  EXPECT_EQ(m->UsedPercent, 0);
  // MemFree alone is enough without MemAvailable.
  m = ParseMemInfo("MemTotal: 10 kB\nMemFree: 5 kB");
  ASSERT_TRUE(m.ok());
  EXPECT_DOUBLE_EQ(m->UsedPercent, 50.0);
  // No unit: bytes.
  m = ParseMemInfo("MemTotal: 2048\nMemAvailable: 1024\n");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->Total, 2048u);
  EXPECT_DOUBLE_EQ(m->UsedPercent, 50.0);
}

// ---- mounts ----

TEST(DecodeOctalEscapes, Table) {
  // An escape is a backslash and exactly three octal digits: \040 is 32, a space, and in \0401 the
  // last 1 is ordinary text. Anything else stays unchanged: too few digits, an 8 or 9, or a value
  // above 255 such as \777, which is 511.
  const std::pair<std::string, std::string> cases[] = {
      {"/media/My\\040Disk", "/media/My Disk"},
      {"a\\011b", "a\tb"},
      {"a\\012b", "a\nb"},
      {"a\\134b", "a\\b"},
      {"\\040\\040", "  "},
      {"plain", "plain"},
      {"", ""},
      {"end\\", "end\\"},
      {"short\\04", "short\\04"},
      {"bad\\089", "bad\\089"},
      {"big\\777", "big\\777"},  // above a byte: left as it is
      {"\\0401", " 1"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(DecodeOctalEscapes(in), want) << in;
}

TEST(ParseMounts, FieldsAndEscapes) {
  std::vector<PartitionStat> p = ParseMounts(kMounts);
  ASSERT_EQ(p.size(), 12u);
  EXPECT_EQ(p[0].Device, "sysfs");
  EXPECT_EQ(p[0].Mountpoint, "/sys");
  EXPECT_EQ(p[0].Fstype, "sysfs");
  EXPECT_EQ(p[4].Device, "/dev/sda2");
  EXPECT_EQ(p[4].Mountpoint, "/");
  EXPECT_EQ(p[4].Fstype, "ext4");
  EXPECT_EQ(p[4].Opts, "rw,relatime,errors=remount-ro");
  EXPECT_EQ(p[6].Mountpoint, "/media/My Disk");
}

TEST(ParseMounts, Malformed) {
  EXPECT_TRUE(ParseMounts("").empty());
  EXPECT_TRUE(ParseMounts("\n\n   \n").empty());
  // A line needs device, mount point and type; the options may be missing and are then empty. The
  // two-field lines, one of them cut off at the end of the text, are skipped without losing the
  // good line between them.
  std::vector<PartitionStat> p = ParseMounts("only two\n/dev/x /mnt ext4\n/dev/y /tr");
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].Mountpoint, "/mnt");
  EXPECT_EQ(p[0].Opts, "");
}

// Mount ID, parent, major:minor, root, mount point, options, optional fields, "-", type,
// source, super options.
TEST(ParseMountPlaces, DeviceAndRootOfTheTopMount) {
  const char* mountinfo =
      "21 1 8:2 / / rw,relatime - ext4 /dev/sda2 rw\n"
      "22 21 8:2 /srv /mnt/a rw - ext4 /dev/sda2 rw\n"
      "23 21 8:2 /srv /mnt/b rw - ext4 /dev/sda2 rw\n"
      "24 21 8:2 /srv/x /mnt/c rw - ext4 /dev/sda2 rw\n"
      "25 21 0:40 / /media/My\\040Disk rw - vfat /dev/sdb1 rw\n"
      // Mounted over: the later mount on /mnt/over is the one statvfs reaches.
      "26 21 8:2 / /mnt/over rw - ext4 /dev/sda2 rw\n"
      "27 26 0:41 / /mnt/over rw - tmpfs tmpfs rw\n"
      // /opt/in is hidden by a later mount on /opt above it.
      "28 21 0:42 / /opt/in rw - tmpfs tmpfs rw\n"
      "29 21 0:43 / /opt rw - tmpfs tmpfs rw\n"
      "30 29 0:44 / /opt/new rw - tmpfs tmpfs rw\n"
      "short line\n";
  // Keys are decoded mount points, values "major:minor root". /mnt/a and /mnt/b get equal values
  // because they show the same directory of one device, while /mnt/c differs by its root. /opt/in
  // is absent since mount 29 covers it, but /opt/new stays because its parent is mount 29 itself.
  const std::unordered_map<std::string, std::string> want = {
      {"/", "8:2 /"},           {"/mnt/a", "8:2 /srv"},       {"/mnt/b", "8:2 /srv"},
      {"/mnt/c", "8:2 /srv/x"}, {"/media/My Disk", "0:40 /"}, {"/mnt/over", "0:41 /"},
      {"/opt", "0:43 /"},       {"/opt/new", "0:44 /"},
  };
  EXPECT_EQ(ParseMountPlaces(mountinfo), want);
  EXPECT_TRUE(ParseMountPlaces("").empty());
}

TEST(ParseNodevFilesystems, Types) {
  // Comparing vectors also checks that the types come out in the expected order.
  EXPECT_EQ(
      ParseNodevFilesystems(kFilesystems),
      (std::vector<std::string>{"sysfs", "tmpfs", "proc", "cgroup2", "devtmpfs", "zfs", "fuse"}));
  EXPECT_TRUE(ParseNodevFilesystems("").empty());
}

// ---- statvfs ----

TEST(UsageFromBlocks, Formulas) {
  // 1000 blocks of 4096 bytes, 300 free of which 250 are available to users (50 reserved).
  UsageStat u = UsageFromBlocks("/data", 1000, 300, 250, 4096);
  EXPECT_EQ(u.Path, "/data");
  EXPECT_EQ(u.Total, 1000u * 4096);
  EXPECT_EQ(u.Used, 700u * 4096);
  EXPECT_EQ(u.Free, 250u * 4096);
  // Used is 1000 - 300 = 700 blocks. The percentage is taken of what users can reach, 700 used +
  // 250 available = 950, so it is about 73.7 and not 70.
  EXPECT_DOUBLE_EQ(u.UsedPercent, 700.0 / 950.0 * 100);

  // Unreserved space exhausted: 100 although reserved blocks are free.
  u = UsageFromBlocks("/full", 1000, 50, 0, 4096);
  // Here 950 blocks are used and none are available: 950 / (950 + 0) is 100 %.
  EXPECT_DOUBLE_EQ(u.UsedPercent, 100.0);

  // Nothing used and nothing available: 0.
  u = UsageFromBlocks("/empty", 0, 0, 0, 4096);
  EXPECT_EQ(u.Total, 0u);
  EXPECT_EQ(u.UsedPercent, 0);

  // Nonsense counts do not wrap.
  u = UsageFromBlocks("/odd", 10, 20, 5, 1);
  EXPECT_EQ(u.Used, 0u);
  u = UsageFromBlocks("/huge", std::numeric_limits<std::uint64_t>::max(), 0, 0, 4096);
  // The product with the block size does not fit in 64 bits; it stops at the maximum instead of
  // wrapping to a small total.
  EXPECT_EQ(u.Total, std::numeric_limits<std::uint64_t>::max());
}

// ---- uptime and the duration text form ----

TEST(ParseUptime, Values) {
  struct Case {
    const char* text;
    std::int64_t wantNs;
  } cases[] = {
      {"3725.42 7000.00\n", 3725420000000},
      {"59.5 120.0\n", 59500000000},
      {"0.4 0.1\n", 400000000},
      {"90061.2 1.0\n", 90061200000000},
      {"  12  ", 12000000000},
      {"7", 7000000000},
      {"0.0000000019 x", 1},  // truncated toward zero
      {"+3 4", 3000000000},
      {"-0.00 1", 0},
  };
  for (const Case& c : cases) {
    base::Result<std::chrono::nanoseconds> r = ParseUptime(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().Message();
    EXPECT_EQ(r->count(), c.wantNs) << c.text;
  }
}

TEST(ParseUptime, Errors) {
  for (const char* text : {"", "\n", "   \t\n"}) {
    base::Result<std::chrono::nanoseconds> r = ParseUptime(text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), "invalid /proc/uptime format");
  }
  // The whole first field must be a plain decimal number: trailing letters, a comma, a double sign
  // and hexadecimal are refused. 1e300 seconds could not be held in a 64-bit count of nanoseconds.
  for (const char* text :
       {"garbage", "12abc 3", "1,5 2", "inf", "nan", "1e300", "--1", "+-1", "0x10", "\xff\xfe"}) {
    base::Result<std::chrono::nanoseconds> r = ParseUptime(text);
    EXPECT_FALSE(r.ok()) << text;
  }
  EXPECT_EQ(ParseUptime("garbage").error().Message(), "parsing uptime \"garbage\": not a number");
  // A negative count is no time since boot, however small.
  for (const char* text : {"-5 10", "-2.5", "-0.000000001", "-1e300"}) {
    base::Result<std::chrono::nanoseconds> r = ParseUptime(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_NE(r.error().Message().find("not a time since boot"), std::string::npos)
        << r.error().Message();
  }
}

TEST(FormatDuration, Table) {
  // Rounding to the nearest second, halves away from zero, comes before the split into units;
  // otherwise 59.5 s would print as 60s and not 1m0s. Hours are not folded into days, and -400ms
  // loses its sign once it rounds to 0. The smallest 64-bit count is included because its negation
  // does not fit in 64 bits.
  const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
      {0ns, "0s"},
      {400ms, "0s"},
      {499'999'999ns, "0s"},
      {500ms, "1s"},
      {45s, "45s"},
      {59s + 490ms, "59s"},
      {59s + 500ms, "1m0s"},
      {300s, "5m0s"},
      {3599s, "59m59s"},
      {3600s, "1h0m0s"},
      {7200s, "2h0m0s"},
      {3725s + 420ms, "1h2m5s"},
      {25h + 1min + 1200ms, "25h1m1s"},
      {1000h, "1000h0m0s"},
      {-45s, "-45s"},
      {-400ms, "0s"},
      {std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::max()), "2562047h47m17s"},
      {std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::min()), "-2562047h47m17s"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(FormatDuration(d), want) << d.count();
}

// ---- The parsers survive arbitrary input ----

TEST(Parsers, SurviveMangledInput) {
  // The fixed seed makes each run produce the same inputs, so a failure can be repeated.
  std::mt19937 rng(12345);
  const std::string seeds[] = {kCpuInfoHT, kStat1,       kMemInfo,
                               kMounts,    kFilesystems, "3725.42 7000.00\n"};
  for (const std::string& seed : seeds) {
    for (int round = 0; round < 300; ++round) {
      // The + 1 lets the length run from 0 to the full size, so both the empty and the uncut text
      // can occur.
      std::string s = seed.substr(0, rng() % (seed.size() + 1));  // truncated
      const int edits = static_cast<int>(rng() % 8);
      // The empty check also protects the modulo in the body, which would otherwise divide by
      // zero. The replacement bytes cover 0 to 255, so NUL and non-ASCII bytes reach the parsers
      // as well.
      for (int i = 0; i < edits && !s.empty(); ++i) {
        s[rng() % s.size()] = static_cast<char>(rng() % 256);
      }
      (void)ParseProcStat(s);
      (void)CountProcStatCPUs(s);
      (void)ParseCpuInfo(s);
      (void)PhysicalCoreCount(ParseCpuInfo(s));
      (void)ParseMemInfo(s);
      (void)ParseMounts(s);
      (void)ParseNodevFilesystems(s);
      (void)ParseKhzAsMhz(s);
      (void)ParseUptime(s);
      (void)DecodeOctalEscapes(s);
    }
  }
}

}  // namespace
}  // namespace sysstat

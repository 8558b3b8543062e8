/*
 * Checks the system statistics code in two layers. The parsers are pure functions, so the fixture
 * texts go straight in and results are compared with figures worked out by hand. The LinuxReader
 * tests write the same texts into a temporary tree laid out like /proc and /sys and pass its path
 * as the root, with a callback in place of the real sleep where a test needs one. The last two
 * groups feed mangled input to the parsers and run the reader on the real machine, where exact
 * values are unknown and mostly ranges and relations between results are checked.
 */
#include "sysstat/sysstat.h"

#include <gtest/gtest.h>
#include <unistd.h>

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

namespace sysstat {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A directory tree under the temporary directory, removed at the end of the test.
class FixtureTree {
 public:
  FixtureTree() {
    // mkdtemp replaces the six X's in place, so the template has to be a writable string; root_
    // takes it afterwards, when it holds the real name. A failure is recorded with ADD_FAILURE
    // because the fatal ASSERT macros return from the function, which a constructor does not
    // allow.
    std::string tmpl = (fs::temp_directory_path() / "sysstat_test.XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp: " << errno;
    root_ = tmpl;
  }
  ~FixtureTree() {
    // With an error_code remove_all reports a file system error instead of throwing; an exception
    // leaving a destructor would end the whole test program.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // A copy would hold the same root_, and the first of the two to be destroyed would delete the
  // tree under the other.
  FixtureTree(const FixtureTree&) = delete;
  FixtureTree& operator=(const FixtureTree&) = delete;

  // Writes root/rel (rel without a leading slash), making its directories.
  void Write(const std::string& rel, const std::string& content) const {
    // Joining an absolute path with operator/ discards the left side, so a leading slash in rel
    // would aim at the machine's own /proc instead of the tree.
    const fs::path p = fs::path(root_) / rel;
    fs::create_directories(p.parent_path());
    // Truncating lets a test write the same file twice and have the new text replace the old, as
    // the sleep callback does with proc/stat. The stream closes on return, so a reader called next
    // sees the full content.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
  }
  const std::string& Root() const { return root_; }

 private:
  std::string root_;
};

// ---- Fixture texts ----

// One socket, two cores with two hardware threads each (hyper-threading).
constexpr const char* kCpuInfoHT = R"(processor	: 0
vendor_id	: GenuineIntel
cpu family	: 6
model		: 142
model name	: Intel(R) Core(TM) i5-7200U CPU @ 2.50GHz
cpu MHz		: 2712.345
cache size	: 3072 KB
physical id	: 0
siblings	: 4
core id		: 0
cpu cores	: 2
flags		: fpu vme de pse tsc msr

processor	: 1
vendor_id	: GenuineIntel
model name	: Intel(R) Core(TM) i5-7200U CPU @ 2.50GHz
cpu MHz		: 2699.000
physical id	: 0
siblings	: 4
core id		: 1
cpu cores	: 2

processor	: 2
vendor_id	: GenuineIntel
model name	: Intel(R) Core(TM) i5-7200U CPU @ 2.50GHz
cpu MHz		: 2701.100
physical id	: 0
siblings	: 4
core id		: 0
cpu cores	: 2

processor	: 3
vendor_id	: GenuineIntel
model name	: Intel(R) Core(TM) i5-7200U CPU @ 2.50GHz
cpu MHz		: 2650.000
physical id	: 0
siblings	: 4
core id		: 1
cpu cores	: 2

)";

// A virtual machine: no cpufreq, two sockets of one core each.
constexpr const char* kCpuInfoVM = R"(processor	: 0
vendor_id	: AuthenticAMD
model name	: AMD EPYC
cpu MHz		: 2445.412
physical id	: 0
core id		: 0
cpu cores	: 1

processor	: 1
vendor_id	: AuthenticAMD
model name	: AMD EPYC
cpu MHz		: 2445.412
physical id	: 1
core id		: 0
cpu cores	: 1
)";

// A small ARM board: neither frequency nor topology in cpuinfo.
constexpr const char* kCpuInfoARM = R"(Processor	: ARMv7 Processor rev 5 (v7l)
processor	: 0
BogoMIPS	: 38.40
Features	: half thumb fastmult vfp edsp neon

processor	: 1
BogoMIPS	: 38.40

processor	: 2
BogoMIPS	: 38.40

Hardware	: BCM2835
Revision	: a01041
)";

// The first line sums to 9485 ticks, of which idle and iowait make 8100. Two numbered lines follow
// for the processor count, then lines that must not be counted.
constexpr const char* kStat1 = R"(cpu  1000 50 300 8000 100 10 20 5 0 0
cpu0 500 25 150 4000 50 5 10 3 0 0
cpu1 500 25 150 4000 50 5 10 2 0 0
intr 12345 0 0
ctxt 99
btime 1700000000
)";

// 400 more busy ticks (user 300, system 100) and 600 more idle ticks: 40 %.
constexpr const char* kStat2 = R"(cpu  1300 50 400 8600 100 10 20 5 0 0
cpu0 650 25 200 4300 50 5 10 3 0 0
cpu1 650 25 200 4300 50 5 10 2 0 0
)";

// MemAvailable is a quarter of MemTotal, hence 75 % used. MemFree, Buffers and Cached add up to
// 4200000 kB instead, so a parser that summed them despite MemAvailable would be caught.
// HugePages_Total has no unit.
constexpr const char* kMemInfo = R"(MemTotal:       16384000 kB
MemFree:         1000000 kB
MemAvailable:    4096000 kB
Buffers:          200000 kB
Cached:          3000000 kB
SwapCached:            0 kB
HugePages_Total:       0
)";

// A kernel before 3.14: no MemAvailable.
constexpr const char* kMemInfoOld = R"(MemTotal:        1024000 kB
MemFree:          100000 kB
Buffers:           50000 kB
Cached:           106000 kB
SwapTotal:             0 kB
)";

// Twelve mounts, pseudo and real mixed; to be read with kFilesystems, which decides what
// Partitions(false) drops. The doubled backslash puts the four characters \040 in the text, the
// way the kernel writes a space in a mount point.
constexpr const char* kMounts =
    "sysfs /sys sysfs rw,nosuid,nodev,noexec,relatime 0 0\n"
    "proc /proc proc rw,nosuid,nodev,noexec,relatime 0 0\n"
    "udev /dev devtmpfs rw,nosuid,relatime,size=8000000k 0 0\n"
    "tmpfs /run tmpfs rw,nosuid,nodev,noexec,relatime 0 0\n"
    "/dev/sda2 / ext4 rw,relatime,errors=remount-ro 0 0\n"
    "/dev/sda1 /boot/efi vfat rw,relatime 0 0\n"
    "/dev/sdb1 /media/My\\040Disk ext4 rw,relatime 0 0\n"
    "tank/home /home zfs rw,xattr,noacl 0 0\n"
    "cgroup2 /sys/fs/cgroup cgroup2 rw,nosuid,nodev,noexec,relatime 0 0\n"
    "lxcfs /var/lib/lxcfs fuse.lxcfs rw,nosuid,nodev,relatime 0 0\n"
    "user@host: /mnt/remote fuse.sshfs rw,nosuid,nodev,relatime 0 0\n"
    "/dev/sdc1 /mnt/windows fuseblk rw,relatime 0 0\n";

// A first column of "nodev" marks a type that needs no block device; for the others that column is
// empty and the line starts with a tab. zfs is marked too although it holds real data, so the mark
// alone cannot decide what counts as a real partition.
constexpr const char* kFilesystems =
    "nodev\tsysfs\n"
    "nodev\ttmpfs\n"
    "nodev\tproc\n"
    "nodev\tcgroup2\n"
    "nodev\tdevtmpfs\n"
    "\text4\n"
    "\tvfat\n"
    "nodev\tzfs\n"
    "nodev\tfuse\n"
    "\tfuseblk\n";

// ---- /proc/stat ----

TEST(ParseProcStat, FirstLine) {
  base::Result<CPUTimes> t = ParseProcStat(kStat1);
  ASSERT_TRUE(t.ok()) << t.error().Message();
  EXPECT_EQ(t->User, 1000u);
  EXPECT_EQ(t->Nice, 50u);
  EXPECT_EQ(t->System, 300u);
  EXPECT_EQ(t->Idle, 8000u);
  EXPECT_EQ(t->Iowait, 100u);
  EXPECT_EQ(t->Irq, 10u);
  EXPECT_EQ(t->Softirq, 20u);
  EXPECT_EQ(t->Steal, 5u);
  EXPECT_EQ(t->Total(), 9485);
  // 9485 less idle 8000 and iowait 100: waiting for the disk is not busy time.
  EXPECT_EQ(t->Busy(), 1385);
}

TEST(ParseProcStat, GuestTimesCountInTotal) {
  base::Result<CPUTimes> t = ParseProcStat("cpu 1 2 3 4 5 6 7 8 9 10 11 12\n");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->Guest, 9u);
  EXPECT_EQ(t->GuestNice, 10u);
  EXPECT_EQ(t->Total(), 55);  // fields after the tenth are ignored
  EXPECT_EQ(t->Busy(), 55 - 4 - 5);
}

TEST(ParseProcStat, OldKernelWithFourTimes) {
  // Four times are the least that is accepted; the later ones stay zero. The text also lacks a
  // line feed, which must not matter.
  base::Result<CPUTimes> t = ParseProcStat("cpu 10 20 30 40");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->Idle, 40u);
  EXPECT_EQ(t->Iowait, 0u);
  EXPECT_EQ(t->Total(), 100);
}

TEST(ParseProcStat, Malformed) {
  // Three times are one too few, signs and fractions are refused, and a number beyond 64 bits is
  // an error, not a wrapped value. The last text holds a good line, but not as the first, and that
  // is where the parser has to find it.
  for (const char* text : {"", "\n", "cpu", "cpu 1 2 3", "cpu0 1 2 3 4 5", "intr 1 2 3 4 5\n",
                           "cpu 1 2 x 4 5", "cpu 1 2 -3 4 5", "cpu 1 2 3 4.5 5",
                           "cpu 99999999999999999999999 2 3 4", "garbage\ncpu 1 2 3 4 5"}) {
    EXPECT_FALSE(ParseProcStat(text).ok()) << '"' << text << '"';
  }
}

TEST(CountProcStatCPUs, CountsNumberedLines) {
  EXPECT_EQ(CountProcStatCPUs(kStat1), 2);
  EXPECT_EQ(CountProcStatCPUs(""), 0);
  // The total line has no number and "cpux" has no digit after the prefix, which leaves cpu12. It
  // counts as one processor: lines are counted, the highest number is not used.
  EXPECT_EQ(CountProcStatCPUs("cpu 1 2 3 4\ncpux 1\ncpu12 1 2\n"), 1);
}

TEST(BusyPercent, Formula) {
  base::Result<CPUTimes> a = ParseProcStat(kStat1);
  base::Result<CPUTimes> b = ParseProcStat(kStat2);
  ASSERT_TRUE(a.ok() && b.ok());
  // Total goes from 9485 to 10485 and busy from 1385 to 1785, so 400 of 1000 ticks.
  EXPECT_DOUBLE_EQ(BusyPercent(*a, *b), 40.0);
  EXPECT_EQ(BusyPercent(*a, *a), 0);  // nothing grew
  // Here both differences are negative, and dividing -400 by -1000 would give a plausible 40. The
  // shrunken busy time has to be dealt with before the division.
  EXPECT_EQ(BusyPercent(*b, *a), 0);  // busy shrank

  // Both readings total 100 while busy rises from 10 to 20. The quotient would divide by zero; the
  // rule is that busy growth without total growth counts as 100.
  CPUTimes before, after;
  before.User = 10;
  before.Idle = 90;
  after.User = 20;  // busy grew by 10
  after.Idle = 80;  // total did not grow
  EXPECT_EQ(BusyPercent(before, after), 100);

  // Total falls from 100 to 20 while busy still grows by 10. The plain quotient would be negative,
  // -12.5 %, so this takes the same way out as an unchanged total.
  after.Idle = 0;  // total shrank as well
  EXPECT_EQ(BusyPercent(before, after), 100);

  // Starting again from the first reading, user time goes from 10 to 110: busy and total both grow
  // by 100.
  after = before;
  after.User = 110;  // all of the growth busy
  EXPECT_EQ(BusyPercent(before, after), 100);

  // Idle goes from 90 to 190, so total grows by 100 and busy by nothing.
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
  // The four entries hold two distinct pairs of physical id and core id, (0, 0) and (0, 1), each
  // seen twice because of the second hardware thread.
  EXPECT_EQ(PhysicalCoreCount(e), 2);
}

TEST(ParseCpuInfo, TwoSockets) {
  std::vector<CPUInfoStat> e = ParseCpuInfo(kCpuInfoVM);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(PhysicalCoreCount(e), 2);  // the same core id on two sockets
}

TEST(ParseCpuInfo, NoFrequencyNoTopology) {
  std::vector<CPUInfoStat> e = ParseCpuInfo(kCpuInfoARM);
  // The text opens with a capitalised "Processor" line that carries the model. Matching keys
  // without regard to case would turn it into a fourth entry.
  ASSERT_EQ(e.size(), 3u);
  for (const CPUInfoStat& s : e) {
    EXPECT_EQ(s.Mhz, 0);
    EXPECT_EQ(s.PhysicalID, "");
    EXPECT_EQ(s.CoreID, "");
  }
  EXPECT_EQ(PhysicalCoreCount(e), 3);  // neither id reported: the logical count
}

TEST(ParseCpuInfo, Malformed) {
  EXPECT_TRUE(ParseCpuInfo("").empty());
  // Fields before the first processor line belong to no entry and are dropped.
  EXPECT_TRUE(ParseCpuInfo("model name : x\ncpu MHz : 100\n").empty());
  std::vector<CPUInfoStat> e = ParseCpuInfo(
      "processor : zz\ncpu MHz : fast\ncpu cores : -1\n"
      "processor : 7\ncpu MHz : nan\nprocessor:\ncpu MHz: 1e400\n"
      "processor\t: 9\ncpu MHz\t: 800.5");  // truncated: no final line feed
  // Each processor line opens an entry, even with a bad or empty value and without a blank line
  // before it. Dropping such an entry would make the processor count too low.
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].CPU, 0);  // not a number: its position
  EXPECT_EQ(e[0].Mhz, 0);
  EXPECT_EQ(e[0].Cores, 0);
  EXPECT_EQ(e[1].CPU, 7);
  EXPECT_EQ(e[1].Mhz, 0);
  // The empty value is replaced by the position as well: this is the third entry, so 2.
  EXPECT_EQ(e[2].CPU, 2);
  // 1e400 is too large for a double. Like the "nan" of the entry before, it must end as 0, the
  // value for an unknown frequency, and not as infinity.
  EXPECT_EQ(e[2].Mhz, 0);
  EXPECT_EQ(e[3].CPU, 9);
  EXPECT_DOUBLE_EQ(e[3].Mhz, 800.5);
}

TEST(ParseKhzAsMhz, Values) {
  base::Result<double> r = ParseKhzAsMhz("3400000\n");
  ASSERT_TRUE(r.ok());
  EXPECT_DOUBLE_EQ(*r, 3400.0);
  EXPECT_DOUBLE_EQ(*ParseKhzAsMhz("999600"), 999.6);
  // Zero and negative values are errors, not frequencies, and the whole text has to be one number
  // apart from a final line feed, so "12 34" fails. The reader relies on the error to fall back on
  // "cpu MHz".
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
  // 12288000 kB of 16384000 kB, which is the 75 % below. The unit kB in this file means 1024
  // bytes.
  EXPECT_EQ(m->Used, (16384000ull - 4096000ull) * 1024);
  EXPECT_DOUBLE_EQ(m->UsedPercent, 75.0);
}

TEST(ParseMemInfo, WithoutMemAvailable) {
  base::Result<VirtualMemoryStat> m = ParseMemInfo(kMemInfoOld);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->Total, 1024000ull * 1024);
  EXPECT_EQ(m->Available, (100000ull + 50000 + 106000) * 1024);  // MemFree + Buffers + Cached
  // The three parts make 256000 kB available, leaving 768000 of 1024000 kB in use, again 75 %.
  EXPECT_EQ(m->Used, 768000ull * 1024);
  EXPECT_DOUBLE_EQ(m->UsedPercent, 75.0);
}

TEST(ParseMemInfo, Malformed) {
  // MemTotal is the one field that cannot be done without: missing, not a number or too large for
  // 64 bits, it fails the whole parse, since a share of an unknown total means nothing.
  EXPECT_FALSE(ParseMemInfo("").ok());
  EXPECT_FALSE(ParseMemInfo("MemFree: 10 kB\n").ok());
  EXPECT_FALSE(ParseMemInfo("MemTotal: lots kB\n").ok());
  EXPECT_FALSE(ParseMemInfo("MemTotal: 99999999999999999999 kB\n").ok());
  // Available above total: nothing used.
  base::Result<VirtualMemoryStat> m = ParseMemInfo("MemTotal: 10 kB\nMemAvailable: 20 kB");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->Used, 0u);
  EXPECT_EQ(m->UsedPercent, 0);
  // A zero total gives 0 percent, not NaN.
  m = ParseMemInfo("MemTotal: 0 kB\n");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->UsedPercent, 0);
  // No unit: bytes.
  m = ParseMemInfo("MemTotal: 2048\nMemAvailable: 1024\n");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->Total, 2048u);
  EXPECT_DOUBLE_EQ(m->UsedPercent, 50.0);
}

// ---- mounts ----

TEST(DecodeOctalEscapes, Table) {
  // A backslash and exactly three octal digits become one byte: \040 is 32, a space, and \134 is
  // 92, the backslash itself. In "\0401" the fourth digit stays as text. Anything that does not
  // fit, such as two digits at the end or an 8 or 9, is kept unchanged, so a damaged path still
  // shows what was read.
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
  // All twelve lines come back, pseudo filesystems included; leaving those out is up to
  // Partitions.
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
  std::vector<PartitionStat> p = ParseMounts("only two\n/dev/x /mnt ext4\n/dev/y /tr");
  // Three fields are enough, with the options left empty. The first line and the cut-off last one
  // have two each and are skipped without failing the rest.
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].Mountpoint, "/mnt");
  EXPECT_EQ(p[0].Opts, "");
}

TEST(ParseNodevFilesystems, Types) {
  // The result keeps the order of the file and leaves out ext4, vfat and fuseblk, whose first
  // column is empty.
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
  // The percentage is taken of used plus available, 700 of 950 blocks or about 73.7 %, and not of
  // all 1000. That way the reserved blocks do not keep a disk that is full for users below 100.
  EXPECT_DOUBLE_EQ(u.UsedPercent, 700.0 / 950.0 * 100);

  // Unreserved space exhausted: 100 although reserved blocks are free.
  u = UsageFromBlocks("/full", 1000, 50, 0, 4096);
  // 950 blocks are used and none are available, so 950 of 950.
  EXPECT_DOUBLE_EQ(u.UsedPercent, 100.0);

  // Nothing used and nothing available: 0.
  u = UsageFromBlocks("/empty", 0, 0, 0, 4096);
  EXPECT_EQ(u.Total, 0u);
  EXPECT_EQ(u.UsedPercent, 0);

  // Nonsense counts do not wrap.
  u = UsageFromBlocks("/odd", 10, 20, 5, 1);
  // More blocks free than exist: 10 - 20 in unsigned arithmetic would give an enormous number, so
  // used stops at 0.
  EXPECT_EQ(u.Used, 0u);
  u = UsageFromBlocks("/huge", std::numeric_limits<std::uint64_t>::max(), 0, 0, 4096);
  // The block count times 4096 does not fit in 64 bits; the total stays at the largest value
  // instead of wrapping to a small one.
  EXPECT_EQ(u.Total, std::numeric_limits<std::uint64_t>::max());
}

// ---- uptime and the duration text form ----

TEST(ParseUptime, Values) {
  // Only the first field matters: the second may be missing or be no number at all, as in
  // "0.0000000019 x". Results are compared as exact counts of nanoseconds, so a rounding error in
  // the conversion would show.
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
      {"-2.5", -2500000000},
  };
  for (const Case& c : cases) {
    base::Result<std::chrono::nanoseconds> r = ParseUptime(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().Message();
    EXPECT_EQ(r->count(), c.wantNs) << c.text;
  }
}

TEST(ParseUptime, Errors) {
  // Text with no field at all gets the format message, as opposed to a field that is no number,
  // which is quoted in its message as checked at the end of this test.
  for (const char* text : {"", "\n", "   \t\n"}) {
    base::Result<std::chrono::nanoseconds> r = ParseUptime(text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), "invalid /proc/uptime format");
  }
  // The field must be a plain number to its last character. "inf" and "nan" are no durations, and
  // 1e300 seconds is far beyond what a 64-bit count of nanoseconds holds, so it must be refused
  // before any conversion to an integer.
  for (const char* text :
       {"garbage", "12abc 3", "1,5 2", "inf", "nan", "1e300", "--1", "+-1", "0x10", "\xff\xfe"}) {
    base::Result<std::chrono::nanoseconds> r = ParseUptime(text);
    EXPECT_FALSE(r.ok()) << text;
  }
  EXPECT_EQ(ParseUptime("garbage").error().Message(), "parsing uptime \"garbage\": not a number");
}

TEST(FormatDuration, Table) {
  // Rounding to whole seconds comes before the split into units, so 59.5 s carries over to "1m0s"
  // and does not become "60s". Hours do not turn into days, and -400 ms loses its sign with its
  // value. The smallest 64-bit count is a case of its own because its negation does not fit in 64
  // bits, so the sign cannot simply be flipped.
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

// One row for the uptime file: its content, and what both GetSystemUptime and LinuxReader::Uptime
// must make of it.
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
    // A failure is formatted as zero, so "0s" stands for an error as well as for an uptime of 0.4
    // s; wantOk tells the two apart.
    EXPECT_EQ(FormatDuration(r ? *r : 0ns), c.wantText) << c.content;
    // The root is given with a trailing slash here and without one above; both must lead to the
    // same file.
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
  // The message names the full path and the system's reason, while Errno keeps the code so that
  // callers need not search the text.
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

  // Both the list and the tree are declared before the reader because the callback refers to them
  // and must not outlive them.
  std::vector<std::chrono::nanoseconds> slept;
  // The callback stands in for the wait between the two readings of /proc/stat. It costs no time,
  // and replacing the file at that moment makes the result exact: kStat1 to kStat2 is 40 %.
  LinuxReader reader(tree.Root(), [&](std::chrono::nanoseconds d) {
    slept.push_back(d);
    tree.Write("proc/stat", kStat2);  // the second reading sees the later times
  });

  base::Result<std::vector<double>> cpu = reader.CPUPercent(100ms);
  ASSERT_TRUE(cpu.ok()) << cpu.error().Message();
  ASSERT_EQ(cpu->size(), 1u);
  EXPECT_DOUBLE_EQ(cpu->front(), 40.0);
  // One wait, of just the interval asked for.
  EXPECT_EQ(slept, (std::vector<std::chrono::nanoseconds>{100ms}));

  base::Result<std::vector<CPUInfoStat>> info = reader.CPUInfo();
  ASSERT_TRUE(info.ok());
  ASSERT_EQ(info->size(), 4u);
  EXPECT_DOUBLE_EQ((*info)[0].Mhz, 3100.0);  // cpufreq's maximum, not the current clock
  EXPECT_DOUBLE_EQ((*info)[1].Mhz, 3100.0);
  EXPECT_DOUBLE_EQ((*info)[2].Mhz, 2701.1);  // unreadable cpufreq: "cpu MHz"
  EXPECT_DOUBLE_EQ((*info)[3].Mhz, 2650.0);  // no cpufreq: "cpu MHz"

  base::Result<int> logical = reader.Counts(true);
  base::Result<int> physical = reader.Counts(false);
  ASSERT_TRUE(logical.ok() && physical.ok());
  // By now proc/stat lists two processors and proc/cpuinfo four, so the 4 shows that cpuinfo is
  // preferred.
  EXPECT_EQ(*logical, 4);
  EXPECT_EQ(*physical, 2);

  base::Result<VirtualMemoryStat> mem = reader.VirtualMemory();
  ASSERT_TRUE(mem.ok());
  EXPECT_EQ(mem->Total, 16384000ull * 1024);
  EXPECT_DOUBLE_EQ(mem->UsedPercent, 75.0);

  base::Result<std::vector<PartitionStat>> all = reader.Partitions(true);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), 12u);
  base::Result<std::vector<PartitionStat>> real = reader.Partitions(false);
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

TEST(LinuxReader, MachineWithoutCpufreqAndOldKernel) {
  FixtureTree tree;
  tree.Write("proc/cpuinfo", kCpuInfoVM);
  tree.Write("proc/meminfo", kMemInfoOld);
  tree.Write("proc/mounts", "/dev/vda / ext4 rw 0 0\n");  // no proc/self/mounts
  LinuxReader reader(tree.Root());

  base::Result<std::vector<CPUInfoStat>> info = reader.CPUInfo();
  ASSERT_TRUE(info.ok());
  ASSERT_EQ(info->size(), 2u);
  // The tree has no sys directory, so the frequency comes from the "cpu MHz" line.
  EXPECT_DOUBLE_EQ(info->front().Mhz, 2445.412);
  EXPECT_EQ(*reader.Counts(true), 2);
  EXPECT_EQ(*reader.Counts(false), 2);

  base::Result<VirtualMemoryStat> mem = reader.VirtualMemory();
  ASSERT_TRUE(mem.ok());
  EXPECT_EQ(mem->Available, 256000ull * 1024);
  EXPECT_EQ(mem->Used, 768000ull * 1024);
  EXPECT_DOUBLE_EQ(mem->UsedPercent, 75.0);

  // No /proc/filesystems: nothing to tell pseudo filesystems by, so all are listed.
  base::Result<std::vector<PartitionStat>> parts = reader.Partitions(false);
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
  // An unknown frequency is reported as 0 and does not make CPUInfo fail.
  EXPECT_EQ(info->front().Mhz, 0);
  EXPECT_EQ(*reader.Counts(true), 3);
  EXPECT_EQ(*reader.Counts(false), 3);
}

TEST(LinuxReader, CountsFromProcStatWhenCpuinfoHasNoEntries) {
  FixtureTree tree;
  tree.Write("proc/cpuinfo", "vendor : something\n");
  tree.Write("proc/stat", kStat1);
  LinuxReader reader(tree.Root());
  // cpuinfo can be read but has no processor line, so the count falls back on the cpu0 and cpu1
  // lines of proc/stat. The physical count has no ids to go by and gives the same 2.
  EXPECT_EQ(*reader.Counts(true), 2);
  EXPECT_EQ(*reader.Counts(false), 2);
  base::Result<std::vector<CPUInfoStat>> info = reader.CPUInfo();
  // A readable file without entries is an empty list, not an error, unlike the missing file in the
  // next test.
  ASSERT_TRUE(info.ok());
  EXPECT_TRUE(info->empty());
}

TEST(LinuxReader, EmptyTreeGivesErrors) {
  FixtureTree tree;
  LinuxReader reader(tree.Root(), [](std::chrono::nanoseconds) {});
  EXPECT_FALSE(reader.CPUPercent(100ms).ok());
  EXPECT_FALSE(reader.CPUInfo().ok());
  EXPECT_FALSE(reader.Counts(true).ok());
  EXPECT_FALSE(reader.Counts(false).ok());
  EXPECT_FALSE(reader.VirtualMemory().ok());
  EXPECT_FALSE(reader.Partitions(false).ok());
  EXPECT_FALSE(reader.Uptime().ok());
  EXPECT_FALSE(reader.Usage(tree.Root() + "/does/not/exist").ok());
  // The reader puts its own context in front of the message from reading the file, so both the
  // purpose and the path are visible.
  EXPECT_EQ(reader.CPUInfo().error().Message(), "reading processor information: reading " +
                                                    tree.Root() +
                                                    "/proc/cpuinfo: No such file or directory");
}

TEST(LinuxReader, EmptyAndTruncatedFiles) {
  FixtureTree tree;
  // Empty files differ from missing ones: lists of processors and mounts come back empty, but
  // whatever needs a value from the file, such as memory, uptime or a count, is still an error.
  for (const char* f : {"proc/cpuinfo", "proc/stat", "proc/meminfo", "proc/self/mounts",
                        "proc/filesystems", "proc/uptime"}) {
    tree.Write(f, "");
  }
  LinuxReader reader(tree.Root(), [](std::chrono::nanoseconds) {});
  EXPECT_FALSE(reader.CPUPercent(100ms).ok());
  base::Result<std::vector<CPUInfoStat>> info = reader.CPUInfo();
  ASSERT_TRUE(info.ok());
  EXPECT_TRUE(info->empty());
  EXPECT_FALSE(reader.Counts(true).ok());
  EXPECT_FALSE(reader.VirtualMemory().ok());
  base::Result<std::vector<PartitionStat>> parts = reader.Partitions(false);
  ASSERT_TRUE(parts.ok());
  EXPECT_TRUE(parts->empty());
  EXPECT_FALSE(reader.Uptime().ok());

  // Each file now stops in the middle of a line: two of the four times needed, half a key, and a
  // mount without its type.
  tree.Write("proc/stat", "cpu 1 2");
  tree.Write("proc/meminfo", "MemTot");
  tree.Write("proc/self/mounts", "/dev/sda1 /mn");
  EXPECT_FALSE(reader.CPUPercent(100ms).ok());
  EXPECT_FALSE(reader.VirtualMemory().ok());
  EXPECT_TRUE(reader.Partitions(true)->empty());
}

TEST(LinuxReader, UsageOfTemporaryDirectory) {
  FixtureTree tree;
  LinuxReader reader;
  // This asks about a real file system, so only relations that hold for any disk are checked.
  base::Result<UsageStat> u = reader.Usage(tree.Root());
  ASSERT_TRUE(u.ok()) << u.error().Message();
  EXPECT_EQ(u->Path, tree.Root());
  EXPECT_GT(u->Total, 0u);
  EXPECT_LE(u->Used, u->Total);
  EXPECT_GE(u->UsedPercent, 0);
  EXPECT_LE(u->UsedPercent, 100);
}

// ---- The parsers survive arbitrary input ----

TEST(Parsers, SurviveMangledInput) {
  // The fixed seed gives the same sequence on each run, so an input that crashes a parser can be
  // produced again.
  std::mt19937 rng(12345);
  const std::string seeds[] = {kCpuInfoHT, kStat1,       kMemInfo,
                               kMounts,    kFilesystems, "3725.42 7000.00\n"};
  // Every text goes to every parser, also those meant for another file. Results are discarded: the
  // test is that each call returns without a crash or an exception.
  for (const std::string& seed : seeds) {
    for (int round = 0; round < 300; ++round) {
      // The length runs from 0 to the full size, hence the + 1. An empty result skips the edits
      // below, where the remainder by its size would divide by zero.
      std::string s = seed.substr(0, rng() % (seed.size() + 1));  // truncated
      const int edits = static_cast<int>(rng() % 8);
      for (int i = 0; i < edits && !s.empty(); ++i) {
        // Any byte value may appear, including zero and bytes that are not ASCII.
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
    // A bound to catch a wrong unit: 3400 MHz left in kHz would read 3400000.
    EXPECT_LT(e.Mhz, 100000);
  }

  base::Result<int> logical = reader.Counts(true);
  base::Result<int> physical = reader.Counts(false);
  ASSERT_TRUE(logical.ok() && physical.ok());
  EXPECT_GE(*logical, 1);
  EXPECT_GE(*physical, 1);
  EXPECT_LE(*physical, *logical);
  EXPECT_EQ(static_cast<long>(*logical), static_cast<long>(info->size()));

  base::Result<VirtualMemoryStat> mem = reader.VirtualMemory();
  ASSERT_TRUE(mem.ok()) << mem.error().Message();
  EXPECT_GT(mem->Total, 0u);
  EXPECT_LE(mem->Used, mem->Total);
  // Used is derived as total minus available, so the two add up exactly.
  EXPECT_EQ(mem->Used + mem->Available, mem->Total);
  EXPECT_GE(mem->UsedPercent, 0);
  EXPECT_LE(mem->UsedPercent, 100);

  base::Result<std::vector<PartitionStat>> all = reader.Partitions(true);
  base::Result<std::vector<PartitionStat>> real = reader.Partitions(false);
  ASSERT_TRUE(all.ok() && real.ok());
  EXPECT_FALSE(all->empty());
  EXPECT_LE(real->size(), all->size());
  for (const PartitionStat& p : *real) {
    // Both types are marked nodev by the kernel and must be gone from the filtered list.
    EXPECT_NE(p.Fstype, "proc");
    EXPECT_NE(p.Fstype, "sysfs");
  }

  base::Result<UsageStat> root = reader.Usage("/");
  ASSERT_TRUE(root.ok()) << root.error().Message();
  EXPECT_GT(root->Total, 0u);
  EXPECT_LE(root->Used, root->Total);
  EXPECT_GE(root->UsedPercent, 0);
  EXPECT_LE(root->UsedPercent, 100);

  base::Result<std::string> host = reader.HostName();
  ASSERT_TRUE(host.ok());
  EXPECT_FALSE(host->empty());
  char buf[256] = {};
  // The zeroed buffer and the length one short of it leave a terminating zero even if the name is
  // cut.
  ASSERT_EQ(::gethostname(buf, sizeof buf - 1), 0);
  EXPECT_EQ(*host, buf);

  base::Result<std::chrono::nanoseconds> up = GetSystemUptime();
  ASSERT_TRUE(up.ok()) << up.error().Message();
  EXPECT_GT(up->count(), 0);
  base::Result<std::chrono::nanoseconds> up2 = reader.Uptime();
  ASSERT_TRUE(up2.ok());
  // The second reading is taken later, so it cannot be smaller; it may be equal, as /proc/uptime
  // counts in hundredths of a second.
  EXPECT_GE(*up2, *up);
}

}  // namespace
}  // namespace sysstat

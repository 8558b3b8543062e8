#pragma once

// What /proc files say on a few kinds of machine, for the parsers and the reader.

namespace sysstat::fixtures {

// One socket, two cores with two hardware threads each (hyper-threading).
inline constexpr const char* kCpuInfoHT = R"(processor	: 0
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
flags		: fpu vme de pse tsc msr constant_tsc aperfmperf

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
inline constexpr const char* kCpuInfoVM = R"(processor	: 0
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
inline constexpr const char* kCpuInfoARM = R"(Processor	: ARMv7 Processor rev 5 (v7l)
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

inline constexpr const char* kStat1 = R"(cpu  1000 50 300 8000 100 10 20 5 0 0
cpu0 500 25 150 4000 50 5 10 3 0 0
cpu1 500 25 150 4000 50 5 10 2 0 0
intr 12345 0 0
ctxt 99
btime 1700000000
)";

// 400 more busy ticks (user 300, system 100) and 600 more idle ticks: 40 %.
inline constexpr const char* kStat2 = R"(cpu  1300 50 400 8600 100 10 20 5 0 0
cpu0 650 25 200 4300 50 5 10 3 0 0
cpu1 650 25 200 4300 50 5 10 2 0 0
)";

// A host running virtual machines, four processors one second apart. Of the 150 ticks of
// user time 100 ran a guest, of the 50 of nice time all ran a niced guest; with system 40,
// idle 120, iowait 20, irq 5, softirq 10 and steal 5 that is 400 ticks, 260 of them busy:
// 65.0 %, as btop and htop show it. Adding the guest times again would give 410 of 550,
// 74.5 %.
inline constexpr const char* kStatGuest1 = R"(cpu  10000 2000 3000 50000 1000 100 200 50 4000 1000
cpu0 2500 500 750 12500 250 25 50 12 1000 250
)";
inline constexpr const char* kStatGuest2 = R"(cpu  10150 2050 3040 50120 1020 105 210 55 4100 1050
cpu0 2537 512 760 12530 255 26 52 13 1025 262
)";

inline constexpr const char* kMemInfo = R"(MemTotal:       16384000 kB
MemFree:         1000000 kB
MemAvailable:    4096000 kB
Buffers:          200000 kB
Cached:          3000000 kB
SwapCached:            0 kB
HugePages_Total:       0
)";

// A kernel before 3.14: no MemAvailable.
inline constexpr const char* kMemInfoOld = R"(MemTotal:        1024000 kB
MemFree:          100000 kB
Buffers:           50000 kB
Cached:           106000 kB
SwapTotal:             0 kB
)";

inline constexpr const char* kMounts =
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

inline constexpr const char* kFilesystems =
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

}  // namespace sysstat::fixtures

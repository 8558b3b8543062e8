// The statistics reader's own cost for one of glancer's frames, on fixture trees of a
// machine with 2 and with 256 processors (each entry of /proc/cpuinfo as this kernel
// prints one for an x86 processor, with cpufreq for each), against the same reader keeping
// nothing between frames. A frame is what the screen asks: the host name, the uptime, the
// CPU percentage (with no sleep between its readings), the processor summary, the memory,
// the real filesystems and their usage. /proc/stat has a line for each processor and is read
// whole; stat:0 leaves the CPU percentage out, so what remains should not grow with the
// machine. The report ends with each frame at 256 processors as a multiple of the one at 2.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fastest_reporter.h"
#include "sysstat/sysstat.h"

namespace {

namespace fs = std::filesystem;

// One processor's entry, as Linux 6.x prints it for an x86-64 guest.
std::string CpuEntry(int n, int processors) {
  return "processor\t: " + std::to_string(n) +
         "\nvendor_id\t: AuthenticAMD\ncpu family\t: 25\nmodel\t\t: 17\nmodel name\t: AMD EPYC\n"
         "stepping\t: 1\nmicrocode\t: 0x1000065\ncpu MHz\t\t: 2596.140\ncache size\t: 1024 KB\n"
         "physical id\t: 0\nsiblings\t: " +
         std::to_string(processors) + "\ncore id\t\t: " + std::to_string(n) +
         "\ncpu cores\t: " + std::to_string(processors) + "\napicid\t\t: " + std::to_string(n) +
         "\ninitial apicid\t: " + std::to_string(n) +
         "\nfpu\t\t: yes\nfpu_exception\t: yes\ncpuid level\t: 16\nwp\t\t: yes\n"
         "flags\t\t: fpu de pse tsc msr pae mce cx8 apic sep mtrr pge mca cmov pat pse36 "
         "clflush mmx fxsr sse sse2 ht syscall nx mmxext fxsr_opt pdpe1gb rdtscp lm "
         "constant_tsc rep_good nopl xtopology nonstop_tsc cpuid extd_apicid tsc_known_freq "
         "pni pclmulqdq ssse3 fma cx16 pcid sse4_1 sse4_2 x2apic movbe popcnt "
         "tsc_deadline_timer aes xsave avx f16c rdrand hypervisor lahf_lm cmp_legacy "
         "cr8_legacy abm sse4a misalignsse 3dnowprefetch osvw topoext cpuid_fault vmmcall "
         "fsgsbase tsc_adjust bmi1 avx2 smep bmi2 erms invpcid avx512f avx512dq rdseed adx "
         "smap avx512ifma clflushopt clwb avx512cd sha_ni avx512bw avx512vl xsaveopt xsavec "
         "xgetbv1 xsaves avx512_bf16 clzero xsaveerptr arat avx512vbmi umip avx512_vbmi2 gfni "
         "vaes vpclmulqdq avx512_vnni avx512_bitalg avx512_vpopcntdq rdpid fsrm\n"
         "bugs\t\t: sysret_ss_attrs null_seg spectre_v1 spectre_v2 spec_store_bypass srso\n"
         "bogomips\t: 5192.28\nTLB size\t: 3584 4K pages\nclflush size\t: 64\n"
         "cache_alignment\t: 64\naddress sizes\t: 48 bits physical, 48 bits virtual\n"
         "power management:\n\n";
}

void Write(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

// A machine of that many processors under a temporary directory, removed at the end.
class Machine {
 public:
  explicit Machine(int processors) {
    std::string tmpl = (fs::temp_directory_path() / "fbdash_reader_bench.XXXXXX").string();
    if (mkdtemp(tmpl.data()) != nullptr) root_ = tmpl;
    const fs::path r = root_;
    std::string cpuinfo, stat = "cpu  10000 500 3000 80000 1000 100 200 50 0 0\n";
    for (int n = 0; n < processors; ++n) {
      cpuinfo += CpuEntry(n, processors);
      stat += "cpu" + std::to_string(n) + " 100 5 30 800 10 1 2 0 0 0\n";
      Write(r / ("sys/devices/system/cpu/cpu" + std::to_string(n) + "/cpufreq/cpuinfo_max_freq"),
            "3500000\n");
    }
    stat +=
        "intr 1234567 0 0\nctxt 7654321\nbtime 1700000000\nprocesses 4321\n"
        "procs_running 1\nprocs_blocked 0\nsoftirq 99999 0 0 0 0 0 0 0 0 0 0\n";
    Write(r / "proc/cpuinfo", cpuinfo);
    Write(r / "proc/stat", stat);
    Write(r / "sys/devices/system/cpu/online", "0-" + std::to_string(processors - 1) + "\n");
    Write(
        r / "proc/meminfo",
        "MemTotal:       16384000 kB\nMemFree:         2048000 kB\n"
        "MemAvailable:    4096000 kB\nBuffers:          100000 kB\nCached:          3000000 kB\n");
    Write(r / "proc/uptime", "273912.42 3000000.00\n");
    Write(r / "proc/self/mounts",
          "sysfs /sys sysfs rw,nosuid,nodev,noexec,relatime 0 0\n"
          "proc /proc proc rw,nosuid,nodev,noexec,relatime 0 0\n"
          "/dev/vda / ext4 rw,relatime 0 0\ntmpfs /run tmpfs rw,nosuid,nodev 0 0\n");
    Write(r / "proc/self/mountinfo",
          "20 1 0:20 / /sys rw - sysfs sysfs rw\n21 1 0:21 / /proc rw - proc proc rw\n"
          "22 1 254:0 / / rw - ext4 /dev/vda rw\n23 1 0:23 / /run rw - tmpfs tmpfs rw\n");
    Write(r / "proc/filesystems", "nodev\tsysfs\nnodev\tproc\nnodev\ttmpfs\n\text4\n");
  }
  ~Machine() {
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;
  const std::string& Root() const { return root_; }

 private:
  std::string root_;
};

// One frame of the reader's calls, as the screen makes them.
bool Frame(sysstat::Reader& r, bool stat) {
  bool ok = r.HostName().ok() && r.Uptime().ok() && r.CPUSummary().ok() && r.VirtualMemory().ok();
  if (stat) ok = ok && r.CPUPercent(std::chrono::nanoseconds(0)).ok();
  base::Result<std::vector<sysstat::PartitionStat>> parts = r.Partitions(sysstat::MountSet::kReal);
  if (!parts) return false;
  std::vector<std::string> paths;
  for (const sysstat::PartitionStat& p : *parts) paths.push_back(p.Mountpoint);
  for (const auto& u : r.Usages(paths)) ok = ok && u.ok();
  return ok;
}

void BM_ReaderFrame(benchmark::State& state) {
  const int processors = static_cast<int>(state.range(0));
  const bool stat = state.range(1) != 0;
  const bool caching = state.range(2) != 0;
  Machine machine(processors);
  sysstat::LinuxReader reader(machine.Root(), [](std::chrono::nanoseconds) {});
  reader.SetCaching(caching);
  if (!Frame(reader, stat)) return state.SkipWithError("a reading failed");
  for (auto _ : state) {
    if (!Frame(reader, stat)) return state.SkipWithError("a reading failed");
  }
}
BENCHMARK(BM_ReaderFrame)
    ->ArgNames({"cpus", "stat", "kept"})
    ->ArgsProduct({{2, 256}, {0, 1}, {1, 0}});

void PrintRatios(const FastestRunReporter& reporter) {
  std::printf("\nA frame at 256 processors against one at 2 (fastest repetition):\n");
  for (const char* kept : {"1", "0"}) {
    for (const char* stat : {"0", "1"}) {
      const std::string tail = std::string("/stat:") + stat + "/kept:" + kept;
      auto two = reporter.Fastest("BM_ReaderFrame/cpus:2" + tail);
      auto many = reporter.Fastest("BM_ReaderFrame/cpus:256" + tail);
      if (!two || !many || *two <= 0) continue;
      std::printf("  %-36s %8.1f us at 2, %8.1f us at 256: %5.2fx%s\n",
                  (std::string(*kept == '1' ? "kept" : "nothing kept") +
                   (*stat == '1' ? ", with /proc/stat" : ", without /proc/stat"))
                      .c_str(),
                  *two / 1e3, *many / 1e3, *many / *two,
                  *kept == '1' && *stat == '0' ? "  (target: at most 1.2)" : "");
    }
  }
}

}  // namespace

int main(int argc, char** argv) { return RunWithRatios(argc, argv, PrintRatios); }

// Parsers of the kernel's texts. They never throw: numbers are read with std::from_chars
// and every malformed line is skipped or reported as an error value.

#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include "base/ascii.h"
#include "base/sprintf.h"
#include "sysstat/sysstat.h"
#include "sysstat/text.h"

namespace sysstat {

namespace text {

// Cuts the text at runs of whitespace and returns views into it, so the caller's buffer must
// outlive the result. Leading and trailing whitespace adds no empty fields: "  a  b " gives "a"
// and "b", and blank text gives an empty vector.
std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && base::IsSpace(s[i])) ++i;
    const std::size_t start = i;
    while (i < s.size() && !base::IsSpace(s[i])) ++i;
    // After trailing whitespace nothing follows, so i equals start here and no empty field is
    // added.
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// The views point into the caller's text and leave out the newline. A final newline adds no extra
// line, but blank lines inside are kept: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> Lines(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    const std::size_t nl = s.find('\n');
    if (nl == std::string_view::npos) {
      out.push_back(s);
      break;
    }
    out.push_back(s.substr(0, nl));
    s.remove_prefix(nl + 1);
  }
  return out;
}

// The whole text has to be digits. std::from_chars skips no whitespace and takes no sign for an
// unsigned type, so " 1", "+1", "-1" and "1x" all give nullopt, as does a number past 64 bits.
std::optional<std::uint64_t> ParseUint(std::string_view s) {
  std::uint64_t v = 0;
  const char* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, v);
  if (s.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return v;
}

// std::from_chars takes a leading minus but no plus, so one plus is removed first; the check after
// it keeps "+-1" from being read as -1. "inf" and "nan" do parse, so callers that need a finite
// number test for it themselves.
std::optional<double> ParseDouble(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) return std::nullopt;
  }
  double v = 0;
  const char* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, v, std::chars_format::general);
  if (s.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return v;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the test for control
    // characters. As unsigned they go through unchanged, which keeps UTF-8 text readable.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (u < 0x20 || u == 0x7F) {
      out += base::Sprintf("\\x%02x", static_cast<unsigned>(u));
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

// The division tests for overflow before the product is formed, and a != 0 keeps it from dividing
// by zero. With a = 4096 the largest b that fits is 2^52 - 1; 2^52 already gives the maximum.
std::uint64_t MulSat(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return a * b;
}

}  // namespace text

// ---- /proc/stat ----

double CPUTimes::Total() const {
  // Guest and GuestNice are left out: the kernel counts the time it runs a guest in User
  // (or Nice) as well, so adding them would count that time twice.
  return static_cast<double>(User) + static_cast<double>(Nice) + static_cast<double>(System) +
         static_cast<double>(Idle) + static_cast<double>(Iowait) + static_cast<double>(Irq) +
         static_cast<double>(Softirq) + static_cast<double>(Steal);
}

// Waiting for I/O counts as idle here, so a processor that only waits for a disk does not look
// busy.
double CPUTimes::Busy() const {
  return Total() - static_cast<double>(Idle) - static_cast<double>(Iowait);
}

// Reads the first line alone, the sum over all processors. A wrong label, too few columns or an
// unreadable number fails the whole parse, so no partly filled CPUTimes gets out.
base::Result<CPUTimes> ParseProcStat(std::string_view content) {
  const std::size_t nl = content.find('\n');
  const std::string_view line = nl == std::string_view::npos ? content : content.substr(0, nl);
  const std::vector<std::string_view> fields = text::Fields(line);
  if (fields.empty() || fields[0] != "cpu") {
    return base::Error("invalid /proc/stat format: no cpu line first");
  }
  // The label and four times are the least accepted. Columns missing after those stay 0 through
  // the initialiser of values.
  if (fields.size() < 5) return base::Error("invalid /proc/stat format: too few cpu times");
  std::uint64_t values[10] = {};
  // Columns past the tenth are not looked at, so further ones cannot make the parse fail.
  for (std::size_t i = 1; i < fields.size() && i <= 10; ++i) {
    const auto v = text::ParseUint(fields[i]);
    if (!v) {
      return base::Error("invalid /proc/stat format: cpu time " + text::Quote(fields[i]));
    }
    values[i - 1] = *v;
  }
  CPUTimes t;
  t.User = values[0];
  t.Nice = values[1];
  t.System = values[2];
  t.Idle = values[3];
  t.Iowait = values[4];
  t.Irq = values[5];
  t.Softirq = values[6];
  t.Steal = values[7];
  t.Guest = values[8];
  t.GuestNice = values[9];
  return t;
}

int CountProcStatCPUs(std::string_view content) {
  int n = 0;
  for (std::string_view line : text::Lines(content)) {
    const std::vector<std::string_view> fields = text::Fields(line);
    // Four characters at least: this drops the summary line "cpu", while "cpu0" goes on to have
    // its number checked.
    if (fields.empty() || fields[0].size() < 4 || fields[0].substr(0, 3) != "cpu") continue;
    if (text::ParseUint(fields[0].substr(3))) ++n;
  }
  return n;
}

// Share of the time between two samples that was busy. Busy going from 100 to 150 while the total
// goes from 1000 to 1200 gives 50 / 200, or 25 percent.
double BusyPercent(const CPUTimes& before, const CPUTimes& after) {
  const double busy1 = before.Busy();
  const double busy2 = after.Busy();
  const double total1 = before.Total();
  const double total2 = after.Total();
  // This test comes first, so two equal samples give 0 and not 100. The next one also keeps the
  // division below from a zero or negative divisor.
  if (busy2 <= busy1) return 0;
  if (total2 <= total1) return 100;
  const double p = (busy2 - busy1) / (total2 - total1) * 100;
  // If the idle or iowait counter falls between samples, busy grows by more than the total: 50
  // against 40 would be 125 percent.
  if (p > 100) return 100;
  if (p < 0) return 0;
  return p;
}

// ---- /proc/cpuinfo ----

std::vector<CPUInfoStat> ParseCpuInfo(std::string_view content) {
  // A "processor" line opens an entry, and the lines after it fill that entry until the next such
  // line. Keys are compared exactly, including case.
  std::vector<CPUInfoStat> entries;
  for (std::string_view line : text::Lines(content)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = base::TrimSpace(line.substr(0, colon));
    const std::string_view value = base::TrimSpace(line.substr(colon + 1));
    if (key == "processor") {
      CPUInfoStat entry;
      const auto n = text::ParseUint(value);
      // A number that is unreadable or too large for int is replaced by the entry's position, so
      // the third entry gets 2. LinuxReader builds the cpufreq path from this number.
      entry.CPU = n && *n <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())
                      ? static_cast<int>(*n)
                      : static_cast<int>(entries.size());
      entries.push_back(std::move(entry));
      continue;
    }
    if (entries.empty()) continue;  // lines before the first entry
    CPUInfoStat& e = entries.back();
    if (key == "vendor_id") {
      e.VendorID = value;
    } else if (key == "model name") {
      e.ModelName = value;
    } else if (key == "physical id") {
      e.PhysicalID = value;
    } else if (key == "core id") {
      e.CoreID = value;
    } else if (key == "cpu cores") {
      const auto n = text::ParseUint(value);
      if (n && *n <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
        e.Cores = static_cast<int>(*n);
      }
    } else if (key == "cpu MHz") {
      const auto mhz = text::ParseDouble(value);
      if (mhz && std::isfinite(*mhz) && *mhz > 0) e.Mhz = *mhz;
    }
  }
  return entries;
}

// Counts distinct pairs of package and core. Core ids repeat from one package to the next, so the
// core id alone would count too few: two packages with cores 0 and 1 and two threads each list 8
// entries but give 4 pairs.
int PhysicalCoreCount(const std::vector<CPUInfoStat>& entries) {
  std::set<std::pair<std::string, std::string>> cores;
  for (const CPUInfoStat& e : entries) {
    if (e.PhysicalID.empty() && e.CoreID.empty()) continue;
    cores.emplace(e.PhysicalID, e.CoreID);
  }
  // No entry named a package or a core, so each processor counts as a core of its own.
  if (cores.empty()) return static_cast<int>(entries.size());
  return static_cast<int>(cores.size());
}

// Tells whether "cpu MHz" has to be read again for a fresh figure. LinuxReader keeps the first
// figure when this is false. Only the first entry is examined.
bool CpuInfoMhzCanChange(std::string_view content) {
  bool seen = false, mhz = false, flags = false, counters = false;
  for (std::string_view line : text::Lines(content)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = base::TrimSpace(line.substr(0, colon));
    if (key == "processor") {
      if (seen) break;  // the second entry
      seen = true;
    } else if (!seen) {
      continue;
    } else if (key == "cpu MHz") {
      mhz = true;
    } else if (key == "flags") {
      flags = true;
      for (std::string_view flag : text::Fields(line.substr(colon + 1))) {
        if (flag == "aperfmperf") counters = true;
      }
    }
  }
  // With no "flags" line there is nothing to rule a change out, so a "cpu MHz" line is enough.
  // With one, the aperfmperf flag has to be in it.
  return mhz && (!flags || counters);
}

// 3400000 gives 3400. Zero is an error like unreadable text, so callers fall back to the figure
// from cpuinfo and do not show 0.
base::Result<double> ParseKhzAsMhz(std::string_view content) {
  const auto khz = text::ParseUint(base::TrimSpace(content));
  if (!khz || *khz == 0) return base::Error("invalid cpufreq frequency");
  return static_cast<double>(*khz) / 1000.0;
}

// ---- /proc/meminfo ----

base::Result<VirtualMemoryStat> ParseMemInfo(std::string_view content) {
  // Optionals keep a missing line apart from a value of 0: "MemAvailable: 0 kB" is taken as it
  // stands and does not lead to the estimate below.
  std::optional<std::uint64_t> total, available, free, buffers, cached;
  for (std::string_view line : text::Lines(content)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = base::TrimSpace(line.substr(0, colon));
    const std::vector<std::string_view> fields = text::Fields(line.substr(colon + 1));
    if (fields.empty()) continue;
    auto value = text::ParseUint(fields[0]);
    if (!value) continue;
    if (fields.size() > 1 && fields[1] == "kB") {
      // A value that would overflow in bytes is treated as if its line were missing; for MemTotal
      // that makes the whole parse fail.
      if (*value > std::numeric_limits<std::uint64_t>::max() / 1024) continue;
      *value *= 1024;
    }
    if (key == "MemTotal") {
      total = value;
    } else if (key == "MemAvailable") {
      available = value;
    } else if (key == "MemFree") {
      free = value;
    } else if (key == "Buffers") {
      buffers = value;
    } else if (key == "Cached") {
      cached = value;
    }
  }
  if (!total) return base::Error("invalid /proc/meminfo format: no MemTotal");
  // A filtered or broken file: a share of nothing, or of a total with nothing said of what
  // is free, would be a made-up figure.
  if (*total == 0) return base::Error("invalid /proc/meminfo format: MemTotal is 0");
  if (!available && !free) {
    return base::Error("invalid /proc/meminfo format: neither MemAvailable nor MemFree");
  }
  VirtualMemoryStat m;
  m.Total = *total;
  if (available) {
    m.Available = *available;
  } else {
    // Kernels before 3.14 have no MemAvailable.
    const std::uint64_t parts[] = {free.value_or(0), buffers.value_or(0), cached.value_or(0)};
    for (std::uint64_t p : parts) {
      // A part that would overflow the sum is left out, so the sum cannot wrap round to a small
      // number.
      m.Available = p > std::numeric_limits<std::uint64_t>::max() - m.Available ? m.Available
                                                                                : m.Available + p;
    }
  }
  // Available can exceed Total in odd input; the unsigned subtraction would then wrap, so Used is
  // 0. A total of 16 GiB with 12 GiB available gives 4 GiB used, 25 percent.
  m.Used = m.Available < m.Total ? m.Total - m.Available : 0;
  m.UsedPercent =
      m.Total == 0 ? 0 : static_cast<double>(m.Used) / static_cast<double>(m.Total) * 100;
  return m;
}

// ---- /proc/self/mounts, /proc/filesystems ----

std::string DecodeOctalEscapes(std::string_view s) {
  auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Needs three octal digits after the backslash, all inside the text. Anything shorter is
    // copied as it stands.
    if (s[i] == '\\' && i + 3 < s.size() && isOctal(s[i + 1]) && isOctal(s[i + 2]) &&
        isOctal(s[i + 3])) {
      // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space. Values past one byte, such as "\400" = 256,
      // stay as text.
      const int v = (s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0');
      if (v <= 0xFF) {
        out.push_back(static_cast<char>(v));
        // Together with the loop's own step this passes the whole escape. Decoded bytes are not
        // scanned again, so "\134040" becomes the text "\040" and not a space.
        i += 3;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Fields are split before they are decoded, since a decoded space in a mount point would otherwise
// cut it in two. Table order and repeated mount points are kept.
std::vector<PartitionStat> ParseMounts(std::string_view content) {
  std::vector<PartitionStat> out;
  for (std::string_view line : text::Lines(content)) {
    const std::vector<std::string_view> fields = text::Fields(line);
    if (fields.size() < 3) continue;
    PartitionStat p;
    p.Device = DecodeOctalEscapes(fields[0]);
    p.Mountpoint = DecodeOctalEscapes(fields[1]);
    p.Fstype = DecodeOctalEscapes(fields[2]);
    if (fields.size() > 3) p.Opts = fields[3];
    out.push_back(std::move(p));
  }
  return out;
}

// Maps each visible mount point to its device number and root, such as "8:1 /home". Mount points
// with equal places show the same directory of the same filesystem, which lets LinuxReader ask
// about them once.
std::unordered_map<std::string, std::string> ParseMountPlaces(std::string_view content) {
  // Mount point -> (index of its last mount, place).
  std::unordered_map<std::string, std::pair<std::size_t, std::string>> last;
  std::size_t index = 0;
  for (std::string_view line : text::Lines(content)) {
    // ID, parent ID, major:minor, root, mount point, ...
    const std::vector<std::string_view> fields = text::Fields(line);
    if (fields.size() < 5) continue;
    std::string place(fields[2]);
    place += ' ';
    place += fields[3];
    // A later mount on the same point replaces the earlier one, as it covers it. The index records
    // mount order for the test below.
    last[DecodeOctalEscapes(fields[4])] = {index++, std::move(place)};
  }
  std::unordered_map<std::string, std::string> places;
  places.reserve(last.size());
  for (auto& [mountpoint, entry] : last) {
    // A mount is hidden when a directory above it was mounted over later: with /a/b at index 3 and
    // /a at index 5, the path /a/b leads into the newer /a. Its place would then be wrong, so it
    // is left out.
    bool hidden = false;
    // Every directory above the mount point, up to "/".
    for (std::size_t slash = mountpoint.rfind('/'); slash != std::string::npos && !hidden;
         slash = slash == 0 ? std::string::npos : mountpoint.rfind('/', slash - 1)) {
      // A slash at 0 stands for the root, whose name keeps its slash. For "/" itself this lookup
      // finds the same entry, which the comparison of names below excludes.
      auto above = last.find(mountpoint.substr(0, slash == 0 ? 1 : slash));
      hidden =
          above != last.end() && above->first != mountpoint && above->second.first > entry.first;
    }
    // Moving the place out is fine while the loop goes on: later lookups in last read only the key
    // and the index.
    if (!hidden) places.emplace(mountpoint, std::move(entry.second));
  }
  return places;
}

std::vector<std::string> ParseNodevFilesystems(std::string_view content) {
  std::vector<std::string> out;
  for (std::string_view line : text::Lines(content)) {
    const std::vector<std::string_view> fields = text::Fields(line);
    // Filesystems that need a block device have an empty first column, so their lines split into
    // one field and are skipped.
    if (fields.size() == 2 && fields[0] == "nodev") out.emplace_back(fields[1]);
  }
  return out;
}

// ---- statvfs ----

UsageStat UsageFromBlocks(std::string path, std::uint64_t blocks, std::uint64_t freeBlocks,
                          std::uint64_t availBlocks, std::uint64_t blockSize) {
  UsageStat u;
  u.Path = std::move(path);
  // A real filesystem's byte counts fit in 64 bits; nonsense saturates instead of wrapping.
  u.Total = text::MulSat(blocks, blockSize);
  // More free blocks than blocks would wrap the unsigned subtraction, so that counts as nothing
  // used.
  u.Used = text::MulSat(blocks > freeBlocks ? blocks - freeBlocks : 0, blockSize);
  u.Free = text::MulSat(availBlocks, blockSize);
  // The share is taken of used plus available, not of Total, so blocks that are free but not
  // available do not count. Of 100 blocks with 20 free and 15 available, 80 are used: 80 / 95,
  // about 84 percent. A filesystem without blocks gives 0.
  const double sum = static_cast<double>(u.Used) + static_cast<double>(u.Free);
  u.UsedPercent = sum == 0 ? 0 : static_cast<double>(u.Used) / sum * 100;
  return u;
}

// ---- /proc/uptime ----

base::Result<std::chrono::nanoseconds> ParseUptime(std::string_view content) {
  // Only the first field is used; whatever follows it is ignored.
  const std::vector<std::string_view> fields = text::Fields(content);
  if (fields.empty()) return base::Error("invalid /proc/uptime format");
  const std::string field(fields[0]);
  const auto seconds = text::ParseDouble(field);
  if (!seconds || !std::isfinite(*seconds)) {
    return base::Error("parsing uptime " + text::Quote(field) + ": not a number");
  }
  if (*seconds < 0) {
    return base::Error("parsing uptime " + text::Quote(field) + ": not a time since boot");
  }
  // Fractions of a nanosecond are dropped: "1.5" gives 1500000000. The range has to be checked
  // while the value is still a double, because converting one that does not fit to an integer is
  // undefined.
  const double ns = std::trunc(*seconds * 1e9);
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  if (!(ns < 9223372036854775808.0)) {
    return base::Error("parsing uptime " + text::Quote(field) + ": out of range");
  }
  return std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

// Rounds to whole seconds and drops leading units that are 0, but keeps those after the first:
// 3600 s is "1h0m0s". Hours are not split into days, so 90000 s is "25h0m0s".
std::string FormatDuration(std::chrono::nanoseconds d) {
  const std::int64_t ns = d.count();
  if (ns < 0) {
    // The magnitude of the most negative count does not fit; one nanosecond less does
    // not change the rounded seconds.
    const std::int64_t mag = ns == std::numeric_limits<std::int64_t>::min()
                                 ? std::numeric_limits<std::int64_t>::max()
                                 : -ns;
    // Formatting the magnitude rounds negative halves away from zero: -1.5 s gives "-2s". What
    // rounds to nothing, such as -0.4 s, stays "0s" without a sign.
    const std::string s = FormatDuration(std::chrono::nanoseconds(mag));
    return s == "0s" ? s : "-" + s;
  }
  constexpr std::int64_t kSecond = 1'000'000'000;
  std::int64_t total = ns / kSecond;
  // Testing the remainder avoids adding half a second to ns first, which could overflow near the
  // largest count.
  if (ns % kSecond >= kSecond / 2) ++total;  // halves round up
  const std::int64_t h = total / 3600;
  const std::int64_t m = total / 60 % 60;
  const std::int64_t s = total % 60;
  if (h > 0) return base::Sprintf("%dh%dm%ds", h, m, s);
  if (m > 0) return base::Sprintf("%dm%ds", m, s);
  return base::Sprintf("%ds", s);
}

}  // namespace sysstat

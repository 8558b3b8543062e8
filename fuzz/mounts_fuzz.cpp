// The mounts file (the input before its first NUL byte, also read as mountinfo) and
// /proc/filesystems (the rest): the parsers, the octal escapes and the reader's choice of
// real filesystems.

#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "sysstat/sysstat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [mounts, filesystems] =
      fuzz::SplitAtNul(std::string_view(reinterpret_cast<const char*>(data), size));

  // Decoding never lengthens a text, and a text without backslashes stays as it is.
  const std::string decoded = sysstat::DecodeOctalEscapes(mounts);
  fuzz::Check(decoded.size() <= mounts.size(), "decoding lengthens");
  if (mounts.find('\\') == std::string_view::npos) {
    fuzz::Check(decoded == mounts, "a text without escapes changed");
  }

  const std::vector<sysstat::PartitionStat> all = sysstat::ParseMounts(mounts);
  // Read as mountinfo too: every place is a device number, a space and a root.
  for (const auto& [mountpoint, place] : sysstat::ParseMountPlaces(mounts)) {
    fuzz::Check(place.find(' ') != std::string::npos, "a place without its root", place);
  }
  const std::vector<std::string> nodev = sysstat::ParseNodevFilesystems(filesystems);
  for (const std::string& type : nodev) fuzz::Check(!type.empty(), "empty filesystem type");

  fuzz::ScratchRoot& root = fuzz::ScratchRoot::Get();
  root.Write("proc/self/mounts", mounts);
  root.Write("proc/filesystems", filesystems);
  sysstat::LinuxReader reader(root.Path());
  base::Result<std::vector<sysstat::PartitionStat>> every =
      reader.Partitions(sysstat::MountSet::kAll);
  base::Result<std::vector<sysstat::PartitionStat>> real =
      reader.Partitions(sysstat::MountSet::kReal);
  fuzz::Check(every.ok() && real.ok(), "reading a mounts file fails");
  fuzz::Check(every->size() == all.size(), "reader and parser disagree");
  fuzz::Check(real->size() <= every->size(), "more real filesystems than mounts");
  for (const sysstat::PartitionStat& p : *real) {
    bool pseudo = false;
    for (const std::string& type : nodev) pseudo = pseudo || (type == p.Fstype && type != "zfs");
    fuzz::Check(!pseudo, "a nodev filesystem counts as real", p.Fstype);
  }
  return 0;
}

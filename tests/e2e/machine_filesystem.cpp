// machine_filesystem: what glancer's filesystem reading gives on this machine, asked the way
// the program asks it (its screen over the Linux reader), for the whole-program tests that
// must know whether the machine has a real filesystem to show.
//
//   machine_filesystem    prints the mount point of the largest real filesystem and exits 0,
//                         or prints the reading's error message and exits 1
#include <cstdio>

#include "glancer/stat_screen.h"

int main() {
  glancer::SimpleStatScreen screen;
  const base::Result<glancer::FilesystemUsage> fs = screen.getLargestFilesystemUsageWithDetails();
  if (!fs) {
    std::printf("%s\n", fs.error().Message().c_str());
    return 1;
  }
  std::printf("%s\n", fs->Mountpoint.c_str());
  return 0;
}

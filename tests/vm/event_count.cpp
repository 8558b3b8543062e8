// Counts what display uevents come to through the programs' event source, for the VM tests:
// "event_count SECONDS PAUSE_MS [kernel|auto]" listens for SECONDS to the kernel's uevents
// (auto: the source the programs pick, udev's where its daemon runs), pausing PAUSE_MS after
// each return as a caller busy with the device would, and prints
// "returns R events E lost L largest M" (E: the events those returns held, L: how many of
// them stand for lost ones, M: the most one return held). "listening" comes first, once
// the socket is open.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "base/sync.h"
#include "fbdraw/display/events/device_events.h"

int main(int argc, char** argv) {
  const std::string_view source = argc == 4 ? argv[3] : "kernel";
  if ((argc != 3 && argc != 4) || (source != "kernel" && source != "auto")) {
    std::fprintf(stderr, "usage: event_count SECONDS PAUSE_MS [kernel|auto]\n");
    return 2;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[1]));
  const auto pause = std::chrono::milliseconds(std::atoi(argv[2]));
  auto events = source == "auto" ? fbdraw::NewDeviceEvents()
                                 : fbdraw::NewUdevDeviceEvents(fbdraw::UeventSource::kKernel);
  std::printf("listening\n");
  std::fflush(stdout);
  const base::CancellationToken never;
  std::size_t returns = 0, total = 0, lost = 0, largest = 0;
  while (std::chrono::steady_clock::now() < end) {
    const auto got = events->WaitUntil(end, never);
    if (got.empty()) continue;
    ++returns;
    total += got.size();
    largest = std::max(largest, got.size());
    for (const auto& e : got) lost += e.sysPath.empty() ? 1 : 0;
    std::this_thread::sleep_for(pause);
  }
  std::printf("returns %zu events %zu lost %zu largest %zu\n", returns, total, lost, largest);
  return 0;
}

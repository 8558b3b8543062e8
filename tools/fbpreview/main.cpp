// fbpreview [--every-connector] [DEVICE [SECONDS]]: opens DEVICE (a framebuffer, or a DRM
// device under /dev/dri/; by default the screen the programs would take; on a DRM card with
// --every-connector a display on each of its connected connectors, sharing the card), prints
// what the device reports, writes one sample frame on each, keeps it on the screen for
// SECONDS and closes the displays. A framebuffer keeps
// the frame after that; a DRM display shows what it found again, so there SECONDS defaults
// to 5 (0 on a framebuffer). SIGINT or SIGTERM ends the wait early, the display still closed.
// Exit status 0 when the frame was written, 1 otherwise, 2 on a wrong command line (-h or
// --help prints the usage).
#include <drm_fourcc.h>
#include <fmt/format.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "fbdraw/display/drm/drm_display.h"
#include "fbdraw/display/fb/fb_display.h"
#include "fbdraw/display/linux_screen_source.h"
#include "fbdraw/model/grid.h"

namespace {

std::string Describe(const fbdraw::FBDisplay& d) {
  const fb_var_screeninfo& v = d.Info();
  const fb_fix_screeninfo& f = d.FixInfo();
  return fmt::format(
      "{}: {}x{} of {}x{} at {},{}, {} bits per pixel, visual {}, red {}/{} green {}/{} blue "
      "{}/{} transp {}/{}, line length {}, memory {} bytes\n",
      d.Device(), v.xres, v.yres, v.xres_virtual, v.yres_virtual, v.xoffset, v.yoffset,
      v.bits_per_pixel, f.visual, v.red.offset, v.red.length, v.green.offset, v.green.length,
      v.blue.offset, v.blue.length, v.transp.offset, v.transp.length, f.line_length, f.smem_len);
}

std::string Describe(const fbdraw::DrmDisplay& d) {
  const drmModeModeInfo& m = d.Mode();
  const fbdraw::DrmCrtc& found = d.FoundCrtc();
  const std::uint32_t f = d.Fourcc();
  return fmt::format(
      "{}: connector {} ({} modes), CRTC {} in mode {}x{}@{} ({}), found showing framebuffer "
      "{}{}, dumb buffers {}{}{}{} with {}-byte lines, {} bytes each{}\n",
      d.Device(), d.ConnectorName(), d.Connector().modes.size(), d.CrtcId(), m.hdisplay, m.vdisplay,
      m.vrefresh, d.ModeKept() ? "kept" : "preferred", found.fbId,
      found.modeValid ? fmt::format(" in {}x{}", found.mode.hdisplay, found.mode.vdisplay) : "",
      static_cast<char>(f & 0xff), static_cast<char>((f >> 8) & 0xff),
      static_cast<char>((f >> 16) & 0xff), static_cast<char>((f >> 24) & 0xff), d.Pitch(),
      d.BufferBytes(), d.UsesDirtyFb() ? "" : ", no DIRTYFB");
}

std::string Describe(fbdraw::ScreenDisplay& d) {
  if (auto* fb = dynamic_cast<fbdraw::FBDisplay*>(&d)) return Describe(*fb);
  if (auto* drm = dynamic_cast<fbdraw::DrmDisplay*>(&d)) return Describe(*drm);
  return d.Device() + "\n";
}

constexpr const char* kUsage =
    "Usage: fbpreview [--every-connector] [DEVICE [SECONDS]]\n"
    "Opens DEVICE (a framebuffer such as /dev/fb0, or a DRM card under /dev/dri/; by\n"
    "default the screen glancer and salutor would take), prints what the device reports,\n"
    "draws one sample frame (colour bands, the primaries, a line of text a row), keeps it on\n"
    "the screen for SECONDS (default 0 on a framebuffer, which keeps the frame after the\n"
    "close; 5 on a DRM card) and closes the display. SIGINT or SIGTERM ends the wait early.\n"
    "\n"
    "  --every-connector   on a DRM card, one display on each connected connector, each\n"
    "                      with its own line and frame\n"
    "  -h, --help          print this help and exit\n"
    "\n"
    "Exit status: 0 when the frame was drawn, 1 otherwise, 2 on a wrong command line.\n";

// Waits the given seconds or until SIGINT or SIGTERM arrives, whichever comes first.
void WaitOrSignal(int seconds) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  const timespec limit{.tv_sec = seconds, .tv_nsec = 0};
  (void)sigtimedwait(&stop, nullptr, &limit);
}

// Each display with its screen's lock, where it has one.
using Displays = std::vector<fbdraw::OpenScreen>;

// A display on each connected connector of the DRM card at path.
base::Result<Displays> OpenEveryConnector(const std::string& path) {
  auto card = fbdraw::DrmCard::Open(path);
  if (!card) return card.error();
  auto connectors = (*card)->Connectors(fbdraw::CheckDepth::kProbe);
  if (!connectors) return connectors.error();
  Displays displays;
  for (const fbdraw::DrmConnectorState& c : *connectors) {
    if (!c.Usable()) continue;
    auto d = fbdraw::NewDrmDisplay(*card, c.name);
    if (!d) return d.error();
    displays.push_back({nullptr, std::move(*d)});
  }
  if (displays.empty()) return (*card)->Fail(fbdraw::kNoConnectedConnector);
  return displays;
}

// Opens the device named, or else the first screen LinuxScreenSource lists, under its lock.
base::Result<Displays> Open(const char* device, bool everyConnector) {
  Displays displays;
  if (device == nullptr) {
    fbdraw::LinuxScreenSource source({});
    fbdraw::ScreenList list = source.List(fbdraw::CheckDepth::kCheap);
    if (list.screens.empty()) {
      if (!list.failures.empty()) return list.failures.front().error;
      return base::Error(base::ErrorKind::kNoDevice, "no framebuffer or DRM device found");
    }
    auto screen = source.Open(list.screens.front());
    if (!screen) return screen.error();
    displays.push_back(std::move(*screen));
    return displays;
  }
  const std::string path = device;
  if (path.starts_with("/dev/dri/")) {
    if (everyConnector) return OpenEveryConnector(path);
    auto d = fbdraw::NewDrmDisplay(path);
    if (!d) return d.error();
    displays.push_back({nullptr, std::move(*d)});
    return displays;
  }
  auto d = fbdraw::NewFBDisplay(path);
  if (!d) return d.error();
  displays.push_back({nullptr, std::move(*d)});
  return displays;
}

// Colour bands, the primaries and a line of text per row.
fbdraw::CharGrid SampleGrid(int width, int height) {
  fbdraw::CharGrid g(width, height);
  g.FontSize = 24;
  g.CharWidth = 13;
  g.CharHeight = 27;
  const fbdraw::RGBA swatches[] = {fbdraw::Red,    fbdraw::Green,  fbdraw::RGBA{0, 0, 255, 255},
                                   fbdraw::Yellow, fbdraw::Gray30, fbdraw::Gray60,
                                   fbdraw::White};
  for (int y = 0; y < height; ++y) {
    const std::string text = fmt::format("row {} of {}: The quick brown fox", y + 1, height);
    g.WriteString(1, y, text, fbdraw::White, fbdraw::Black, y % 2 ? "bold" : "regular",
                  font::SlantOf(y % 3 == 2));
    for (int x = 0; x < 14 && width - 15 + x >= 0; ++x) {
      g.At(width - 15 + x, y).Background = swatches[(x / 2 + y) % 7];
    }
  }
  return g;
}

int Run(int argc, char** argv) {
  // Before anything is opened: an option is not a device path.
  const bool everyConnector = argc > 1 && std::strcmp(argv[1], "--every-connector") == 0;
  const int first = everyConnector ? 2 : 1;  // the device's argument, if any
  if (argc > first && argv[first][0] == '-') {
    if (std::strcmp(argv[first], "-h") == 0 || std::strcmp(argv[first], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    std::fprintf(stderr, "fbpreview: unknown option '%s'\n%s", argv[first], kUsage);
    return 2;
  }
  if (argc > first + 2) {
    std::fprintf(stderr, "fbpreview: unexpected argument '%s'\n%s", argv[first + 2], kUsage);
    return 2;
  }
  // Taken by WaitOrSignal, so that a stop still closes the display.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  auto opened = Open(argc > first ? argv[first] : nullptr, everyConnector);
  if (!opened.ok()) {
    std::fprintf(stderr, "fbpreview: %s\n", opened.error().Message().c_str());
    return 1;
  }
  int status = 0;
  bool drm = false;
  for (const fbdraw::OpenScreen& screen : *opened) {
    fbdraw::ScreenDisplay* display = screen.display.get();
    std::fputs(Describe(*display).c_str(), stdout);
    if (auto st = display->CheckPixelFormat(); !st.ok()) {
      std::fprintf(stderr, "fbpreview: %s\n", st.error().Message().c_str());
      return 1;
    }
    const auto [w, h] = display->PixelSize();
    fbdraw::CharGrid grid = SampleGrid(w / 13, h / 27);
    if (auto st = display->Write(grid); !st.ok()) {
      std::fprintf(stderr, "fbpreview: %s\n", st.error().Message().c_str());
      status = 1;
    }
    drm = drm || dynamic_cast<fbdraw::DrmDisplay*>(display) != nullptr;
  }
  std::fflush(stdout);
  const int seconds = argc > first + 1 ? std::atoi(argv[first + 1]) : drm ? 5 : 0;
  if (status == 0 && seconds > 0) WaitOrSignal(seconds);
  for (const fbdraw::OpenScreen& screen : *opened) {
    if (auto st = screen.display->Close(); !st.ok()) {
      std::fprintf(stderr, "fbpreview: closing: %s\n", st.error().Message().c_str());
      status = 1;
    }
  }
  return status;
}

}  // namespace

// Only running out of memory throws (a string, a list of displays).
int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fbpreview: %s\n", e.what());
    return 1;
  }
}

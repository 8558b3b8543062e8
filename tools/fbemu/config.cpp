/*
 * Turns the FBEMU_ variables into the description of an emulated framebuffer: its mode, pixel
 * layout, memory, device paths and output settings. ParseConfig drives it, running one stage after
 * another over a single Parser, which looks each variable up and remembers its name for the error
 * message. The order matters, as later stages read what earlier ones stored: the layout is checked
 * against the depth, and the geometry is worked out from the size and depth of the mode. The first
 * stage that fails ends the run, and the caller's Config is written only once all have passed.
 */
#include "config.h"

#include <signal.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

namespace fbemu {
namespace {

// Takes decimal, or hex after 0x, and only if the number takes up the whole text: signs, spaces,
// trailing characters and values beyond 32 bits are refused. On failure *out may already be
// changed, as "12a" stores 12 before it is refused, so callers must not use it then.
bool ParseU32(std::string_view text, std::uint32_t* out) {
  int base = 10;
  // More than two characters, so that a bare "0x" stays decimal and fails at the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out, base);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Gives at least one part, and keeps empty ones: "a,,b" gives "a", "" and "b", and an empty text
// one empty part. The parts are views into the text and must not outlive it.
std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  while (true) {
    std::size_t at = text.find(sep);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// "WxH" into two numbers.
bool ParseSize(std::string_view text, std::uint32_t* w, std::uint32_t* h) {
  // As x is the separator, sizes can only be decimal: "0x10x20" comes apart into three parts and
  // is refused.
  auto parts = Split(text, 'x');
  return parts.size() == 2 && ParseU32(parts[0], w) && ParseU32(parts[1], h) && *w > 0 && *h > 0;
}

// "OFFSET/LENGTH".
bool ParseField(std::string_view text, fb_bitfield* field) {
  auto parts = Split(text, '/');
  return parts.size() == 2 && ParseU32(parts[0], &field->offset) &&
         ParseU32(parts[1], &field->length);
}

void SetFields(fb_var_screeninfo* var, fb_bitfield r, fb_bitfield g, fb_bitfield b, fb_bitfield t) {
  var->red = r;
  var->green = g;
  var->blue = b;
  var->transp = t;
}

// The layouts the kernel's drivers report for each depth.
bool SetDepth(std::uint32_t depth, fb_var_screeninfo* var, fb_fix_screeninfo* fix) {
  fix->visual = FB_VISUAL_TRUECOLOR;
  switch (depth) {
    case 1:
      // As the monochrome OLED and memory-LCD drivers report it.
      var->bits_per_pixel = 1;
      fix->visual = FB_VISUAL_MONO10;
      SetFields(var, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 0, 0});
      return true;
    case 2:
    case 4:
      var->bits_per_pixel = depth;
      fix->visual = FB_VISUAL_PSEUDOCOLOR;
      // A pixel is an index into the colour map here, so the three colours share the same bits
      // from offset 0.
      SetFields(var, {0, depth, 0}, {0, depth, 0}, {0, depth, 0}, {0, 0, 0});
      return true;
    case 8:
      var->bits_per_pixel = 8;
      fix->visual = FB_VISUAL_PSEUDOCOLOR;
      SetFields(var, {0, 8, 0}, {0, 8, 0}, {0, 8, 0}, {0, 0, 0});
      return true;
    case 15:
      // Depth 15 is stored in 16 bits: three fields of 5 bits end at bit 14 and leave the top bit
      // unused.
      var->bits_per_pixel = 16;
      SetFields(var, {10, 5, 0}, {5, 5, 0}, {0, 5, 0}, {0, 0, 0});
      return true;
    case 16:
      var->bits_per_pixel = 16;
      SetFields(var, {11, 5, 0}, {5, 6, 0}, {0, 5, 0}, {0, 0, 0});
      return true;
    case 24:
    case 32:
      var->bits_per_pixel = depth;
      SetFields(var, {16, 8, 0}, {8, 8, 0}, {0, 8, 0}, {0, 0, 0});
      return true;
    default:
      return false;
  }
}

bool ParseVisual(std::string_view text, std::uint32_t* visual) {
  static constexpr struct {
    const char* name;
    std::uint32_t value;
  } kVisuals[] = {
      {"mono01", FB_VISUAL_MONO01},           {"mono10", FB_VISUAL_MONO10},
      {"truecolor", FB_VISUAL_TRUECOLOR},     {"pseudocolor", FB_VISUAL_PSEUDOCOLOR},
      {"directcolor", FB_VISUAL_DIRECTCOLOR}, {"static_pseudocolor", FB_VISUAL_STATIC_PSEUDOCOLOR},
  };
  for (const auto& v : kVisuals) {
    if (text == v.name) {
      *visual = v.value;
      return true;
    }
  }
  // Any other text may be the visual's number, which is passed on without a check against the
  // table, so a visual without a name here can be set too.
  return ParseU32(text, visual);
}

bool ParseFault(std::string_view text, Fault* fault) {
  static constexpr struct {
    const char* name;
    Fault value;
  } kFaults[] = {{"noopen", Fault::kNoOpen},
                 {"noioctl", Fault::kNoIoctl},
                 {"nofix", Fault::kNoFix},
                 {"nommap", Fault::kNoMmap}};
  for (const auto& f : kFaults) {
    if (text == f.name) {
      *fault = f.value;
      return true;
    }
  }
  return false;
}

bool ParseSignal(std::string_view text, int* sig) {
  if (text == "none" || text == "0") {
    *sig = 0;
    return true;
  }
  if (text == "USR1" || text == "SIGUSR1") {
    *sig = SIGUSR1;
    return true;
  }
  if (text == "USR2" || text == "SIGUSR2") {
    *sig = SIGUSR2;
    return true;
  }
  std::uint32_t n = 0;
  // SIGKILL and SIGSTOP are refused because no process can catch them.
  if (!ParseU32(text, &n) || n < 1 || n >= static_cast<std::uint32_t>(NSIG) || n == SIGKILL ||
      n == SIGSTOP) {
    return false;
  }
  *sig = static_cast<int>(n);
  return true;
}

// A field may end exactly at the top of the pixel: 16/8 fits 24 bits (16 + 8 = 24) but not 16.
bool FieldFits(const fb_bitfield& f, std::uint32_t bpp) {
  return f.length <= 32 && f.offset + f.length <= bpp;
}

class Parser {
 public:
  Parser(const EnvLookup& env, std::string* error) : env_(env), error_(error) {}

  // The variable's value; false when it is unset or empty.
  bool Get(const char* name, std::string_view* value) {
    // Stored even when the variable turns out to be unset, since Fail names the variable asked for
    // last. A check that can fail must therefore come before the next Get or Number. *value is
    // left alone on false, which lets callers put their default in it first.
    name_ = name;
    const char* v = env_(name);
    if (v == nullptr || *v == '\0') return false;
    *value = v;
    return true;
  }
  // Returns false so that a stage can report and stop in one return statement.
  bool Fail(const char* why) {
    *error_ = std::string(name_) + ": " + why;
    return false;
  }
  // An unset variable counts as success and leaves *out as it was; given tells the caller whether
  // the value came from the environment or is still the default.
  bool Number(const char* name, std::uint32_t* out, bool* given = nullptr) {
    std::string_view v;
    if (given != nullptr) *given = false;
    if (!Get(name, &v)) return true;
    if (!ParseU32(v, out)) return Fail("not a number");
    if (given != nullptr) *given = true;
    return true;
  }

 private:
  // Held by reference, so the lookup must outlive the parser.
  const EnvLookup& env_;
  std::string* error_;
  const char* name_ = "";
};

bool ParseMode(Parser& p, fb_var_screeninfo* var, fb_fix_screeninfo* fix) {
  std::string_view v = "1920x1080x32";
  // The result is not needed: when the variable is unset, v still holds the default mode.
  p.Get("FBEMU_MODE", &v);
  auto parts = Split(v, 'x');
  std::uint32_t depth = 32;
  // The count of parts is tested first, as the tests after it index them. Without a third part the
  // depth stays 32, so "800x600" means 800x600x32.
  if ((parts.size() != 2 && parts.size() != 3) || !ParseU32(parts[0], &var->xres) ||
      !ParseU32(parts[1], &var->yres) || var->xres == 0 || var->yres == 0 ||
      (parts.size() == 3 && !ParseU32(parts[2], &depth))) {
    return p.Fail("expected WIDTHxHEIGHT or WIDTHxHEIGHTxDEPTH");
  }
  if (var->xres > 65535 || var->yres > 65535) return p.Fail("at most 65535 pixels a side");
  if (!SetDepth(depth, var, fix)) return p.Fail("depth must be 1, 2, 4, 8, 15, 16, 24 or 32");
  return true;
}

bool ParseLayout(Parser& p, fb_var_screeninfo* var, fb_fix_screeninfo* fix) {
  std::string_view v;
  if (p.Get("FBEMU_ORDER", &v)) {
    if (v == "bgr") {
      // Done before the single fields are read, so that FBEMU_RED and the others have the last
      // word over the order.
      std::swap(var->red, var->blue);
    } else if (v != "rgb") {
      return p.Fail("expected rgb or bgr");
    }
  }
  struct {
    const char* name;
    fb_bitfield* field;
  } fields[] = {{"FBEMU_RED", &var->red},
                {"FBEMU_GREEN", &var->green},
                {"FBEMU_BLUE", &var->blue},
                {"FBEMU_TRANSP", &var->transp}};
  for (auto& f : fields) {
    if (p.Get(f.name, &v) && !ParseField(v, f.field)) return p.Fail("expected OFFSET/LENGTH");
    // Checked for unset fields too; Get has already stored the name, so the message points at the
    // right variable.
    if (!FieldFits(*f.field, var->bits_per_pixel)) return p.Fail("field outside the pixel");
  }
  if (p.Get("FBEMU_VISUAL", &v) && !ParseVisual(v, &fix->visual)) {
    return p.Fail("unknown visual");
  }
  if (p.Get("FBEMU_GRAYSCALE", &v)) {
    if (v == "1") {
      var->grayscale = 1;
    } else if (v != "0") {
      return p.Fail("expected 0 or 1");
    }
  }
  return true;
}

bool ParseGeometry(Parser& p, fb_var_screeninfo* var, fb_fix_screeninfo* fix) {
  std::string_view v;
  var->xres_virtual = var->xres;
  var->yres_virtual = var->yres;
  if (p.Get("FBEMU_VIRTUAL", &v) && !ParseSize(v, &var->xres_virtual, &var->yres_virtual)) {
    return p.Fail("expected WIDTHxHEIGHT");
  }
  if (var->xres_virtual < var->xres || var->yres_virtual < var->yres) {
    return p.Fail("smaller than the visible screen");
  }
  if (!p.Number("FBEMU_XOFFSET", &var->xoffset)) return false;
  // The subtraction can't wrap, because a virtual screen smaller than the visible one was refused
  // above. With 800 visible of 1920 virtual pixels the offset may go up to 1120.
  if (var->xoffset > var->xres_virtual - var->xres) return p.Fail("beyond the virtual screen");
  if (!p.Number("FBEMU_YOFFSET", &var->yoffset)) return false;
  if (var->yoffset > var->yres_virtual - var->yres) return p.Fail("beyond the virtual screen");

  // Rounded up to whole bytes: 1366 pixels of 1 bit need (1366 + 7) / 8 = 171 bytes.
  std::uint64_t min_line = (std::uint64_t{var->xres_virtual} * var->bits_per_pixel + 7) / 8;
  fix->line_length = static_cast<std::uint32_t>(min_line);
  bool given = false;
  if (!p.Number("FBEMU_LINE_LENGTH", &fix->line_length, &given)) return false;
  if (given && fix->line_length < min_line) return p.Fail("shorter than a line of pixels");

  // A huge mode is allowed with a memory size of its own (a device that claims more pixels
  // than its memory holds); without one the whole screen must fit.
  bool smemGiven = false;
  if (!p.Number("FBEMU_SMEM_LEN", &fix->smem_len, &smemGiven)) return false;
  if (smemGiven) {
    if (fix->smem_len > (1u << 30)) return p.Fail("more than 1 GiB");
    return true;
  }
  // Uses the line length as finally set, padding included: 7680 bytes by 1080 lines gives 8294400.
  // The limit below also makes the cast to 32 bits lossless.
  std::uint64_t whole = std::uint64_t{fix->line_length} * var->yres_virtual;
  if (whole > (1u << 30)) return p.Fail("the screen needs more than 1 GiB");
  fix->smem_len = static_cast<std::uint32_t>(whole);
  return true;
}

bool ParsePaths(Parser& p, std::vector<PathEntry>* paths) {
  std::string_view v = "/dev/fb0";
  p.Get("FBEMU_PATHS", &v);
  // Leaves the list empty; an unset variable instead gives /dev/fb0.
  if (v == "none") return true;
  for (std::string_view item : Split(v, ',')) {
    if (item.empty()) continue;
    PathEntry entry;
    // An entry may carry a fault after its first colon, as in "/dev/fb0:nommap"; the colon and
    // fault are cut off before the path is checked.
    std::size_t colon = item.find(':');
    if (colon != std::string_view::npos) {
      if (!ParseFault(item.substr(colon + 1), &entry.fault)) {
        return p.Fail("fault must be noopen, noioctl, nofix or nommap");
      }
      item = item.substr(0, colon);
    }
    // The length test refuses a bare "/dev/" with no name after it.
    if (item.size() <= 5 || item.substr(0, 5) != "/dev/") return p.Fail("paths must be in /dev/");
    entry.path = std::string(item);
    paths->push_back(std::move(entry));
  }
  return true;
}

bool ParseOutputs(Parser& p, Config* out) {
  std::string_view v;
  if (p.Get("FBEMU_PNG", &v)) out->png_path = std::string(v);
  if (p.Get("FBEMU_RAW", &v)) out->raw_path = std::string(v);
  // Set before the lookup so that it holds when the variable is unset; "none" replaces it with 0.
  out->dump_signal = SIGUSR1;
  if (p.Get("FBEMU_SIGNAL", &v) && !ParseSignal(v, &out->dump_signal)) {
    return p.Fail("expected USR1, USR2, a signal number or none");
  }
  std::uint32_t fill = 0;
  if (!p.Number("FBEMU_FILL", &fill)) return false;
  if (fill > 255) return p.Fail("a byte value, 0 to 255");
  out->fill = static_cast<std::uint8_t>(fill);
  return true;
}

bool ParseConsole(Parser& p, Config* out) {
  std::string_view v;
  if (p.Get("FBEMU_CONSOLE", &v)) out->console_log = std::string(v);
  if (p.Get("FBEMU_CMAP_LOG", &v)) out->cmap_log = std::string(v);
  if (p.Get("FBEMU_CONSOLE_MODE", &v)) {
    if (v == "text" || v == "0") {
      // 0 and 1 are the values of KD_TEXT and KD_GRAPHICS.
      out->console_mode = 0;
    } else if (v == "graphics" || v == "1") {
      out->console_mode = 1;
    } else {
      return p.Fail("expected text or graphics");
    }
  }
  return true;
}

}  // namespace

// Works on a local Config, so on false *out is untouched and *error names the variable and the
// reason.
bool ParseConfig(const EnvLookup& env, Config* out, std::string* error) {
  Config c;
  Parser p(env, error);
  if (!ParseMode(p, &c.var, &c.fix) || !ParseLayout(p, &c.var, &c.fix) ||
      !ParseGeometry(p, &c.var, &c.fix) || !ParsePaths(p, &c.paths) || !ParseOutputs(p, &c) ||
      !ParseConsole(p, &c)) {
    return false;
  }
  std::string_view id = "fbemu";
  p.Get("FBEMU_ID", &id);
  // The kernel's id field has 16 bytes; at most 15 are copied, and a longer name is cut.
  std::memcpy(c.fix.id, id.data(), std::min(id.size(), sizeof c.fix.id - 1));
  c.fix.type = FB_TYPE_PACKED_PIXELS;
  // A pan step is offered only in a direction where the virtual screen leaves room to move.
  c.fix.ypanstep = c.var.yres_virtual > c.var.yres ? 1 : 0;
  c.fix.xpanstep = c.var.xres_virtual > c.var.xres ? 1 : 0;
  c.var.activate = FB_ACTIVATE_NOW;
  // -1 is the framebuffer convention for an unknown physical size in millimetres.
  c.var.height = static_cast<std::uint32_t>(-1);
  c.var.width = static_cast<std::uint32_t>(-1);
  c.var.vmode = FB_VMODE_NONINTERLACED;
  *out = std::move(c);
  return true;
}

}  // namespace fbemu

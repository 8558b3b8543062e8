/*
 * Answers for a console device out of a few atomics, with an empty memfd standing behind its
 * descriptors. Create makes the memfd and keeps the device and inode numbers by which Owns later
 * recognises a descriptor, so it has to succeed before Open or Ioctl is of use. Ioctl reads and
 * changes the state and passes each accepted change to Record, which appends it to the log. That
 * path uses stack buffers and raw system calls, with no lock or allocation, because it may run
 * inside a signal handler.
 */
#include "console.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <linux/tiocl.h>
#include <linux/vt.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace fbemu {
namespace {

constexpr unsigned kTtyMajor = 4;
constexpr gid_t kTtyGroup = 5;
constexpr ino_t kConsoleIno = 900;
constexpr int kActiveTerminal = 1;
constexpr unsigned kMaxConsoles = 63;

// Appends the decimal form of n to buf at *at; async-signal-safe.
void AppendNumber(char* buf, std::size_t size, std::size_t* at, long n) {
  // A 64-bit value has at most 20 digits, so 24 are enough. They come out lowest first and are
  // copied to buf in reverse.
  char digits[24];
  std::size_t count = 0;
  bool negative = n < 0;
  // Negating as unsigned is defined for the lowest long too, where a plain -n would overflow.
  unsigned long u = negative ? 0UL - static_cast<unsigned long>(n) : static_cast<unsigned long>(n);
  do {
    digits[count++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0 && count < sizeof digits);
  if (negative && *at < size) buf[(*at)++] = '-';
  while (count > 0 && *at < size) buf[(*at)++] = digits[--count];
}

}  // namespace

Console::Console(const std::string& log_path, int start_mode)
    : log_path_(log_path), mode_(start_mode) {
  clock_gettime(CLOCK_REALTIME, &created_);
}

std::unique_ptr<Console> Console::Create(const std::string& log_path, int start_mode,
                                         std::string* error) {
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<Console> c(new Console(log_path, start_mode));
  // The descriptors refer to an empty memfd: only fstat tells them from other files.
  c->memfd_ = memfd_create("fbemu-console", MFD_CLOEXEC);
  struct stat st {};
  // On failure the message is built before c goes out of scope, so the close in the destructor
  // cannot change errno first.
  if (c->memfd_ < 0 || RawIdentity(c->memfd_, &st) != 0) {
    *error = std::string("making the console /dev/tty0: ") + std::strerror(errno);
    return nullptr;
  }
  c->dev_ = st.st_dev;
  c->ino_ = st.st_ino;
  return c;
}

Console::~Console() {
  if (memfd_ >= 0) close(memfd_);
}

int Console::Open(int flags) { return ReopenMemfd(memfd_, flags); }

void Console::FillStat(struct stat* st) const { FillNodeStat(node(), st); }

void Console::FillStatx(struct statx* stx) const { FillNodeStatx(node(), stx); }

// FillStat and FillStatx both take their values from here, so the two calls describe the same
// node.
Node Console::node() const {
  return {.ino = kConsoleIno,
          .permissions = 0620,
          .group = kTtyGroup,
          .rdevMajor = kTtyMajor,
          .rdevMinor = 0,
          .created = created_};
}

void Console::Record(const char* text, long a, long b) const {
  if (log_path_.empty()) return;
  char line[96];
  std::size_t at = 0;
  // Text and numbers stop one byte short of the buffer, which keeps room for the newline however
  // long they are.
  for (const char* p = text; *p != '\0' && at < sizeof line - 1; ++p) line[at++] = *p;
  for (long n : {a, b}) {
    // A negative number means "not given", as the default arguments do: Record("KDSETMODE", 1)
    // writes "KDSETMODE 1", with nothing for b.
    if (n < 0) continue;
    if (at < sizeof line - 1) line[at++] = ' ';
    AppendNumber(line, sizeof line - 1, &at, n);
  }
  line[at++] = '\n';
  // The log is opened anew for each line and O_APPEND puts the line at the current end. A failure
  // is dropped, so logging does not alter the answer to the request.
  int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, log_path_.c_str(),
                                    O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (fd < 0) return;
  (void)!syscall(SYS_write, fd, line, at);
  syscall(SYS_close, fd);
}

int Console::Ioctl(unsigned long request, void* arg) {
  // Requests that take a value pass it in place of the pointer.
  const long value = static_cast<long>(reinterpret_cast<std::uintptr_t>(arg));
  switch (request) {
    case KDGETMODE:
      if (arg == nullptr) return EFAULT;
      *static_cast<int*>(arg) = mode_.load();
      return 0;
    case KDSETMODE:
      // The kernel takes KD_TEXT0 and KD_TEXT1 as text too.
      if (value != KD_TEXT && value != KD_GRAPHICS && value != KD_TEXT0 && value != KD_TEXT1) {
        return EINVAL;
      }
      // The text variants are stored as KD_TEXT, so KDGETMODE reports one of two modes, while the
      // log keeps the value as it was passed.
      mode_.store(value == KD_GRAPHICS ? KD_GRAPHICS : KD_TEXT);
      Record("KDSETMODE", value);
      return 0;
    case TIOCLINUX:
      if (arg == nullptr) return EFAULT;
      // The first byte of the argument selects the TIOCLINUX function.
      return *static_cast<const char*>(arg) == TIOCL_UNBLANKSCREEN ? 0 : EINVAL;
    case VT_GETSTATE: {
      if (arg == nullptr) return EFAULT;
      auto* state = static_cast<vt_stat*>(arg);
      state->v_active = kActiveTerminal;
      state->v_signal = 0;
      // Bit n stands for terminal n: with terminal 1 active the mask is 2 | 1 = 3.
      state->v_state = 1u << kActiveTerminal | 1u;
      return 0;
    }
    case VT_GETMODE: {
      if (arg == nullptr) return EFAULT;
      auto* m = static_cast<vt_mode*>(arg);
      m->mode = static_cast<char>(vt_mode_.load());
      m->waitv = static_cast<char>(waitv_.load());
      m->relsig = static_cast<short>(relsig_.load());
      m->acqsig = static_cast<short>(acqsig_.load());
      m->frsig = 0;
      return 0;
    }
    case VT_SETMODE: {
      if (arg == nullptr) return EFAULT;
      const auto* m = static_cast<const vt_mode*>(arg);
      // Checked before the first store, so a refused request leaves the earlier mode whole.
      if (m->mode != VT_AUTO && m->mode != VT_PROCESS) return EINVAL;
      vt_mode_.store(m->mode);
      waitv_.store(m->waitv);
      relsig_.store(m->relsig);
      acqsig_.store(m->acqsig);
      if (m->mode == VT_AUTO) {
        Record("VT_SETMODE auto");
      } else {
        Record("VT_SETMODE process", m->relsig, m->acqsig);
      }
      return 0;
    }
    case VT_RELDISP:
      // Only a terminal under process control releases or acknowledges a switch.
      if (vt_mode_.load() != VT_PROCESS) return EINVAL;
      Record("VT_RELDISP", value);
      return 0;
    case VT_ACTIVATE:
      // An accepted switch is logged but not carried out: VT_GETSTATE goes on reporting
      // kActiveTerminal.
      if (value < 1 || value > static_cast<long>(kMaxConsoles)) return ENXIO;
      Record("VT_ACTIVATE", value);
      return 0;
    // Returns at once, whichever terminal in range is asked for, since no switch is ever pending.
    case VT_WAITACTIVE:
      if (value < 1 || value > static_cast<long>(kMaxConsoles)) return ENXIO;
      return 0;
    default:
      return ENOTTY;
  }
}

}  // namespace fbemu

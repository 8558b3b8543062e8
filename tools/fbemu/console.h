#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>

#include "node.h"

namespace fbemu {

// An emulated Linux console at /dev/tty0: a character device (4, 0) whose descriptors
// answer the console requests the dashboards make (KDGETMODE, KDSETMODE, TIOCLINUX unblank,
// VT_GETSTATE, VT_GETMODE, VT_SETMODE, VT_RELDISP, VT_ACTIVATE, VT_WAITACTIVE). Every
// change it is asked for is appended to a log file as one line written with one write(2),
// so a test reads the last mode even after the process was killed with SIGKILL.
//
// Ioctl is async-signal-safe (no locks, no allocation): programs restore the console mode
// from signal handlers.
class Console {
 public:
  // Nullptr with a message when the descriptor memory cannot be made.
  static std::unique_ptr<Console> Create(const std::string& log_path, int start_mode,
                                         std::string* error);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // A new descriptor of the console (access mode, O_CLOEXEC and O_NONBLOCK apply).
  int Open(int flags);
  // True when `st` (from the kernel's fstat) describes a descriptor of the console.
  bool Owns(const struct stat& st) const { return st.st_dev == dev_ && st.st_ino == ino_; }

  void FillStat(struct stat* st) const;
  void FillStatx(struct statx* stx) const;

  // The console's answer to an ioctl request: 0 or an errno value.
  int Ioctl(unsigned long request, void* arg);

 private:
  Node node() const;
  Console(const std::string& log_path, int start_mode);
  // Appends one line to the log with a single write.
  void Record(const char* text, long a = -1, long b = -1) const;

  const std::string log_path_;
  int memfd_ = -1;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  struct timespec created_ {};

  // The console's state; requests may come from any thread or a signal handler.
  std::atomic<int> mode_;        // KD_TEXT or KD_GRAPHICS
  std::atomic<int> vt_mode_{0};  // VT_AUTO or VT_PROCESS
  std::atomic<int> relsig_{0};   // VT_PROCESS: signal asking to release the terminal
  std::atomic<int> acqsig_{0};   // VT_PROCESS: signal telling it was acquired
  std::atomic<int> waitv_{0};    // vt_mode.waitv, kept as given
};

}  // namespace fbemu

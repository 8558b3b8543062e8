#pragma once

#include <memory>

namespace base {

// The two console requests the programs use, over one terminal descriptor. Every
// implementation's SetMode must be async-signal-safe: it runs in crash handlers.
class ConsoleOps {
 public:
  virtual ~ConsoleOps() = default;
  // KDGETMODE: true with the mode (KD_TEXT, KD_GRAPHICS) when the descriptor is a console.
  virtual bool GetMode(int& mode) = 0;
  // KDSETMODE.
  virtual bool SetMode(int mode) = 0;
  // Unblanks the screen (TIOCLINUX / TIOCL_UNBLANKSCREEN); best effort.
  virtual void Unblank() = 0;
  // The number of the virtual terminal on the screen now (VT_GETSTATE), 0 when unknown.
  virtual int ActiveTerminal() { return 0; }
};

// The Linux console of this process: standard input, output or error where one of them is
// a virtual console, otherwise /dev/tty0. Null when there is none that answers KDGETMODE
// (started over SSH, in a container, without permission).
std::unique_ptr<ConsoleOps> OpenLinuxConsole();

// Switches the console to graphics mode, so that its text, cursor and blanking stay off the
// framebuffer, and restores the saved mode on every way out: destruction (an orderly stop),
// RestoreConsoleForExit (a fatal start-up failure) and every signal whose default action
// ends the process: the crash signals (SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGTRAP,
// SIGSYS) always, the others (SIGALRM, SIGUSR1, SIGUSR2, SIGXFSZ, SIGXCPU, the real-time
// signals, ...) where their action is still the default at acquisition. The handler
// restores the mode, then the signal is raised again with its default action, so the
// process still ends by that signal. At most one guard is active in a process.
class ConsoleGuard {
 public:
  // Null when ops is null or the console cannot be switched; the caller then carries on
  // without one.
  static std::unique_ptr<ConsoleGuard> Acquire(std::unique_ptr<ConsoleOps> ops);
  ~ConsoleGuard();
  ConsoleGuard(const ConsoleGuard&) = delete;

  // True once each time the dashboard's virtual terminal is back on the screen after
  // another one was: the kernel does not repaint a terminal in graphics mode, so the screen
  // still shows the other terminal until the dashboard draws it whole. Checked once a
  // frame, so a switch away and back between two checks goes unseen. Not thread-safe: one
  // caller (the thread that writes the frames).
  bool ReturnedToScreen();
  ConsoleGuard& operator=(const ConsoleGuard&) = delete;

 private:
  ConsoleGuard(std::unique_ptr<ConsoleOps> ops, int savedMode);
  std::unique_ptr<ConsoleOps> ops_;
  int ownTerminal_ = 0;  // the terminal on the screen when the guard was acquired
  bool away_ = false;    // another terminal was on the screen at the last check
};

// Restores the console mode saved by the active guard, if any; async-signal-safe and safe
// to repeat. Called before the process ends without unwinding.
void RestoreConsoleForExit();

}  // namespace base

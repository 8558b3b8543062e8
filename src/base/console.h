#pragma once

#include <memory>
#include <string>

namespace base {

// The console requests the programs use, over one terminal descriptor. Every
// implementation's SetMode, SetSwitchMode and AnswerSwitch must be async-signal-safe: they
// run in crash handlers.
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
  // The number of the descriptor's own virtual terminal, 0 when unknown.
  virtual int OwnTerminal() { return 0; }
  // VT_SETMODE: with releaseSignal and acquireSignal not 0, switches away from this terminal
  // wait for the process's answer and both directions are signalled (VT_PROCESS); with both
  // 0 the kernel switches on its own (VT_AUTO). False when the console refuses.
  virtual bool SetSwitchMode(int /*releaseSignal*/, int /*acquireSignal*/) { return false; }
  // VT_RELDISP: 1 lets a pending switch away go ahead, VT_ACKACQ acknowledges a switch back.
  // False when there was nothing to answer.
  virtual bool AnswerSwitch(int /*answer*/) { return false; }
};

// The Linux console of this process: standard input, output or error where one of them is
// a virtual console, otherwise /dev/tty0 (the terminal on the screen when it is opened).
// Null when there is none that answers KDGETMODE (started over SSH, in a container, without
// permission).
std::unique_ptr<ConsoleOps> OpenLinuxConsole();
// The same; when there is none although the machine has virtual consoles, whyNone says why
// in a few words: "/dev/tty0: Permission denied", "/dev/tty0: not a virtual console
// (Inappropriate ioctl for device)". It stays empty where /dev/tty0 does not exist (a
// container, a board without virtual terminals): no console text can reach the screen.
std::unique_ptr<ConsoleOps> OpenLinuxConsole(std::string& whyNone);

// The signals the kernel sends to this process when its terminal is to leave the screen
// (release) and when it is back (acquire).
struct SwitchSignals {
  int release = 0;
  int acquire = 0;
};

// What a terminal found in graphics mode is given back in: that mode (another program may
// be drawing), or text mode (a program that died left it so).
enum class FoundGraphics { kKept, kLeftOver };

// Switches the console to graphics mode, so that its text, cursor and blanking stay off the
// framebuffer, and restores the saved mode on every way out: destruction (an orderly stop),
// RestoreConsoleForExit (a fatal start-up failure) and every signal whose default action
// ends the process: the crash signals (SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGTRAP,
// SIGSYS) always, the others (SIGALRM, SIGUSR1, SIGUSR2, SIGXFSZ, SIGXCPU, the real-time
// signals, ...) where their action is still the default at acquisition. The handler
// restores the mode, then the signal is raised again with its default action, so the
// process still ends by that signal. At most one guard is active in a process.
//
// The kernel refuses every switch away from a terminal in graphics mode unless a process
// takes part in it, so with switch signals the guard also hands the terminal's switches to
// this process (VT_PROCESS), and puts them back to the kernel (VT_AUTO) on the same ways
// out. A restore changes the modes only: it never brings the terminal back to the screen,
// so a stop while the user is on another terminal leaves the user there.
class ConsoleGuard {
 public:
  // Null when ops is null or the console cannot be switched; the caller then carries on
  // without one. A console that refuses VT_PROCESS is still guarded, without switches.
  //
  // With FoundGraphics::kLeftOver, the caller knows that no other live program draws on
  // this screen (it holds the display's lock): a terminal found in graphics mode was left so
  // by one that died without restoring it, and is given back in text mode instead, with the
  // switches back to the kernel (VT_AUTO).
  static std::unique_ptr<ConsoleGuard> Acquire(std::unique_ptr<ConsoleOps> ops,
                                               SwitchSignals signals = {},
                                               FoundGraphics found = FoundGraphics::kKept);
  ~ConsoleGuard();
  ConsoleGuard(const ConsoleGuard&) = delete;
  ConsoleGuard& operator=(const ConsoleGuard&) = delete;

  // Whether the switches of the terminal come to this process.
  bool TakesSwitches() const { return takesSwitches_; }
  // Whether the guarded terminal is the one on the screen; true when either is unknown.
  bool OnScreen();
  // Lets the pending switch away go ahead; false when none was pending.
  bool AllowSwitchAway();
  // Acknowledges that the terminal is back on the screen.
  void AcknowledgeReturn();

 private:
  ConsoleGuard(std::unique_ptr<ConsoleOps> ops, int savedMode, SwitchSignals switches);
  std::unique_ptr<ConsoleOps> ops_;
  int ownTerminal_ = 0;
  bool takesSwitches_ = false;
};

// Restores the console modes saved by the active guard, if any; async-signal-safe and safe
// to repeat. Called before the process ends without unwinding.
void RestoreConsoleForExit();

}  // namespace base

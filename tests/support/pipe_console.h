#pragma once

#include <linux/kd.h>
#include <linux/vt.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "base/console.h"

namespace fbtest {

// Everything a non-blocking pipe holds now: the requests a PipeConsole reported.
inline std::string DrainPipe(int fd) {
  std::string out;
  char buf[64];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// What a PipeConsole refuses: to be a console at all (GetMode fails), or to change its mode.
struct ConsoleRefusals {
  bool notAConsole = false;
  bool setMode = false;
};

// A pseudo console that reports every request as one byte on a pipe, which works from a
// signal handler and across fork: 'u' unblank, 'T' text mode, 'G' graphics mode, 'P'
// switches handed to the process, 'A' switches back to the kernel, 'R' a pending switch
// away let go, 'r' a release answer with nothing pending, 'K' a return acknowledged.
// Which terminal is on the screen and whether a switch waits for an answer are set by the
// test.
class PipeConsole : public base::ConsoleOps {
 public:
  PipeConsole(int fd, int mode, ConsoleRefusals refuses = {})
      : fd_(fd), mode_(mode), isConsole_(!refuses.notAConsole), canSet_(!refuses.setMode) {}
  bool GetMode(int& mode) override {
    mode = mode_;
    return isConsole_;
  }
  bool SetMode(int mode) override {
    if (!canSet_) return false;
    mode_ = mode;
    put(mode == KD_GRAPHICS ? 'G' : 'T');
    return true;
  }
  void Unblank() override { put('u'); }
  int ActiveTerminal() override { return active; }
  int OwnTerminal() override { return own; }
  bool SetSwitchMode(int releaseSignal, int acquireSignal) override {
    if (releaseSignal == 0) {
      put('A');
      return true;
    }
    if (!canSwitch || acquireSignal == 0) return false;
    put('P');
    return true;
  }
  bool AnswerSwitch(int answer) override {
    if (answer == VT_ACKACQ) {
      put('K');
      return true;
    }
    if (!pending.exchange(false)) {
      put('r');
      return false;
    }
    put('R');
    active = away.load();
    return true;
  }

  std::atomic<int> own{2};     // this console's terminal
  std::atomic<int> active{2};  // the terminal on the screen
  std::atomic<int> away{5};    // where a pending switch goes
  std::atomic<bool> pending{false};
  bool canSwitch = true;  // whether VT_PROCESS is accepted

 private:
  void put(char c) { (void)!::write(fd_, &c, 1); }
  int fd_;
  int mode_;
  bool isConsole_;
  bool canSet_;
};

}  // namespace fbtest

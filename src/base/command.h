#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace base {

// The most standard output a run keeps; the rest is read and dropped, so a program that
// prints without end cannot exhaust memory.
inline constexpr std::size_t kMaxCommandOutput = 64 * 1024;

// How long a run may take. A program that hangs (on a dead network filesystem, or a script
// that waits for ever) is killed after it, together with whatever it started, so that it
// cannot stall the frame that runs it nor the stop that waits for that frame.
inline constexpr std::chrono::milliseconds kCommandTimeout{5000};

// Runs program, looked up on the executable search path, with the argument vector args,
// directly (no shell). Standard input is /dev/null, standard output is collected (at most
// maxOutput bytes), standard error is captured and dropped. The child is always reaped
// and inherits no descriptor but 0, 1 and 2 from this call. Fails when the program cannot
// be started or does not exit with status 0. The program leads a process group of its own;
// when it has not ended and closed its output within timeout, that group is killed
// ("running %s: no exit within %d ms").
Result<std::string> RunCommand(const std::string& program, const std::vector<std::string>& args,
                               std::size_t maxOutput = kMaxCommandOutput,
                               std::chrono::milliseconds timeout = kCommandTimeout);

// Runs external programs; an interface so that tests can script the answers.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // The standard output of the run, or why it failed (as RunCommand).
  virtual Result<std::string> Run(const std::string& program,
                                  const std::vector<std::string>& args) = 0;
};

// A runner that runs the real programs with RunCommand.
std::unique_ptr<CommandRunner> NewSystemCommandRunner();

}  // namespace base

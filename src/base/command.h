#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/sync.h"

namespace base {

// The most standard output a run keeps; the rest is read and dropped, so a program that
// prints without end cannot exhaust memory.
inline constexpr std::size_t kMaxCommandOutput = 64 * 1024;

// How long a run may take, from its start to its exit. A program that hangs (on a dead
// network filesystem, or a script that waits for ever) is killed after it, together with
// whatever it started, so that it cannot stall the frame that runs it nor the stop that
// waits for that frame.
inline constexpr std::chrono::milliseconds kCommandTimeout{5000};

// How long the output pipes stay open once the program has exited. Whatever it left running
// in the background that still holds them (a grandchild that left its process group, say)
// is not waited for beyond this: the run is over when the program is.
inline constexpr std::chrono::milliseconds kCommandGrace{100};

struct CommandLimits {
  std::size_t maxOutput = kMaxCommandOutput;
  // One deadline for the whole run: start, output and exit.
  std::chrono::milliseconds timeout = kCommandTimeout;
  // An earlier end for the run than timeout gives, shared by several runs.
  SteadyTime deadline = SteadyTime::max();
  std::chrono::milliseconds grace = kCommandGrace;
  // Once cancelled, a run in progress is killed at once and none starts; not owned.
  const CancellationToken* cancel = nullptr;
};

// Runs program, looked up on the executable search path, with the argument vector args,
// directly (no shell). Standard input is /dev/null, standard output is collected (at most
// maxOutput bytes), standard error is captured and dropped. The child is always reaped
// and inherits no descriptor but 0, 1 and 2 from this call. Fails when the program cannot
// be started or does not exit with status 0. The program leads a process group of its own.
// When it has not exited by the deadline, or the run is cancelled, that group is killed
// ("running %s: no exit within %d ms", "running %s: cancelled"); a run that the deadline
// or the cancellation leaves no room for is not started ("not starting %s: ..."). Once the
// program has exited, its pipes get the grace and are closed; members of its group that
// still hold them then are killed.
Result<std::string> RunCommand(const std::string& program, const std::vector<std::string>& args,
                               const CommandLimits& limits);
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
  // As Run, with the run also ended by the deadline (never started when it has passed).
  // Runners without a time limit of their own just run.
  virtual Result<std::string> RunBy(const std::string& program,
                                    const std::vector<std::string>& args, SteadyTime deadline) {
    (void)deadline;
    return Run(program, args);
  }
  // Whether the runner has been cancelled: its runs then fail at once.
  virtual bool Cancelled() const { return false; }
};

// A runner that runs the real programs with RunCommand. With a cancellation token (not
// owned, must outlive the runner), its cancellation kills the run in progress and refuses
// later ones.
std::unique_ptr<CommandRunner> NewSystemCommandRunner(const CancellationToken* cancel = nullptr);

}  // namespace base

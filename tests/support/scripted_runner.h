#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/command.h"

namespace testsupport {

// Answers commands from a script keyed by the command line ("uname -s"); a line the script
// has no answer for (nullopt) fails as a missing program does. Every line asked is noted.
// Once cancelled, every run fails, as a real runner's do once the program stops.
class ScriptedRunner : public base::CommandRunner {
 public:
  using Script = std::function<std::optional<std::string>(const std::string& line)>;

  explicit ScriptedRunner(Script script) : script_(std::move(script)) {}
  explicit ScriptedRunner(std::map<std::string, std::optional<std::string>> answers)
      : script_([answers = std::move(answers)](const std::string& line) {
          auto it = answers.find(line);
          return it == answers.end() ? std::nullopt : it->second;
        }) {}

  base::Result<std::string> Run(const std::string& program,
                                const std::vector<std::string>& args) override {
    std::string line = program;
    for (const auto& a : args) line += " " + a;
    // Runs may come from two threads at once (the header's lsb_release run beside a frame).
    std::lock_guard lock(mu_);
    calls.push_back(line);
    if (cancelled) return base::Error("running " + program + ": cancelled");
    std::optional<std::string> answer = script_(line);
    if (!answer) return base::Error("starting " + program + ": No such file or directory");
    return std::move(*answer);
  }

  bool Cancelled() const override { return cancelled; }

  // The lines asked so far, taken under the lock: for a test that looks while the header's
  // lsb_release run may still be going on.
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu_);
    return calls;
  }

  std::vector<std::string> calls;
  bool cancelled = false;

 private:
  std::mutex mu_;
  Script script_;
};

}  // namespace testsupport

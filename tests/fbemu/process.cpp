/*
 * Gives tests a scratch directory and a child process whose output lands in files there. The
 * constructor spawns the child, Wait collects its status, and the output is read back by path, so
 * the directory must outlive those reads. A pid_ of -1 marks a child that never started or is
 * already reaped.
 */
#include "fbemu/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace fbemu_test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "fbemu-test-XXXXXX").string();
  // mkdtemp overwrites the X characters in place, so the real path is known only after this call.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Passing an error code keeps remove_all from throwing out of the destructor on a file system
  // error.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const TempDir& dir)
    : out_(dir.File("stdout")), err_(dir.File("stderr")) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    std::size_t eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) vars[k] = v;
  // The emulator is loaded before the sanitizer runtime that the program names.
  std::string& asan = vars["ASAN_OPTIONS"];
  // Options are separated by colons, so an existing "a=1" becomes "a=1:verify_asan_link_order=0"
  // and an empty value gets no leading colon.
  asan += (asan.empty() ? "" : ":") + std::string("verify_asan_link_order=0");

  std::vector<std::string> env_strings;
  env_strings.reserve(vars.size());
  for (const auto& [k, v] : vars) env_strings.emplace_back(k).append(1, '=').append(v);
  std::vector<char*> envp, args;
  // These pointers refer into the strings, so env_strings must be complete by now and stay
  // unchanged until the spawn.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // posix_spawn does not search PATH, so argv[0] has to be a path to the program.
  int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) pid_ = -1;
}

Child::~Child() {
  // The guard matters because kill with -1 would signal every process the user may signal.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void Child::Signal(int sig) const {
  if (pid_ > 0) kill(pid_, sig);
}

int Child::Wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -1;
  int status = 0;
  bool done = WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
  if (!done) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return -1;
  }
  // Once reaped, the number may be reused by another process, so it is forgotten; a second Wait
  // returns -1. Death by SIGKILL (9) is reported as 128 + 9 = 137.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace fbemu_test

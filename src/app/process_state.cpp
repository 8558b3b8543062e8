#include "app/process_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "base/error.h"
#include "base/unique_fd.h"

namespace app {
namespace {

base::Status OpenStandardDescriptors() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // Not close-on-exec: the commands the program starts get them as theirs.
    base::UniqueFd null(::open("/dev/null", O_RDWR | O_NOCTTY));
    if (!null) {
      return base::Error::Wrap("opening /dev/null for descriptor " + std::to_string(fd),
                               base::Error::FromErrno(errno));
    }
    // The lower descriptors are open by now, so the lowest free one is fd itself.
    if (null.Get() == fd) {
      (void)null.Release();
    } else if (::dup2(null.Get(), fd) < 0) {
      return base::Error::Wrap("duplicating /dev/null to descriptor " + std::to_string(fd),
                               base::Error::FromErrno(errno));
    }
  }
  return base::Ok();
}

}  // namespace

base::Status PrepareProcessState() {
  if (auto st = OpenStandardDescriptors(); !st.ok()) return st;
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &sa, nullptr);
  sa.sa_handler = SIG_DFL;
  ::sigaction(SIGCHLD, &sa, nullptr);
  return base::Ok();
}

}  // namespace app

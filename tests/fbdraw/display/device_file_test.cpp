// Opening display device nodes: which nodes are taken, and how the descriptor is opened.
#include "fbdraw/display/device_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "base/unique_fd.h"

namespace fbdraw {
namespace {

// A pseudo-terminal: the master kept open for the test, the slave's path to open.
struct Pty {
  base::UniqueFd master;
  std::string slave;
  bool Open() {
    master.Reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master || ::grantpt(master.Get()) != 0 || ::unlockpt(master.Get()) != 0) {
      ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
      return false;
    }
    slave = ::ptsname(master.Get());
    return true;
  }
};

struct stat Node(mode_t type, unsigned maj, unsigned min) {
  struct stat st {};
  st.st_mode = type | 0660;
  st.st_rdev = makedev(maj, min);
  return st;
}

TEST(CheckDisplayNode, OnlyFramebufferAndDrmCharacterDevices) {
  const std::string kNot =
      ", not a framebuffer (major 29) or DRM (major 226) device; name a /dev/fbN or "
      "/dev/dri/cardN device";
  const struct {
    struct stat st;
    std::string error;  // empty: taken
  } cases[] = {
      {Node(S_IFCHR, 29, 0), ""},
      {Node(S_IFCHR, 29, 31), ""},
      {Node(S_IFCHR, 226, 0), ""},
      {Node(S_IFCHR, 226, 128), ""},  // a render node passes here; its open fails later
      {Node(S_IFCHR, 4, 64), "it is the character device 4:64" + kNot},    // a serial line
      {Node(S_IFCHR, 136, 3), "it is the character device 136:3" + kNot},  // a pseudo terminal
      {Node(S_IFBLK, 29, 0), "it is the block device 29:0" + kNot},
      {Node(S_IFBLK, 8, 0), "it is the block device 8:0" + kNot},
      {Node(S_IFIFO, 0, 0), "it is a FIFO" + kNot},
      {Node(S_IFSOCK, 0, 0), "it is a socket" + kNot},
      {Node(S_IFREG, 0, 0), "it is a regular file" + kNot},
      {Node(S_IFDIR, 0, 0), "it is a directory" + kNot},
  };
  for (const auto& c : cases) {
    const base::Status st = CheckDisplayNode(c.st);
    if (c.error.empty()) {
      EXPECT_TRUE(st.ok()) << st.error().Message();
    } else {
      ASSERT_FALSE(st.ok()) << c.error;
      EXPECT_EQ(st.error().Message(), c.error);
    }
  }
}

base::Status AnyNode(const struct stat&) { return base::Ok(); }

// A temporary regular file, removed again at the end of the test.
class TempFile {
 public:
  TempFile() {
    const int fd = ::mkostemp(path_, O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  ~TempFile() { ::unlink(path_); }
  std::string Path() const { return path_; }

 private:
  char path_[32] = "/tmp/device_file_test_XXXXXX";
};

// Read-write, closed on exec, blocking once open, and locked against a second opener.
TEST(OpenDevice, DescriptorFlagsAndLock) {
  TempFile file;
  base::Result<base::UniqueFd> fd = OpenDevice(file.Path(), AnyNode);
  ASSERT_TRUE(fd.ok()) << fd.error().Message();
  const int flags = ::fcntl(fd->Get(), F_GETFL);
  EXPECT_EQ(flags & O_ACCMODE, O_RDWR);
  EXPECT_EQ(flags & O_NONBLOCK, 0);
  EXPECT_EQ(::fcntl(fd->Get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  base::Result<base::UniqueFd> second = OpenDevice(file.Path(), AnyNode);
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(LockedByAnother(second.error())) << second.error().Message();
  EXPECT_TRUE(CloseDevice(*fd).ok());
  EXPECT_TRUE(OpenDevice(file.Path(), AnyNode).ok());
}

// A session leader without a controlling terminal that opens a terminal would take it as
// its own; the device open never does. Seen in a child of its own session.
TEST(OpenDevice, NeverTakesATerminal) {
  Pty pty;
  ASSERT_TRUE(pty.Open());
  const std::string& slave = pty.slave;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setsid() < 0) ::_exit(2);
    base::Result<base::UniqueFd> fd = OpenDevice(slave, AnyNode);
    if (!fd) ::_exit(3);
    // /dev/tty opens only for a process with a controlling terminal.
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY);
    ::_exit(tty < 0 && errno == ENXIO ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the terminal became the controlling one";
}

// The real check refuses a terminal before it is opened.
TEST(OpenDevice, RefusesATerminal) {
  Pty pty;
  ASSERT_TRUE(pty.Open());
  const std::string& slave = pty.slave;
  struct stat st {};
  ASSERT_EQ(::stat(slave.c_str(), &st), 0);
  base::Result<base::UniqueFd> fd = OpenDevice(slave);
  ASSERT_FALSE(fd.ok());
  EXPECT_EQ(fd.error().Message(),
            "it is the character device " + std::to_string(major(st.st_rdev)) + ":" +
                std::to_string(minor(st.st_rdev)) +
                ", not a framebuffer (major 29) or DRM (major 226) device; name a /dev/fbN or "
                "/dev/dri/cardN device");
}

}  // namespace
}  // namespace fbdraw

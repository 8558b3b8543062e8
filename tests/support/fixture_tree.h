#pragma once

#include <stdlib.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace testsupport {

// A directory tree under the temporary directory, removed at the end of the test.
class FixtureTree {
 public:
  FixtureTree() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "fbdash_test.XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp: " << errno;
    root_ = tmpl;
  }
  ~FixtureTree() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  FixtureTree(const FixtureTree&) = delete;
  FixtureTree& operator=(const FixtureTree&) = delete;

  // Writes root/rel (rel without a leading slash), making its directories.
  void Write(const std::string& rel, const std::string& content) const {
    const std::filesystem::path p = std::filesystem::path(root_) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
  }
  const std::string& Root() const { return root_; }

 private:
  std::string root_;
};

// The size the kernel gives for the filesystem that holds dir (0 when it cannot be read): none
// on ramfs, where a tree under the temporary directory is no filesystem for glancer to show.
inline std::uint64_t FilesystemBytes(const std::string& dir) {
  struct statvfs st = {};
  if (::statvfs(dir.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.f_blocks) * (st.f_frsize != 0 ? st.f_frsize : st.f_bsize);
}
inline constexpr const char* kNoSizedTemporaryFilesystem =
    "the temporary directory's filesystem has no size (ramfs): no filesystem to show";

}  // namespace testsupport

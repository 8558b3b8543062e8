#pragma once

// Helpers shared by the fuzz targets: a failed property aborts with a message, so that
// libFuzzer keeps the input; a scratch tree for the statistics reader; two-part inputs.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace fuzz {

[[noreturn]] inline void Fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "property failed: %s %s\n", what, detail.c_str());
  std::abort();
}

inline void Check(bool ok, const char* what, const std::string& detail = {}) {
  if (!ok) Fail(what, detail);
}

// The input before its first NUL byte and the rest after it (empty when there is none):
// the kernel's texts never hold a NUL, so one separates two texts of one input.
inline std::pair<std::string_view, std::string_view> SplitAtNul(std::string_view in) {
  const std::size_t nul = in.find('\0');
  if (nul == std::string_view::npos) return {in, {}};
  return {in.substr(0, nul), in.substr(nul + 1)};
}

// A directory made once per process that stands for the root of a machine; files are
// rewritten for every input. It is left behind for the system's temporary-file cleanup,
// as libFuzzer ends the process without running destructors on a crash.
class ScratchRoot {
 public:
  static ScratchRoot& Get() {
    static ScratchRoot root;
    return root;
  }
  const std::string& Path() const { return path_; }

  // Writes root/relative (directories made as needed), replacing what was there.
  void Write(const std::string& relative, std::string_view content) {
    const std::string full = path_ + "/" + relative;
    for (std::size_t slash = path_.size() + 1; (slash = full.find('/', slash)) != std::string::npos;
         ++slash) {
      ::mkdir(full.substr(0, slash).c_str(), 0755);
    }
    const int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) Fail("cannot write scratch file", full);
    std::size_t done = 0;
    while (done < content.size()) {
      const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
      if (n <= 0) Fail("cannot write scratch file", full);
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
  void Remove(const std::string& relative) { ::unlink((path_ + "/" + relative).c_str()); }

 private:
  ScratchRoot() {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/fbdash-fuzz-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) Fail("mkdtemp", tmpl);
    path_ = tmpl;
  }
  std::string path_;
};

}  // namespace fuzz

// A preloaded library that makes chosen system facilities fail, for the whole-program
// tests of start-up failures that a real machine shows only under exhaustion:
//   FAULT_SIGNALFD=1  signalfd fails with EMFILE
//   FAULT_EVENTFD=1   eventfd fails with EMFILE
//   FAULT_THREAD=N    the Nth pthread_create of the process (1 is the first) fails with
//                     EAGAIN, as when the thread limit is reached
// Everything else goes to the C library.
#include <dlfcn.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool Enabled(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && std::strcmp(v, "1") == 0;
}

std::atomic<long> threads_created{0};

}  // namespace

extern "C" __attribute__((visibility("default"))) int signalfd(int fd, const sigset_t* mask,
                                                               int flags) {
  if (Enabled("FAULT_SIGNALFD")) {
    errno = EMFILE;
    return -1;
  }
  using Fn = int (*)(int, const sigset_t*, int);
  auto next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "signalfd"));
  return next(fd, mask, flags);
}

extern "C" __attribute__((visibility("default"))) int eventfd(unsigned int count, int flags) {
  if (Enabled("FAULT_EVENTFD")) {
    errno = EMFILE;
    return -1;
  }
  using Fn = int (*)(unsigned int, int);
  auto next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "eventfd"));
  return next(count, flags);
}

extern "C" __attribute__((visibility("default"))) int pthread_create(pthread_t* thread,
                                                                     const pthread_attr_t* attr,
                                                                     void* (*start)(void*),
                                                                     void* arg) {
  const long n = threads_created.fetch_add(1) + 1;
  const char* fail = std::getenv("FAULT_THREAD");
  if (fail != nullptr && std::atol(fail) == n) return EAGAIN;
  using Fn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  auto next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pthread_create"));
  return next(thread, attr, start, arg);
}

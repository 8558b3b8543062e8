#pragma once

// Counts the heap allocations made through operator new while testsupport::countingHeap is
// set, for a test or a benchmark that checks what a piece of code allocates. It replaces the
// whole family of the global operator new and delete (plain, array, nothrow and aligned), so
// that every allocation is counted and every pair of new and delete matches, also under the
// sanitizers, which otherwise serve some of the forms themselves. Exactly one file of a
// program includes it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace testsupport {
inline std::atomic<bool> countingHeap{false};
inline std::atomic<std::uint64_t> heapAllocations{0};

// n bytes at the alignment (0: malloc's own), counted; null when there is no memory.
inline void* CountedAllocation(std::size_t n, std::size_t alignment) {
  if (countingHeap.load(std::memory_order_relaxed)) {
    heapAllocations.fetch_add(1, std::memory_order_relaxed);
  }
  if (n == 0) n = 1;
  if (alignment == 0) return std::malloc(n);
  // aligned_alloc wants a multiple of the alignment.
  return std::aligned_alloc(alignment, (n + alignment - 1) / alignment * alignment);
}

inline void* CountedOrThrow(std::size_t n, std::size_t alignment) {
  if (void* p = CountedAllocation(n, alignment)) return p;
  throw std::bad_alloc();
}
}  // namespace testsupport

// Out of line: inlined, the compiler may pair the malloc inside with a sized delete.
[[gnu::noinline]] void* operator new(std::size_t n) { return testsupport::CountedOrThrow(n, 0); }
[[gnu::noinline]] void* operator new[](std::size_t n) { return testsupport::CountedOrThrow(n, 0); }
[[gnu::noinline]] void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return testsupport::CountedAllocation(n, 0);
}
[[gnu::noinline]] void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return testsupport::CountedAllocation(n, 0);
}
[[gnu::noinline]] void* operator new(std::size_t n, std::align_val_t a) {
  return testsupport::CountedOrThrow(n, static_cast<std::size_t>(a));
}
[[gnu::noinline]] void* operator new[](std::size_t n, std::align_val_t a) {
  return testsupport::CountedOrThrow(n, static_cast<std::size_t>(a));
}
[[gnu::noinline]] void* operator new(std::size_t n, std::align_val_t a,
                                     const std::nothrow_t&) noexcept {
  return testsupport::CountedAllocation(n, static_cast<std::size_t>(a));
}
[[gnu::noinline]] void* operator new[](std::size_t n, std::align_val_t a,
                                       const std::nothrow_t&) noexcept {
  return testsupport::CountedAllocation(n, static_cast<std::size_t>(a));
}

// Out of line, or the compiler sees free() given what a new expression returned.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::align_val_t,
                                         const std::nothrow_t&) noexcept {
  std::free(p);
}

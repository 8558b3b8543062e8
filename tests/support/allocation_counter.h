#pragma once

// Counts the heap allocations made through operator new while testsupport::countingHeap is
// set, for a test or a benchmark that checks what a piece of code allocates. It replaces the
// global operator new and delete, so exactly one file of a program includes it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace testsupport {
inline std::atomic<bool> countingHeap{false};
inline std::atomic<std::uint64_t> heapAllocations{0};
}  // namespace testsupport

// Out of line: inlined, the compiler may pair the malloc inside with a sized delete.
[[gnu::noinline]] void* operator new(std::size_t n) {
  if (testsupport::countingHeap.load(std::memory_order_relaxed)) {
    testsupport::heapAllocations.fetch_add(1, std::memory_order_relaxed);
  }
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// Out of line, or the compiler sees free() given what a new expression returned.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

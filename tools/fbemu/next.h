#pragma once

#include <atomic>

namespace fbemu {

// The definition of `name` that the emulator's own definition hides (the C library's, or
// a sanitizer's in front of it); nullptr when no later object defines it.
void* ResolveNext(const char* name);

}  // namespace fbemu

// The next definition of `name`, looked up once per call site, as a pointer of `type`.
#define FBEMU_NEXT(type, name)                       \
  ([]() -> type {                                    \
    static std::atomic<void*> slot{nullptr};         \
    void* fn = slot.load(std::memory_order_acquire); \
    if (fn == nullptr) {                             \
      fn = ::fbemu::ResolveNext(name);               \
      slot.store(fn, std::memory_order_release);     \
    }                                                \
    return reinterpret_cast<type>(fn);               \
  }())

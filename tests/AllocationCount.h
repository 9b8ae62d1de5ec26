#pragma once
// Counts the bytes the program holds through operator new, and the most it
// held since the last ResetPeak(), so that a test can show that a reader or
// a writer holds what it must and not what it is given. Include in one
// source file of a test program only: it replaces the global operator new.

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace foldwise::test {

inline std::atomic<size_t> g_held{0};
inline std::atomic<size_t> g_peak{0};

// The bytes held now; the peak starts again from them.
inline size_t ResetPeak() {
  const size_t held = g_held.load();
  g_peak.store(held);
  return held;
}
inline size_t Peak() { return g_peak.load(); }

}  // namespace foldwise::test

// Kept out of line, so that the compiler does not pair an inlined malloc
// with a delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
__attribute__((noinline)) void* operator new(size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  const size_t held = foldwise::test::g_held += malloc_usable_size(p);
  size_t peak = foldwise::test::g_peak.load();
  while (held > peak && !foldwise::test::g_peak.compare_exchange_weak(peak, held)) {
  }
  return p;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
__attribute__((noinline)) void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  foldwise::test::g_held -= malloc_usable_size(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }
#pragma GCC diagnostic pop

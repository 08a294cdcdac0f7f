#pragma once
// Replaces the global allocator with one that counts calls per thread (`allocations`, and
// `releases` for the frees of non-null pointers).
// Include it in exactly one file of a test program of its own. countMallocs() also counts
// every malloc under a sanitizer (container buffers are malloc'ed, not new'ed); it returns
// false where that cannot be done.
#include <cstdlib>
#include <new>

namespace {
thread_local long allocations = 0;
thread_local long releases = 0;
void released(void* p) {
  if (p) ++releases;
  std::free(p);
}
void* counted(std::size_t n) {
  ++allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t n) { return counted(n); }
void* operator new[](std::size_t n) { return counted(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  ++allocations;
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  ++allocations;
  return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept { released(p); }
void operator delete[](void* p) noexcept { released(p); }
void operator delete(void* p, std::size_t) noexcept { released(p); }
void operator delete[](void* p, std::size_t) noexcept { released(p); }

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                         void (*)(const volatile void*));
namespace {
void countMalloc(const volatile void*, std::size_t) { ++allocations; }
void countFree(const volatile void* p) {
  if (p) ++releases;
}
// The runtime takes the pair only.
[[maybe_unused]] bool countMallocs() {
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(countMalloc, countFree) != 0;
  return installed;
}
}  // namespace
#else
namespace {
[[maybe_unused]] bool countMallocs() { return false; }
}  // namespace
#endif

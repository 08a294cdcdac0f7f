// The real-time text of enum values never calls the allocator. This program replaces the
// global allocator with one that counts calls per thread, and under a sanitizer also counts
// every malloc (the containers' buffers are malloc'ed, not new'ed).
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <thread>

#include "framework/reflection/SystemEnums.h"
#include "system/Stringizer.h"

namespace {
thread_local long allocations = 0;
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
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                         void (*)(const volatile void*));
namespace {
void countMalloc(const volatile void*, std::size_t) { ++allocations; }
void ignoreFree(const volatile void*) {}
// The runtime takes the pair only.
const bool mallocCounted = __sanitizer_install_malloc_and_free_hooks(countMalloc, ignoreFree) != 0;
}  // namespace
#endif

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(EnumAllocations, RealTimeTextAllocatesNothing) {
  const Descriptor* types[] = {SEM_SimulationMode::getClassDescriptor(),
                               ThreadModes::getClassDescriptor(),
                               RTMethod::getClassDescriptor(),
                               SyncExchangerFileToTransferStep::getClassDescriptor(),
                               SyncExchangerCommandsToExecuteStep::getClassDescriptor(),
                               SyncExchangerCommandsToExecutePlatform::getClassDescriptor(),
                               Driver::EventType::getClassDescriptor(),
                               SourceType::getClassDescriptor()};
  long realTime = -1, written = 0;
  // The real-time side: every value of every type, known or not, into a small buffer and a
  // large one, and a log argument of ThreadModes.
  std::thread rt([&] {
    allocations = 0;
    char buffer[64];
    for (const Descriptor* type : types)
      for (Integer value = -2; value < 20; ++value)
        for (Integer size : {Integer(sizeof buffer), Integer(4)}) {
          Integer length = 0;
          if (type->getAsStringRT(Instance(&value, type), size, buffer, length) == STATUS_SUCCESS) written += length;
        }
    ThreadModes mode(ThreadModes::VYN);
    written += ValueStringizer<ThreadModes>(mode).rtappend(buffer, sizeof buffer);
    realTime = allocations;
  });
  rt.join();
  EXPECT_EQ(realTime, 0);
  EXPECT_GT(written, 0);
  // The counter does count: the non-real-time conversion into a String allocates.
  allocations = 0;
  String text;
  Integer value = 2;
  types[6]->get(Instance(&value, types[6]), Instance(&text, getStringDescriptor()));
  long converted = allocations;
  EXPECT_EQ(text, "ASYNC_CONFIG_DONE");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  EXPECT_TRUE(mallocCounted);
  EXPECT_GT(converted, 0);
#else
  (void)converted;
#endif
}

}  // namespace

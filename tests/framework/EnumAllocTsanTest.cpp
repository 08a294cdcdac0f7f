// The real-time text of enum values never calls the allocator (new or malloc), counted per
// thread by the replaced allocator of this program.
#include <gtest/gtest.h>

#include <thread>

#include "framework/reflection/SystemEnums.h"
#include "system/CountingAllocator.h"
#include "system/text/Stringizer.h"

namespace {

TEST(EnumAllocations, RealTimeTextAllocatesNothing) {
  bool mallocCounted = countMallocs();
  List<const Descriptor*> types = getSystemEnumDescriptors();
  ASSERT_EQ(types.getCount(), 8);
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
  Driver::EventType event(Driver::EventType::ASYNC_CONFIG_DONE);
  event.getDescriptor()->get(Instance(&event, event.getDescriptor()), Instance(&text, getStringDescriptor()));
  long converted = allocations;
  EXPECT_EQ(text, "ASYNC_CONFIG_DONE");
  // Only the sanitizer builds (every test build) can see malloc.
  if (mallocCounted) {
    EXPECT_GT(converted, 0);
  }
}

}  // namespace

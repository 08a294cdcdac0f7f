// Clocks and absolute time stamps: which clock the factory hands out for each type, with and
// without the shared synchronisation memory, and what the clocks read. Each test makes the
// memory under a name of its own; the process's factory is used only where it creates nothing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>

#include "exchange/AbsTimeStamp.h"
#include "framework/LogCapture.h"

namespace {

using namespace Vexa;

const char* const OPEN_ERROR = "Error while opening shared memory for shared synchronization";
const char* const HEADER_ERROR = "Error while retrieving shared memory header for shared synchronization";

// The node's synchronisation memory as its writer makes it, removed when the test ends.
struct SyncMemory {
  explicit SyncMemory(const char* tag, unsigned size = SharedSynchronizationLayout::SIZE)
      : name(String::format("vxtest_sync_%0_%1", tag, Integer(getpid()))) {
    memory.createName(name.toUpper());
    created = memory.doCreate(size) == STATUS_SUCCESS;
  }
  unsigned char* bytes() const { return static_cast<unsigned char*>(memory.getMemoryPtr()); }
  String name;
  SharedMemoryPosix memory;
  bool created = false;
};

TEST(AbsTimeStampFactory, GetByTypeWithoutTheMemory) {
  const String name = String::format("vxtest_sync_none_%0", Integer(getpid()));
  struct {
    Integer type;
    bool system;
    int openErrors;
  } cases[] = {{SHARED_SYNCHRO_CLOCK, false, 1}, {SYSTEM_CLOCK, true, 0}, {ANY_CLOCK, true, 1}, {3, false, 0}, {-1, false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    AbsTimeStampFactory factory;
    LogCapture log(Log::ERROR | Log::INFO);
    AbsTimeStamp* clock = factory.getClock(ClockType(c.type), name);
    EXPECT_EQ(clock != nullptr, c.system);
    EXPECT_EQ(clock, factory.find(SYSTEM_CLOCK));
    EXPECT_EQ(factory.getCount(), c.system ? 1 : 0);
    EXPECT_EQ(log.count(OPEN_ERROR), c.openErrors);
    EXPECT_EQ(log.count("Using absolute timestamp from system"), c.system ? 1 : 0);
    // A second request answers from the factory, without another attempt at the memory.
    EXPECT_EQ(factory.getClock(ClockType(c.type == SHARED_SYNCHRO_CLOCK ? ANY_CLOCK : c.type), name) != nullptr,
              c.system || c.type == SHARED_SYNCHRO_CLOCK);
    EXPECT_EQ(log.count(OPEN_ERROR), c.openErrors + (c.type == SHARED_SYNCHRO_CLOCK ? 1 : 0));
  }
}

TEST(AbsTimeStampFactory, GetByTypeWithTheMemory) {
  SyncMemory sync("with");
  ASSERT_TRUE(sync.created);
  struct {
    Integer type;
    bool shared;
    bool system;
  } cases[] = {{SHARED_SYNCHRO_CLOCK, true, false}, {SYSTEM_CLOCK, false, true}, {ANY_CLOCK, true, false}, {3, false, false}, {-1, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    AbsTimeStampFactory factory;
    LogCapture log(Log::ERROR | Log::INFO);
    AbsTimeStamp* clock = factory.getClock(ClockType(c.type), sync.name);
    EXPECT_EQ(clock != nullptr && clock == factory.find(SHARED_SYNCHRO_CLOCK), c.shared);
    EXPECT_EQ(clock != nullptr && clock == factory.find(SYSTEM_CLOCK), c.system);
    EXPECT_EQ(factory.getCount(), c.shared || c.system ? 1 : 0);
    EXPECT_EQ(log.count("Using absolute timestamp from SHM"), c.shared ? 1 : 0);
    EXPECT_EQ(log.count(OPEN_ERROR), 0);
  }
}

// Made later, the memory gives the shared clock, which then wins ANY_CLOCK as the lower type.
TEST(AbsTimeStampFactory, MemoryMadeLaterWinsAnyClock) {
  AbsTimeStampFactory factory;
  const String name = String::format("vxtest_sync_later_%0", Integer(getpid()));
  AbsTimeStamp* system = factory.getClock(ANY_CLOCK, name);
  ASSERT_EQ(system, factory.find(SYSTEM_CLOCK));
  SyncMemory sync("later");
  ASSERT_TRUE(sync.created);
  ASSERT_EQ(sync.name, name);
  EXPECT_EQ(factory.getClock(ANY_CLOCK, sync.name), system);
  AbsTimeStamp* shared = factory.getClock(SHARED_SYNCHRO_CLOCK, sync.name);
  ASSERT_TRUE(shared);
  EXPECT_EQ(factory.getClock(ANY_CLOCK, sync.name), shared);
}

TEST(SharedSynchroClock, ReadsTheWritersValueAndMarksItselfAttached) {
  SyncMemory sync("read");
  ASSERT_TRUE(sync.created);
  const U32 largest = 0xFFFFFFFFu;
  std::memcpy(sync.bytes() + 4, &largest, 4);
  sync.bytes()[16] = 0xAA;
  sync.bytes()[17] = 0x55;
  AbsTimeStampFactory factory;
  AbsTimeStamp* clock = factory.getClock(SHARED_SYNCHRO_CLOCK, sync.name);
  ASSERT_TRUE(clock);
  EXPECT_EQ(sync.bytes()[16], 0);
  EXPECT_EQ(sync.bytes()[17], 0x55);
  EXPECT_EQ(clock->get_clock(), 4294967295ull);
  const U32 next = 7;
  std::memcpy(sync.bytes() + 4, &next, 4);
  EXPECT_EQ(clock->get_safe_clock(), 7ull);
}

TEST(SharedSynchroClock, SmallSegmentIsNotMappedAndLostMappingReadsZero) {
  SyncMemory small("small", 16);
  ASSERT_TRUE(small.created);
  AbsTimeStampFactory factory;
  {
    LogCapture log;
    EXPECT_EQ(factory.getClock(SHARED_SYNCHRO_CLOCK, small.name), nullptr);
    EXPECT_EQ(log.count(OPEN_ERROR), 1);
    AbsTimeStamp* fallback = factory.getClock(ANY_CLOCK, small.name);
    EXPECT_TRUE(fallback);
    EXPECT_EQ(fallback, factory.find(SYSTEM_CLOCK));
  }

  SyncMemory sync("gone");
  ASSERT_TRUE(sync.created);
  SharedSynchroClock clock;
  ASSERT_EQ(clock.open(sync.name), STATUS_SUCCESS);
  EXPECT_EQ(clock.name.toString(), sync.name.toUpper());
  clock.shm.close();
  LogCapture log;
  EXPECT_EQ(clock.get_clock(), 0u);
  EXPECT_EQ(log.count(HEADER_ERROR), 1);
}

TEST(SystemClock, CountsFromTheCalendarTime) {
  SystemClock clock;
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  U64 previous = clock.get_clock();
  // Whole-second base: the reading lies within a second or two of the calendar time.
  EXPECT_LT(previous > U64(now) ? previous - U64(now) : U64(now) - previous, 2000000000ull);
  for (int i = 0; i < 1000; ++i) {
    const U64 reading = clock.get_safe_clock();
    EXPECT_GE(reading, previous);
    previous = reading;
  }
}

// The process's factory: types it cannot provide create nothing.
TEST(AbsTimeStampFactory, ProcessFactoryRefusesUnknownTypes) {
  AbsTimeStampFactory* factory = AbsTimeStampFactory::getFactory();
  ASSERT_TRUE(factory);
  EXPECT_EQ(factory, AbsTimeStampFactory::getFactory());
  EXPECT_EQ(gClockFactory().get(), factory);
  const Integer before = factory->getCount();
  EXPECT_EQ(AbsTimeStampFactory::Get(ClockType(3)), nullptr);
  EXPECT_EQ(AbsTimeStampFactory::Get(ClockType(-1)), nullptr);
  EXPECT_EQ(factory->getCount(), before);
  EXPECT_EQ(VEXA_SHARED_SYNCHRONIZATION_NAME, "VEXA_SHARED_SYNCHRONIZATION");
}

}  // namespace

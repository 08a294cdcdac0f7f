#include "exchange/AbsTimeStamp.h"

#include "system/core/Log.h"
#include "system/core/Posix.h"

namespace Vexa {

const String VEXA_SHARED_SYNCHRONIZATION_NAME("VEXA_SHARED_SYNCHRONIZATION");
Lock AbsTimeStampFactory::mLock;

namespace {
const char* const OPEN_ERROR = "Error while opening shared memory for shared synchronization";
const char* const HEADER_ERROR = "Error while retrieving shared memory header for shared synchronization";
}  // namespace

AbsTimeStamp::~AbsTimeStamp() = default;

U64 AbsTimeStamp::get_safe_clock() {
  ScopedLock hold(lock);
  return get_clock();
}

SystemClock::SystemClock() {
  PerformanceCounter::initialize();
  timer.startCycles = timer.stopCycles = PerformanceCounter::getCurrent();
  baseTime = Posix::getCurrentTime() * 1000000000LL;
  // Count from just after the calendar time was read.
  timer.startCycles = timer.stopCycles = PerformanceCounter::getCurrent();
  Log::info("Using absolute timestamp from system");
}

U64 SystemClock::get_clock() {
  // The reading stays local: readers on several threads share the timer's start only.
  const U64 now = PerformanceCounter::getCurrent();
  return U64(baseTime) + PerformanceCounter::getNanosecondsFromCycles(PerformanceCounter::getDelta(timer.startCycles, now));
}

SharedSynchroClock::~SharedSynchroClock() { shm.close(); }

Status SharedSynchroClock::open(const String& id) {
  name = Guid(id);
  shm.createName(name.toString());
  if (shm.doOpen(SharedSynchronizationLayout::SIZE) == STATUS_FAILURE) {
    Log::error(OPEN_ERROR);
    return STATUS_FAILURE;
  }
  auto* base = static_cast<unsigned char*>(shm.getMemoryPtr());
  if (!base) {
    Log::error(HEADER_ERROR);
    shm.close();
    return STATUS_FAILURE;
  }
  __atomic_store_n(base + SharedSynchronizationLayout::ATTACHED_OFFSET, static_cast<unsigned char>(0), __ATOMIC_RELAXED);
  isOpen = true;
  Log::info("Using absolute timestamp from SHM");
  return STATUS_SUCCESS;
}

U64 SharedSynchroClock::get_clock() {
  auto* base = static_cast<const unsigned char*>(shm.getMemoryPtr());
  if (!base) {
    Log::error(HEADER_ERROR);
    return 0;
  }
  // Written by another process without synchronisation: one aligned 32-bit read.
  return U64(__atomic_load_n(reinterpret_cast<const U32*>(base + SharedSynchronizationLayout::TIME_OFFSET), __ATOMIC_RELAXED));
}

AbsTimeStampFactory::~AbsTimeStampFactory() {
  for (Integer i = 0; i < clocks.getCount(); ++i) delete clocks.data.data[i].value;
}

Global<AbsTimeStampFactory>& gClockFactory() {
  static Global<AbsTimeStampFactory> handle("AbsTimeStampFactory");
  return handle;
}

AbsTimeStampFactory* AbsTimeStampFactory::getFactory() { return gClockFactory().get(); }

AbsTimeStamp* AbsTimeStampFactory::Get(ClockType type) { return Get(type, VEXA_SHARED_SYNCHRONIZATION_NAME); }

AbsTimeStamp* AbsTimeStampFactory::Get(ClockType type, const String& sharedName) {
  ScopedLock hold(mLock);
  AbsTimeStampFactory* factory = getFactory();
  return factory ? factory->getClock(type, sharedName) : nullptr;
}

AbsTimeStamp* AbsTimeStampFactory::find(ClockType type) const {
  auto found = clocks.findItem(type);
  return found != clocks.getEnd() ? found->value : nullptr;
}

AbsTimeStamp* AbsTimeStampFactory::getClock(ClockType type, const String& sharedName) {
  if (type == ANY_CLOCK) {
    if (clocks.getCount() > 0) return clocks.data.data[0].value;
    if (AbsTimeStamp* shared = getClock(SHARED_SYNCHRO_CLOCK, sharedName)) return shared;
    return getClock(SYSTEM_CLOCK, sharedName);
  }
  if (type != SHARED_SYNCHRO_CLOCK && type != SYSTEM_CLOCK) return nullptr;
  if (AbsTimeStamp* existing = find(type)) return existing;
  AbsTimeStamp* made;
  if (type == SYSTEM_CLOCK) {
    made = new SystemClock();
  } else {
    auto* shared = new SharedSynchroClock();
    if (shared->open(sharedName) == STATUS_FAILURE) {
      // Nothing is kept: a later request tries again.
      delete shared;
      return nullptr;
    }
    made = shared;
  }
  clocks.insertItem(type, made);
  return made;
}

}  // namespace Vexa

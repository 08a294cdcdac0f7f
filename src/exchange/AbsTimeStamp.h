#pragma once
// Absolute time stamps from one process-wide factory: a system clock counting from the
// calendar time with the performance counter, and a shared synchronised clock reading the time
// that another process of the node writes into a small named shared memory, so that the
// processes of one node stamp with one time base. The factory lives in Globals, so plug-ins
// share it; its clocks are made on first request and live until the process ends.
#include "system/containers/ListMap.h"
#include "system/core/Global.h"
#include "system/core/Types.h"
#include "system/ipc/SharedMemoryPosix.h"
#include "system/text/Guid.h"
#include "system/text/String.h"
#include "system/threads/Lock.h"
#include "system/threads/PerformanceCounter.h"

namespace Vexa {

enum ClockType : Integer {
  SHARED_SYNCHRO_CLOCK = 0,
  SYSTEM_CLOCK = 1,
  // The created clock of the lowest type, else the shared synchronised clock, else the system one.
  ANY_CLOCK = 2
};

// The identifier of the node's shared synchronisation memory, "VEXA_SHARED_SYNCHRONIZATION".
extern const String VEXA_SHARED_SYNCHRONIZATION_NAME;

// The shared synchronisation memory as this system uses it; the writer is another process.
struct SharedSynchronizationLayout {
  static constexpr unsigned SIZE = 32;
  static constexpr unsigned TIME_OFFSET = 4;     // unsigned 32-bit time value, any value valid
  static constexpr unsigned ATTACHED_OFFSET = 16;  // one byte this process sets to 0 when it attaches
};

class AbsTimeStamp {
 public:
  AbsTimeStamp() = default;
  AbsTimeStamp(const AbsTimeStamp&) = delete;
  AbsTimeStamp& operator=(const AbsTimeStamp&) = delete;
  virtual ~AbsTimeStamp();
  // The current absolute time stamp; takes no lock, any thread may call it.
  virtual U64 get_clock() = 0;
  // The same, serialised with the other safe readers of this clock.
  virtual U64 get_safe_clock();

 protected:
  Lock lock;
};

class SystemClock : public AbsTimeStamp {
 public:
  // Reads the calendar time (whole seconds) and starts counting just after it.
  SystemClock();
  // baseTime plus the nanoseconds counted since creation.
  U64 get_clock() override;

  Timer timer;        // startCycles: the count at creation
  I64 baseTime = 0;   // calendar time at creation, ns since the epoch, whole seconds
};

class SharedSynchroClock : public AbsTimeStamp {
 public:
  SharedSynchroClock() = default;
  // Closes the memory it opened.
  ~SharedSynchroClock() override;
  // Opens the existing memory of the identifier id (upper-cased) and marks this process
  // attached; logs and returns failure when it is absent or smaller than the layout.
  Status open(const String& id);
  // The value at the time offset widened to 64 bits; 0 (and the header error logged) when
  // the memory is not mapped.
  U64 get_clock() override;

  bool isOpen = false;
  SharedMemoryPosix shm;
  Guid name;
};

class AbsTimeStampFactory {
 public:
  AbsTimeStampFactory() = default;
  AbsTimeStampFactory(const AbsTimeStampFactory&) = delete;
  AbsTimeStampFactory& operator=(const AbsTimeStampFactory&) = delete;
  // Deletes the clocks it holds. The process's factory, kept in Globals, is never deleted.
  ~AbsTimeStampFactory();

  // The process's factory (registered under "AbsTimeStampFactory"), null without a registry.
  static AbsTimeStampFactory* getFactory();
  // The process's clock of the type, made on first request; null for a type it cannot
  // provide, and when the process has no registry.
  static AbsTimeStamp* Get(ClockType type);
  // As above, the shared clock opening the memory of the identifier sharedName instead of
  // VEXA_SHARED_SYNCHRONIZATION_NAME (tests and tools use names of their own). Once a shared
  // clock exists, it is the process's whatever name later requests give.
  static AbsTimeStamp* Get(ClockType type, const String& sharedName);

  // The algorithm of Get on this factory's own clocks; the caller holds mLock.
  AbsTimeStamp* getClock(ClockType type, const String& sharedName);
  // The clock of the type made so far, or null; creates nothing.
  AbsTimeStamp* find(ClockType type) const;
  Integer getCount() const { return clocks.getCount(); }

  // Serialises every Get; re-entrant, since ANY_CLOCK asks for the other two.
  static Lock mLock;

 private:
  ListMap<ClockType, AbsTimeStamp*> clocks;
};

// The process's factory handle under "AbsTimeStampFactory".
Global<AbsTimeStampFactory>& gClockFactory();

}  // namespace Vexa

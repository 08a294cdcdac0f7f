#pragma once
// The per-step hand-over between two subsystem processes of one node: four 32-bit flags in a
// 512-byte segment, each at the start of its own 128-byte slot (busy or yielding polls), or
// four named events (blocking waits). The layout, offsets, initial values and event names are
// what both sides of a pair rely on.
//
//   0   data-ready of the channel from the connecting side    (0 at creation)
//   128 consumed of the channel from the connecting side      (1 at creation)
//   256 data-ready of the channel from the activated side     (0 at creation)
//   384 consumed of the channel from the activated side       (1 at creation)
//
// The protocol itself has no time limit; a wait here also ends when the caller's stop flag is
// raised or when the peer is gone. Each side holds a lock on one byte of a shared object (its
// own byte: 0 for the connecting side, 1 for the activated side), which the system drops when
// the holder closes it or dies, kill -9 included; a waiting side tests the peer's byte about
// every 100 ms, so a dead peer is noticed well within 2 s while the spin itself stays a plain
// read of the flag.
#include <atomic>
#include <ctime>

#include "system/containers/UniquePtr.h"
#include "system/ipc/NamedEventPosix.h"
#include "system/ipc/PairNameLedger.h"
#include "system/ipc/SharedMemoryPosix.h"
#include "system/text/Guid.h"

namespace SharedMemoryExchange {

constexpr unsigned SYNC_SEGMENT_SIZE = 512;
constexpr unsigned DATA_READY_OFFSET = 0;
constexpr unsigned CONSUMED_OFFSET = 128;
constexpr unsigned BLOCK_SIZE = 256;

// What the system calls a pair's segment or data page: the pair's prefix, then the Guid's
// text. Other objects of the node are Guid-named too (the object transport's rings): the
// prefix keeps a peer from naming one of them as a page or a segment of the pair.
constexpr const char* PAIR_NAME_PREFIX = PairNameLedger::kPairPrefix;
String pairObjectName(const Guid& id);
// The synchronisation objects of a pair are named after the request that makes it: object n of
// the request's Guid (0: the Guid itself; n: its last group plus n). The activated side links
// only objects of its own request, so a peer cannot hand it another pair's.
Guid requestObjectGuid(const Guid& request, unsigned n);
// Whether id is of the form a pair makes (the Guid text 8-4-4-4-12); anything else a peer
// hands over as a name of the pair is refused.
bool isPairGuid(const Guid& id);

// How a wait ended. Only Set means the peer's hand-over came.
enum class WaitEnd { Set, Stopped, PeerLost };

// Whether the peer still holds its byte of a shared object.
class PeerWatch {
 public:
  PeerWatch() = default;
  ~PeerWatch() { release(); }
  PeerWatch(const PeerWatch&) = delete;
  PeerWatch& operator=(const PeerWatch&) = delete;

  // Opens the shared-memory object osName ("/..." as shm_open takes it) and locks byte
  // `connecting ? 0 : 1`; the peer's is the other one.
  Status hold(const String& osName, bool connecting);
  // False only when the peer's byte is known to be free (its holder closed it or died). A
  // watch that holds nothing answers true: there is nothing to tell.
  bool peerAlive() const;
  void release();

 private:
  int fd = -1;
  short peerByte = 1;
};

// Throttles the peer test inside a poll: a counter, then a coarse clock, then the lock test.
class PeerCheck {
 public:
  explicit PeerCheck(const PeerWatch& watch) : watch(watch) {}
  // True when the peer is found gone; costs one increment on most calls.
  bool peerGone() {
    if ((++spins & 1023u) != 0) return false;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    const long long ms = now.tv_sec * 1000LL + now.tv_nsec / 1000000;
    if (last == 0) last = ms;
    if (ms - last < 100) return false;
    last = ms;
    return !watch.peerAlive();
  }

 private:
  const PeerWatch& watch;
  unsigned spins = 0;
  long long last = 0;
};

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// One 32-bit flag of the mapping, changed only atomically. Any non-zero value is set.
inline std::atomic_ref<int> flagAt(void* block, unsigned offset) {
  return std::atomic_ref<int>(*reinterpret_cast<int*>(static_cast<char*>(block) + offset));
}
inline void setFlag(void* block, unsigned offset) { flagAt(block, offset).exchange(1, std::memory_order_acq_rel); }
inline void clearFlag(void* block, unsigned offset) { flagAt(block, offset).exchange(0, std::memory_order_acq_rel); }

// Polls the flag until it is set, then clears it (Set); or until stop() (Stopped) or the peer
// is gone (PeerLost, after one last look at the flag). yieldCpu: give the CPU away between
// two reads. Step thread: no allocation, no system call but the throttled peer test.
template <class Stop>
WaitEnd waitAndClear(void* block, unsigned offset, bool yieldCpu, const PeerWatch& watch, Stop&& stop) {
  auto flag = flagAt(block, offset);
  PeerCheck check(watch);
  for (;;) {
    if (flag.load(std::memory_order_acquire) != 0) {
      flag.exchange(0, std::memory_order_acq_rel);
      return WaitEnd::Set;
    }
    if (stop()) return WaitEnd::Stopped;
    if (check.peerGone()) {
      if (flag.load(std::memory_order_acquire) != 0) continue;
      return WaitEnd::PeerLost;
    }
    if (yieldCpu)
      sched_yield();
    else
      cpuRelax();
  }
}

// The 512-byte segment of a flag pair.
class SyncSegment {
 public:
  SyncSegment() = default;
  SyncSegment(const SyncSegment&) = delete;
  SyncSegment& operator=(const SyncSegment&) = delete;
  ~SyncSegment() { close(); }
  // Connecting side: a new segment under id (a new Guid when null), both consumed flags set,
  // this side's byte locked. -1 when any step fails.
  Status create(const Guid& named = Guid());
  // Activated side: the segment named after id, this side's byte locked; -1 when it does not
  // exist or cannot be locked.
  Status open(const Guid& id);
  // Activated side before the link: the byte of the segment the request's maker named after
  // the request, so that its death is seen before the maker hands the segment over. -1 when
  // there is no such segment or its byte is held.
  Status watchMaker(const Guid& request);
  const Guid& getId() const { return id; }
  void* getMemoryPtr() const { return memory.getMemoryPtr(); }
  // This side's block (the channel it writes) and the peer's.
  void* sendBlock() const { return block(connecting); }
  void* receiveBlock() const { return block(!connecting); }
  const PeerWatch& peer() const { return watch; }
  // The peer died: the name goes whoever made it.
  void removeName() { memory.unlinkName(true); }
  void close();

 private:
  void* block(bool ofConnecting) const {
    char* base = static_cast<char*>(memory.getMemoryPtr());
    return base ? base + (ofConnecting ? 0 : BLOCK_SIZE) : nullptr;
  }
  Guid id;
  SharedMemoryPosix memory;
  PeerWatch watch;
  bool connecting = true;
  bool noted = false;
};

// One direction of an event pair: "<id>__dataReady" raised by the writer after its output
// transfer, "<id>__dataAvailable" by the reader after its input transfer.
struct EventChannel {
  Guid id;
  UniquePtr<NamedEventPosix> dataReady;
  UniquePtr<NamedEventPosix> dataAvailable;
  // Names of this channel the process's ledger of pair names holds (made here).
  long noted = 0;

  EventChannel() = default;
  EventChannel(const EventChannel&) = delete;
  EventChannel& operator=(const EventChannel&) = delete;
  ~EventChannel() {
    dataReady.reset();
    dataAvailable.reset();
    PairNameLedger::forget(noted);
  }

  static String readyName(const Guid& id) { return id.toString() + "__dataReady"; }
  static String availableName(const Guid& id) { return id.toString() + "__dataAvailable"; }
  bool isValid() const { return dataReady && dataReady->isValid() && dataAvailable && dataAvailable->isValid(); }
  // Only events this side holds: a name it could not open is not the pair's to remove.
  void removeNames() {
    if (dataReady && dataReady->isValid()) dataReady->unlinkName(true);
    if (dataAvailable && dataAvailable->isValid()) dataAvailable->unlinkName(true);
  }
};

// Makes the four events (created or opened) and the peer watch; -1 when any is missing, so
// that a missing event is never waited on or signalled.
Status setupEventChannels(EventChannel& local, EventChannel& remote, bool create, PeerWatch& watch, bool connecting);

// Waits for one signal of event in slices, ending early on stop() or a peer gone.
template <class Stop>
WaitEnd waitForEvent(NamedEventPosix& event, const PeerWatch& watch, Stop&& stop) {
  for (;;) {
    if (event.waitForSignal(0) == STATUS_SUCCESS) return WaitEnd::Set;
    if (stop()) return WaitEnd::Stopped;
    if (event.waitForSignal(50) == STATUS_SUCCESS) return WaitEnd::Set;
    if (stop()) return WaitEnd::Stopped;
    if (!watch.peerAlive()) return event.waitForSignal(0) == STATUS_SUCCESS ? WaitEnd::Set : WaitEnd::PeerLost;
  }
}

}  // namespace SharedMemoryExchange

#pragma once
// A single-producer, single-consumer ring of fixed-size slots in a POSIX shared-memory
// segment, through which two processes on one machine pass data in place. The creating end
// and the opening end find each other by an id (a Guid's text): it names the segment and the
// two named events that wake a blocked side ("<id>__avail" wakes the consumer, "<id>__ready"
// the producer). Each end runs a monitor thread holding a TCP connection on 127.0.0.1 to the
// other end's monitor; when the other process closes its end or dies, the connection wakes
// the monitor, which closes this end too and so ends every wait on the ring.
//
// Lifetimes: closing ends every wait and makes every operation fail, but the mapping and the
// events stay until the end is destroyed, so a thread of this process that still holds a slot
// or is on its way out of a wait never touches unmapped memory. The names are removed as soon
// as the opener has connected (and at the latest on close), so nothing is left in /dev/shm
// even when a process dies.
//
// Values read from the segment (indices, the monitor port, waiting flags) were written by
// another process and are checked before use: an index out of range closes the ring for
// this end.
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <unistd.h>

#include "system/threads/Atomic.h"
#include "system/containers/CircularQueue.h"
#include "system/threads/Lock.h"
#include "system/ipc/NamedEventPosix.h"
#include "system/threads/PerformanceCounter.h"
#include "system/core/Posix.h"
#include "system/ipc/Server.h"
#include "system/ipc/SharedMemoryPosix.h"
#include "system/ipc/Socket.h"
#include "system/text/String.h"
#include "system/threads/Thread.h"

template <class Type, int Size, class TEvent = NamedEventPosix>
class SharedCircularQueue {
 public:
  // The shared segment: the ring, then the open state, the creator's monitor port and one
  // waiting flag (a byte and 3 zero bytes) and its owner's process id per side.
  struct Data {
    FixedCircularQueue<Type, Size> ring;
    std::atomic<std::uint8_t> state;
    std::uint8_t reserved0[3];
    std::atomic<std::int32_t> socketPort;
    std::atomic<std::uint8_t> consumerWaiting;
    std::uint8_t reserved1[3];
    std::atomic<std::int32_t> consumerWaitingOwner;
    std::atomic<std::uint8_t> producerWaiting;
    std::uint8_t reserved2[3];
    std::atomic<std::int32_t> producerWaitingOwner;
  };
  static constexpr size_t kSlotBytes = size_t(Size) * sizeof(Type);
  static_assert(kSlotBytes % 4 == 0, "the indices follow the slots without a gap");
  using FixedRing = FixedCircularQueue<Type, Size>;
  static_assert(offsetof(Data, ring) == 0 && offsetof(FixedRing, head) == kSlotBytes && offsetof(FixedRing, tail) == kSlotBytes + 4,
                "ring layout");
  static_assert(offsetof(Data, state) == kSlotBytes + 8 && offsetof(Data, socketPort) == kSlotBytes + 12 &&
                    offsetof(Data, consumerWaiting) == kSlotBytes + 16 &&
                    offsetof(Data, consumerWaitingOwner) == kSlotBytes + 20 &&
                    offsetof(Data, producerWaiting) == kSlotBytes + 24 &&
                    offsetof(Data, producerWaitingOwner) == kSlotBytes + 28 && sizeof(Data) == kSlotBytes + 32,
                "shared segment layout");
  static_assert(std::atomic<std::uint8_t>::is_always_lock_free, "flags must work across processes");

  static constexpr int kMonitorStack = 0x100000;
  // How long close waits for flagged waiters that neither wake nor die.
  static constexpr int kDefaultCloseWaitMs = 2000;
  // How long a created ring waits for its opener's monitor; a ring nobody opens closes then.
  static constexpr int kDefaultAcceptTimeoutMs = 10000;

  class BaseMonitor;
  class MonitorServer;
  class MonitorClient;

  SharedCircularQueue() = default;
  SharedCircularQueue(const SharedCircularQueue&) = delete;
  SharedCircularQueue& operator=(const SharedCircularQueue&) = delete;
  virtual ~SharedCircularQueue() {
    close();
    delete mMonitor;
    mMonitor = nullptr;
    delete mReadyEvent;
    delete mAvailableEvent;
    mReadyEvent = mAvailableEvent = nullptr;
    mData = nullptr;
    mMemory.close();
  }

  // Creating end: a new segment, the monitor server and the two events.
  Status create(const String& id) {
    if (mData || mClosing.load()) return STATUS_FAILURE;
    mMemory.createName(id);
    if (mMemory.doCreate(sizeof(Data)) != STATUS_SUCCESS) return STATUS_FAILURE;
    mData = static_cast<Data*>(mMemory.getMemoryPtr());
    MonitorServer* monitor = new MonitorServer(this);
    mMonitor = monitor;
    if (monitor->initialize() != STATUS_SUCCESS || !createEvents(id, true)) return abandon();
    // doCreate gives a new segment that reads as zeros: zeroing it again would fault in all
    // of its pages (milliseconds per ring, on core 0) before a connection can be used; the
    // slots' pages come in as the first pass of packets reaches them.
    mData->ring.reset();
    mData->socketPort.store(monitor->getListenPort());
    mData->consumerWaitingOwner.store(0);
    mData->consumerWaiting.store(0);
    mData->producerWaitingOwner.store(0);
    mData->producerWaiting.store(0);
    mData->state.store(1);
    if (monitor->start(kMonitorStack) != STATUS_SUCCESS) return abandon();
    return STATUS_SUCCESS;
  }

  // Opening end: maps the segment, opens the events, then connects to the creator's monitor
  // (the creator removes the names once that connection is made).
  Status open(const String& id) {
    if (mData || mClosing.load()) return STATUS_FAILURE;
    mMemory.createName(id);
    if (mMemory.doOpen(sizeof(Data)) != STATUS_SUCCESS) return STATUS_FAILURE;
    mData = static_cast<Data*>(mMemory.getMemoryPtr());
    std::int32_t port = mData->socketPort.load();
    MonitorClient* monitor = new MonitorClient(this);
    mMonitor = monitor;
    if (port <= 0 || port > 65535 || !mData->ring.indicesValid() || !createEvents(id, false) ||
        monitor->initialize(port) != STATUS_SUCCESS)
      return abandon();
    return STATUS_SUCCESS;
  }

  // Any thread. Not closed here, mapped, open in the segment and with sane indices.
  bool isOpen() const {
    return !mClosing.load() && mData && mData->state.load() != 0 && mData->ring.indicesValid();
  }
  bool canRead() const { return isOpen() && mData->ring.canRead(); }
  Data* getSharedData() const { return mData; }
  bool isConnected() const { return mMonitor && mMonitor->isConnected(); }

  // Producer. The slot at tail to fill in place; when the ring is full, waits up to ms
  // (-1: no limit) for the consumer to free one. Null when closed, on time-out or failure.
  Type* getNextWriteItem(int ms = -1) {
    if (!isOpen()) return nullptr;
    Type* item = mData->ring.getNextWriteItem();
    const U64 deadline = deadlineFrom(ms);
    while (item == nullptr && isOpen()) {
      announce(mData->producerWaiting, mData->producerWaitingOwner);
      Thread::yield();
      item = mData->ring.getNextWriteItem();
      if (item || !isOpen()) {
        withdraw(mData->producerWaiting, mData->producerWaitingOwner);
        break;
      }
      Status s = mReadyEvent->waitForSignal(remainingMs(ms, deadline));
      withdraw(mData->producerWaiting, mData->producerWaitingOwner);
      if (s != STATUS_SUCCESS) return nullptr;
      item = mData->ring.getNextWriteItem();
    }
    return isOpen() ? item : nullptr;
  }

  // Producer. Publishes the slot at tail (nothing when full or closed), then wakes a waiting
  // consumer.
  bool postWriteItem() {
    if (mClosing.load() || !mData) return false;
    bool posted = mData->ring.postWriteItem();
    if (mData->consumerWaiting.load()) mAvailableEvent->setSignal();
    return posted;
  }

  // Consumer. The slot at head to read in place; when the ring is empty, waits up to ms
  // (-1: no limit) for data. Null when closed, on time-out or failure.
  Type* getNextReadItem(int ms = -1) {
    if (!isOpen()) return nullptr;
    Type* item = mData->ring.getNextReadItem();
    if (item == nullptr && waitItemsToRead(ms)) item = mData->ring.getNextReadItem();
    return isOpen() ? item : nullptr;
  }

  // Consumer. Gives the slot at head back (nothing when empty or closed), then wakes a
  // waiting producer.
  bool releaseReadItem() {
    if (mClosing.load() || !mData) return false;
    bool released = mData->ring.releaseReadItem();
    if (mData->producerWaiting.load()) mReadyEvent->setSignal();
    return released;
  }

  // Producer. True once the consumer has given back every slot posted so far, so that it has
  // finished with all of them; false when the ring closes first or ms (-1: no limit) passes.
  // Uses the wait for room: every slot given back wakes it.
  bool waitUntilEmpty(int ms = -1) {
    const U64 deadline = deadlineFrom(ms);
    while (isOpen()) {
      if (!mData->ring.canRead()) return true;
      announce(mData->producerWaiting, mData->producerWaitingOwner);
      // Given back between the check and the announcement: no wake-up comes for it.
      if (!mData->ring.canRead() || !isOpen()) {
        withdraw(mData->producerWaiting, mData->producerWaitingOwner);
        continue;
      }
      const int left = remainingMs(ms, deadline);
      Status s = left == 0 ? STATUS_FAILURE : mReadyEvent->waitForSignal(left);
      withdraw(mData->producerWaiting, mData->producerWaitingOwner);
      if (s != STATUS_SUCCESS && ms >= 0 && remainingMs(ms, deadline) == 0)
        return isOpen() && !mData->ring.canRead();
    }
    return false;
  }

  // Consumer. True when data is there or arrives within ms; a producer waiting for room is
  // woken first, since a consumer that finds the ring empty cannot be what it waits for.
  bool waitForData(int ms) {
    if (!isOpen()) return false;
    if (mData->ring.canRead()) return true;
    if (mData->producerWaiting.load()) mReadyEvent->setSignal();
    return waitItemsToRead(ms);
  }

  // Closes this end: tells the other end through the monitor, wakes every waiter of both
  // processes and waits (bounded) until no waiting flag is left. Safe to call more than once
  // and from several threads; the first call does the work, the others wait for it.
  void close() {
    ScopedLock guard(mClosingLock);
    if (mClosing.exchange(true)) return;
    if (!mData) return;
    if (mMonitor) {
      if (mMonitor->isConnected()) mData->state.store(0);
      mMonitor->close();
    }
    if (mAvailableEvent) mAvailableEvent->setSignal();
    if (mReadyEvent) mReadyEvent->setSignal();
    waitForNoWaiters();
    unlinkNames();
  }

  // After close, for an end whose threads of this process are done with the ring: lets go of
  // the events and the mapping now rather than at destruction, so that an ended end holds no
  // shared memory while its handle waits to be deleted. Nothing when not closed.
  void releaseResources() {
    ScopedLock guard(mClosingLock);
    if (!mClosing.load()) return;
    std::lock_guard<std::mutex> names(mNamesLock);
    delete mReadyEvent;
    delete mAvailableEvent;
    mReadyEvent = mAvailableEvent = nullptr;
    mData = nullptr;
    mMemory.close();
  }

  // Test hook: the bound of close's wait for flagged waiters.
  void setCloseWaitLimit(int ms) { mCloseWaitMs = ms; }
  // Before create: how long the monitor waits for the opener (-1: no limit).
  void setAcceptTimeout(int ms) { mAcceptTimeoutMs = ms; }

 private:
  // A create or open that failed: closed, and nothing left mapped, the events' included (no
  // monitor thread runs, so nobody else can be using them).
  Status abandon() {
    close();
    delete mReadyEvent;
    delete mAvailableEvent;
    mReadyEvent = mAvailableEvent = nullptr;
    mData = nullptr;
    mMemory.close();
    return STATUS_FAILURE;
  }

  static U64 deadlineFrom(int ms) {
    return ms > 0 ? PerformanceCounter::getCurrent() + U64(ms) * 1000000ULL : 0;
  }
  // -1 and 0 pass through; a positive wait shrinks to what is left of it (at least 1 ms).
  static int remainingMs(int ms, U64 deadline) {
    if (ms <= 0) return ms;
    U64 now = PerformanceCounter::getCurrent();
    if (now >= deadline) return 0;
    U64 left = (deadline - now + 999999ULL) / 1000000ULL;
    return left > 0 ? int(left) : 1;
  }

  // The owner first, so that a flag is never seen set with a stale owner.
  static void announce(std::atomic<std::uint8_t>& flag, std::atomic<std::int32_t>& owner) {
    owner.store(Posix::getProcessId());
    flag.store(1);
  }
  static void withdraw(std::atomic<std::uint8_t>& flag, std::atomic<std::int32_t>& owner) {
    flag.store(0);
    owner.store(0);
  }

  bool createEvents(const String& id, bool create) {
    mAvailableEvent = new TEvent(String::format("%0__avail", id), create);
    mReadyEvent = new TEvent(String::format("%0__ready", id), create);
    return mAvailableEvent->isValid() && mReadyEvent->isValid();
  }

  // Consumer side of every wait for data: announce, yield, re-check, then sleep on the event.
  // True when data is there.
  bool waitItemsToRead(int ms) {
    const U64 deadline = deadlineFrom(ms);
    while (isOpen()) {
      if (mData->ring.canRead()) return true;
      announce(mData->consumerWaiting, mData->consumerWaitingOwner);
      Thread::yield();
      if (!isOpen()) {
        withdraw(mData->consumerWaiting, mData->consumerWaitingOwner);
        return false;
      }
      Status s;
      if (mData->ring.canRead()) {
        // Data came meanwhile: take the signal the producer may have given.
        mAvailableEvent->waitForSignal(0);
        s = STATUS_SUCCESS;
      } else {
        s = mAvailableEvent->waitForSignal(remainingMs(ms, deadline));
      }
      withdraw(mData->consumerWaiting, mData->consumerWaitingOwner);
      if (s != STATUS_SUCCESS) return false;
    }
    return false;
  }

  // A flag whose owner is another process that no longer exists can never be cleared by its
  // owner; one whose owner never reacts is given up after the limit.
  void waitForNoWaiters() {
    const Posix::ProcessId self = Posix::getProcessId();
    const U64 start = PerformanceCounter::getCurrent();
    for (;;) {
      bool any = false;
      any |= clearIfOwnerGone(mData->consumerWaiting, mData->consumerWaitingOwner, self);
      any |= clearIfOwnerGone(mData->producerWaiting, mData->producerWaitingOwner, self);
      if (!any) return;
      if (PerformanceCounter::getCurrent() - start >= U64(mCloseWaitMs) * 1000000ULL) return;
      Thread::sleep(10);
    }
  }
  // True when the flag is (still) set.
  static bool clearIfOwnerGone(std::atomic<std::uint8_t>& flag, std::atomic<std::int32_t>& owner,
                               Posix::ProcessId self) {
    if (!flag.load()) return false;
    Posix::ProcessId pid = owner.load();
    if (pid != self && !Posix::isProcessAlive(pid)) {
      flag.store(0);
      return false;
    }
    return true;
  }

  // Called by the monitor when the other end went away: its flags will never be cleared by it.
  void clearForeignWaitingFlags() {
    // The end's own close does not wait for this thread once the thread has begun the stop:
    // the ring may have been released (unmapped) meanwhile.
    ScopedLock guard(mClosingLock);
    if (!mData) return;
    const Posix::ProcessId self = Posix::getProcessId();
    if (mData->consumerWaiting.load() && mData->consumerWaitingOwner.load() != self) mData->consumerWaiting.store(0);
    if (mData->producerWaiting.load() && mData->producerWaitingOwner.load() != self) mData->producerWaiting.store(0);
  }

  // The creator's monitor thread calls this once the opener came, while the end may be closing
  // and releasing on another thread: the names' holders are guarded on their own, since the
  // close holds mClosingLock while it joins that thread.
  void unlinkNames(bool evenIfOpened = false) {
    std::lock_guard<std::mutex> names(mNamesLock);
    mMemory.unlinkName(evenIfOpened);
    if (mAvailableEvent) mAvailableEvent->unlinkName(evenIfOpened);
    if (mReadyEvent) mReadyEvent->unlinkName(evenIfOpened);
  }

  SharedMemoryPosix mMemory;
  TEvent* mAvailableEvent = nullptr;
  TEvent* mReadyEvent = nullptr;
  BaseMonitor* mMonitor = nullptr;
  std::atomic<bool> mClosing{false};
  Lock mClosingLock;
  std::mutex mNamesLock;  // the segment's and the events' holders, against releaseResources
  Data* mData = nullptr;
  int mCloseWaitMs = kDefaultCloseWaitMs;
  int mAcceptTimeoutMs = kDefaultAcceptTimeoutMs;

 public:
  // One end's monitor thread. Its mClosing goes from 0 to 1 exactly once; whoever makes that
  // change (the end's close, the thread itself, or the destructor) performs the stop.
  class BaseMonitor : public Thread {
   public:
    explicit BaseMonitor(SharedCircularQueue* owner) : mOwner(owner) {}
    ~BaseMonitor() override { join(); }

    bool isConnected() const { return mConnected.load(); }

    // Stops the monitor once: "C" to the other end, join when connected (the thread ends when
    // the other end answers or drops the link), then release the sockets.
    void close() {
      if (!mClosing.tryCompareAndSwap(1, 0)) return;
      // Pairs with handOff: either this close sees the accepted socket, or the accepting
      // thread sees the close.
      { std::lock_guard<std::mutex> g(mHandOff); }
      stopMonitor();
      if (mConnected.load()) join();
      uninitialize();
    }

   protected:
    Status body() override {
      Thread::setCore(0);
      if (startMonitor() == STATUS_SUCCESS) {
        mConnected.store(true);
        bool ready = false;
        mSocket.waitForData(ready, -1);
      }
      if (mClosing.tryCompareAndSwap(1, 0)) {
        // The other end went away (or never came and the server failed).
        mOwner->clearForeignWaitingFlags();
        stopMonitor();
        uninitialize();
        mOwner->close();
      }
      return STATUS_SUCCESS;
    }
    virtual Status startMonitor() { return STATUS_SUCCESS; }
    virtual void stopMonitor() {
      const char stop = 'C';
      mSocket.write(&stop, 1);
    }
    // Wakes whatever waits on the sockets; the descriptors are released by the destructor,
    // after the thread has ended, so that the thread never uses a reused descriptor.
    virtual void uninitialize() {}

    // Makes an accepted socket the monitor's, unless a close has begun (then the caller's
    // socket keeps it and closes it). Before this no other thread can reach the socket.
    bool handOff(Socket& accepted) {
      std::lock_guard<std::mutex> g(mHandOff);
      if (mClosing.get() != 0) return false;
      mSocket.adopt(accepted.release());
      return true;
    }

    SharedCircularQueue* mOwner;
    std::mutex mHandOff;
    std::atomic<bool> mConnected{false};
    Atomic mClosing;
    Socket mSocket;
  };

  // The creating end's monitor: accepts one connection on 127.0.0.1, from the same user only.
  class MonitorServer : public BaseMonitor {
   public:
    using BaseMonitor::BaseMonitor;
    ~MonitorServer() override {
      this->close();
      mServer.shutdown();
      this->mSocket.shutdown();
      this->join();
    }
    Status initialize() {
      if (mServer.initialize(0, true, String("127.0.0.1")) != STATUS_SUCCESS) return STATUS_FAILURE;
      return mServer.start(1);
    }
    int getListenPort() const { return mServer.getListenPort(); }

   protected:
    Status startMonitor() override {
      // Accepted and checked here, out of reach of a close on another thread: that close
      // would otherwise write to a descriptor this thread is closing (and maybe reusing).
      Socket accepted;
      const int limit = this->mOwner->mAcceptTimeoutMs;
      const U64 deadline = deadlineFrom(limit);
      for (;;) {
        // An opener that never comes must not hold the segment, the events and this thread
        // for good. A close meanwhile shuts the server down, which ends the poll at once.
        pollfd listening{mServer.getHandle(), POLLIN, 0};
        if (listening.fd < 0) return STATUS_FAILURE;
        int ready = ::poll(&listening, 1, remainingMs(limit, deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return STATUS_FAILURE;
        if (mServer.serve(accepted) != STATUS_SUCCESS) return STATUS_FAILURE;
        // Another user's process could otherwise hold the ring open or close it.
        if (accepted.getPeerUid() == long(geteuid())) break;
        accepted.close();
      }
      // A close that began while accepting does not see this socket (see close()).
      if (!this->handOff(accepted)) return STATUS_FAILURE;
      // Both processes hold everything now: the names are no longer needed.
      this->mOwner->unlinkNames();
      return STATUS_SUCCESS;
    }
    void uninitialize() override {
      this->mSocket.shutdown();
      mServer.shutdown();
    }

   private:
    Server mServer;
  };

  // The opening end's monitor: connects to the creator's monitor, then starts its thread.
  class MonitorClient : public BaseMonitor {
   public:
    using BaseMonitor::BaseMonitor;
    ~MonitorClient() override {
      this->close();
      this->mSocket.shutdown();
      this->join();
    }
    Status initialize(int port) {
      if (this->mSocket.open(String("127.0.0.1"), port, String("")) != STATUS_SUCCESS) return STATUS_FAILURE;
      return this->start(kMonitorStack);
    }

   protected:
    // Connected: both processes hold everything, so the opener removes the names as well. A
    // creator killed before its own removal would otherwise leave them behind.
    Status startMonitor() override {
      this->mOwner->unlinkNames(true);
      return STATUS_SUCCESS;
    }
    void uninitialize() override { this->mSocket.shutdown(); }
  };
};

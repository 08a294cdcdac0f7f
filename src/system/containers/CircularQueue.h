#pragma once
// Bounded rings of items.
// - CircularQueue: slots on the heap, one producer and one consumer, no lock.
// - ThreadSafeCircularQueue: a CircularQueue with one lock per side, so one producer and one
//   consumer work at the same time while several producers (or consumers) take turns.
// - FixedCircularQueue: slots inside the object, laid out byte-exact so that it can live in
//   shared memory; indices written by another process are checked at every read.
// A ring of n slots holds n - 1 items: head == tail means empty.
#include <atomic>
#include <cstdint>
#include <new>
#include <type_traits>

#include "system/threads/Atomic.h"
#include "system/threads/Lock.h"
#include "system/core/Memory.h"
#include "system/threads/PerformanceCounter.h"
#include "system/core/Types.h"

template <class Type>
class CircularQueue {
  // Slots hold raw copies: an item taken out is not destroyed, an item written over is not
  // destroyed either.
  static_assert(std::is_trivially_copyable_v<Type> && std::is_trivially_destructible_v<Type>,
                "CircularQueue holds plain items (pointers, numbers, plain records)");

 public:
  using SelfType = CircularQueue<Type>;
  using ItemType = Type;
  using ParameterType = const Type&;

  explicit CircularQueue(Integer n = 0) { setCapacity(n); }
  CircularQueue(const CircularQueue&) = delete;
  CircularQueue& operator=(const CircularQueue&) = delete;
  ~CircularQueue() { setup(); }

  // Before use. Replaces the slots with n zero-filled ones (n <= 0: none) and empties the ring.
  void setCapacity(Integer n) {
    setup();
    if (n <= 0) return;
    data = static_cast<Type*>(Memory::allocateBuffer(size_t(n) * sizeof(Type)));
    if (!data) return;
    Memory::zeroRange(data, size_t(n) * sizeof(Type));
    capacity = n;
  }
  Integer getCapacity() const { return capacity; }

  Integer getCount() const {
    Integer h = head.get(), t = tail.get();
    return t >= h ? t - h : t + capacity - h;
  }
  bool isEmpty() const { return head.get() == tail.get(); }
  bool isFull() const { return capacity <= 0 || (tail.get() + 1) % capacity == head.get(); }

  // Producer side. Copies item into the slot before publishing it (release on tail).
  bool pushItem(ParameterType item) {
    if (capacity <= 0) return false;
    Integer t = tail.get();
    Integer next = (t + 1) % capacity;
    if (next == head.get()) return false;
    new (&data[t]) Type(item);
    tail.exchange(next);
    return true;
  }
  // Consumer side. Copies the oldest item out before freeing its slot (release on head).
  bool popItem(Type& item) {
    Integer h = head.get();
    if (h == tail.get()) return false;
    item = data[h];
    head.exchange((h + 1) % capacity);
    return true;
  }

  // Drops every item; no thread may use the ring meanwhile.
  void setEmpty() {
    head.exchange(0);
    tail.exchange(0);
  }
  void clear() { setEmpty(); }

 protected:
  // Frees the slots and empties the ring.
  void setup() {
    if (data) Memory::release(data);
    data = nullptr;
    capacity = 0;
    head.exchange(0);
    tail.exchange(0);
  }

  Type* data = nullptr;
  Integer capacity = 0;
  Atomic head;
  Atomic tail;
};

template <class Type, class Producer = Lock, class Consumer = Lock>
class ThreadSafeCircularQueue {
 public:
  using SelfType = ThreadSafeCircularQueue<Type, Producer, Consumer>;
  using ItemType = Type;
  using ParameterType = const Type&;

  explicit ThreadSafeCircularQueue(Integer n = 0) : queue(n) {}

  // Without locking: a snapshot.
  Integer getCount() const { return queue.getCount(); }
  bool isEmpty() const { return queue.isEmpty(); }
  bool isFull() const { return queue.isFull(); }

  // One insertion attempt; a full ring fails without locking.
  bool produce(ParameterType item) {
    if (queue.isFull()) return false;
    if (producer.acquire() != STATUS_SUCCESS) return false;
    bool done = queue.pushItem(item);
    producer.release();
    return done;
  }
  // One removal attempt; an empty ring fails without locking.
  bool consume(Type& item) {
    if (queue.isEmpty()) return false;
    if (consumer.acquire() != STATUS_SUCCESS) return false;
    bool done = queue.popItem(item);
    consumer.release();
    return done;
  }

  // wait in nanoseconds: 0 tries once, -1 retries until done, any other value retries until
  // that time (compared unsigned, so other negative values never expire) has passed. The
  // waits poll without pause: callers that must not spin test isFull/isEmpty first.
  bool pushItem(ParameterType item, I64 wait = -1) {
    return retry(wait, [&] { return produce(item); });
  }
  bool popItem(Type& item, I64 wait = -1) {
    return retry(wait, [&] { return consume(item); });
  }

 private:
  template <class F>
  static bool retry(I64 wait, F attempt) {
    if (wait == 0) return attempt();
    if (wait == -1) {
      while (!attempt()) {
      }
      return true;
    }
    PerformanceCounter::initialize();
    Timer timer;
    timer.start();
    if (attempt()) return true;
    for (;;) {
      timer.stop();
      if (PerformanceCounter::getNanosecondsFromCycles(timer.getCycles()) > U64(wait)) return false;
      if (attempt()) return true;
    }
  }

  CircularQueue<Type> queue;
  Producer producer;
  Consumer consumer;
};

// A ring of Size slots stored in place, followed by the 32-bit indices `head` and `tail`:
// the exact layout that two processes share. Only the consumer writes `head`, only the
// producer writes `tail`; slot contents are written before `tail` moves past them and read
// before `head` does. Index accesses are sequentially consistent because the shared ring
// pairs them with waiting flags (store one, then read the other, on both sides).
// An index outside 0..Size-1, which only another process can have written, makes every
// operation fail as if the ring were empty and full.
template <class Type, int Size>
struct FixedCircularQueue {
  static_assert(Size > 1, "a ring needs at least two slots");
  static_assert(std::is_trivially_copyable_v<Type>, "slots are plain bytes shared between processes");
  static_assert(std::atomic<std::int32_t>::is_always_lock_free, "indices must work across processes");

  Type data[Size];
  std::atomic<std::int32_t> head;
  std::atomic<std::int32_t> tail;

  static bool isValidIndex(std::int32_t i) { return i >= 0 && i < Size; }
  bool indicesValid() const { return isValidIndex(head.load()) && isValidIndex(tail.load()); }

  void reset() {
    head.store(0);
    tail.store(0);
  }
  bool canRead() const {
    std::int32_t h = head.load(), t = tail.load();
    return isValidIndex(h) && isValidIndex(t) && h != t;
  }
  // The slot at tail, null when the ring is full.
  Type* getNextWriteItem() {
    std::int32_t t = tail.load(), h = head.load();
    if (!isValidIndex(t) || !isValidIndex(h) || (t + 1) % Size == h) return nullptr;
    return &data[t];
  }
  // Publishes the slot at tail; nothing when the ring is full.
  bool postWriteItem() {
    std::int32_t t = tail.load(), h = head.load();
    if (!isValidIndex(t) || !isValidIndex(h)) return false;
    std::int32_t next = (t + 1) % Size;
    if (next == h) return false;
    tail.store(next);
    return true;
  }
  // The slot at head, null when the ring is empty.
  Type* getNextReadItem() {
    std::int32_t h = head.load(), t = tail.load();
    if (!isValidIndex(h) || !isValidIndex(t) || h == t) return nullptr;
    return &data[h];
  }
  // Gives the slot at head back to the producer; nothing when the ring is empty.
  bool releaseReadItem() {
    std::int32_t h = head.load(), t = tail.load();
    if (!isValidIndex(h) || !isValidIndex(t) || h == t) return false;
    head.store((h + 1) % Size);
    return true;
  }
};

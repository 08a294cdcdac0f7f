#pragma once
// A LockFreeQueue whose nodes come from a preallocated pool, so that a real-time producer
// never calls the allocator: a push takes a free node from the pool, a pop gives it back.
// One producer thread pushes, one consumer thread pops; setCapacity runs before either,
// outside real time.
//
// GrowButMissPool grows only through setCapacity. With the pool empty, a push reuses the
// oldest queued node: a consumer that falls behind loses the oldest items, never the newest,
// and each loss is counted.
//
// Removal from the queue of items is single-remover, and that steal makes the producer a
// second remover. Both take a remover token with one compare-and-swap first: the consumer
// retries (yielding) until it has it; the producer never waits and refuses the push when
// the consumer holds it at that instant.
#include <atomic>

#include "system/threads/Atomic.h"
#include "system/threads/LockFreeQueue.h"
#include "system/threads/Thread.h"
#include "system/core/Types.h"

template <class Type>
class GrowButMissPool {
 public:
  using Queue = LockFreeQueue<Type>;
  using Node = typename Queue::Node;

  void initialize(Queue* queue, Queue* pool, Atomic* removerToken) {
    mQueue = queue;
    mMemoryPool = pool;
    mRemoverToken = removerToken;
  }

  // Producer thread. A free node, or the oldest queued one (its item is lost and counted).
  // The choice is made once: false when the chosen source yields nothing.
  bool acquire(Node*& node) {
    if (!mMemoryPool->isEmpty()) return mMemoryPool->dequeue(node);
    if (!mRemoverToken->tryCompareAndSwap(1, 0)) return false;
    bool taken = mQueue->dequeue(node);
    mRemoverToken->set(0);
    if (taken) mDropped.store(mDropped.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return taken;
  }
  // Consumer thread. Returns a node after a pop; its stale value stays.
  void release(Node*& node) { mMemoryPool->enqueue(node); }
  // Outside real time. Adds one new node to the pool.
  bool pushNew() { return mMemoryPool->enqueue(new Node()); }

  // Items overwritten because the pool was empty.
  U64 getDroppedCount() const { return mDropped.load(std::memory_order_relaxed); }

 private:
  Queue* mQueue = nullptr;
  Queue* mMemoryPool = nullptr;
  Atomic* mRemoverToken = nullptr;
  std::atomic<U64> mDropped{0};
};

template <class Type, class Pool = GrowButMissPool<Type>>
class LockFreeQueueRT : public LockFreeQueue<Type> {
 public:
  using Base = LockFreeQueue<Type>;
  using SelfType = LockFreeQueueRT<Type, Pool>;
  using ItemType = Type;
  using ParameterType = Type;
  using Node = typename Base::Node;

  LockFreeQueueRT() { memoryPoolManager.initialize(this, &memoryPool, &removerToken); }
  // The pool's nodes are freed by its own destructor, the queued ones by the base's.
  ~LockFreeQueueRT() override = default;

  // Outside real time, before use. Grows the pool to n nodes; never shrinks it.
  Status setCapacity(Integer n) {
    Integer missing = n - capacity;
    if (missing <= 0) return STATUS_SUCCESS;
    for (Integer i = 0; i < missing; ++i) memoryPoolManager.pushNew();
    capacity = n;
    return STATUS_SUCCESS;
  }
  Integer getCapacity() const { return capacity; }

  // True when the pool is empty: the next push drops the oldest item, or fails when nothing
  // is queued.
  bool isFull() const override { return memoryPool.isEmpty(); }

  // Producer thread; no allocation, lock or system call. False when no node was obtained.
  bool pushItem(const Type& item) override {
    Node* node = nullptr;
    if (!memoryPoolManager.acquire(node)) return false;
    node->value = item;
    Base::enqueue(node);
    return true;
  }

  // Consumer thread. False with item unchanged when nothing can be taken.
  bool popItem(Type& item) override {
    while (!removerToken.tryCompareAndSwap(1, 0)) Thread::yield();
    Node* node = nullptr;
    bool taken = Base::dequeue(node);
    removerToken.set(0);
    if (!taken) return false;
    item = node->value;
    memoryPoolManager.release(node);
    return true;
  }

  // Items lost because a push found the pool empty and reused the oldest node.
  U64 getDroppedCount() const { return memoryPoolManager.getDroppedCount(); }

 private:
  Base memoryPool;
  Pool memoryPoolManager;
  Integer capacity = 0;
  // 1 while the consumer or the producer's steal removes from the queue of items.
  Atomic removerToken;
};

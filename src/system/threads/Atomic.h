#pragma once
// A 32-bit atomic counter padded to 128 bytes so that neighbours never share a cache line.
// Lock-free and address-free: it works inside POSIX shared memory across processes.
#include <atomic>
#include <cstdint>

class Atomic {
 public:
  Atomic(int v = 0) : value(v) {}
  Atomic(const Atomic& o) : value(o.get()) {}
  Atomic& operator=(const Atomic& o) {
    set(o.get());
    return *this;
  }

  // Reads and exchanges are sequentially consistent, so that a store here and a load of another
  // sequentially consistent value (and the other way round on another thread) cannot both miss
  // each other: the circular processor's producers and its sleeping thread rely on it. On x86
  // both compile to the same instructions as acquire and acquire-release.
  int get() const { return value.load(std::memory_order_seq_cst); }
  void set(int v) { value.store(v, std::memory_order_release); }
  int exchange(int v) { return value.exchange(v, std::memory_order_seq_cst); }
  int increment() { return value.fetch_add(1, std::memory_order_acq_rel) + 1; }
  int decrement() { return value.fetch_sub(1, std::memory_order_acq_rel) - 1; }
  // Stores newValue only when the value equals expected; tells whether it did.
  bool tryCompareAndSwap(int newValue, int expected) {
    return value.compare_exchange_strong(expected, newValue, std::memory_order_acq_rel);
  }

  // Swaps *dest to newValue when it holds expected; returns the old value.
  static void* compare_and_swap_ptr(void* volatile* dest, void* newValue, void* expected) {
    __atomic_compare_exchange_n(dest, &expected, newValue, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    return expected;
  }

 private:
  std::atomic<std::int32_t> value;
  char padding[128 - sizeof(std::atomic<std::int32_t>)];
};
static_assert(sizeof(Atomic) == 128, "Atomic fills one 128-byte slot");
static_assert(std::atomic<std::int32_t>::is_always_lock_free, "Atomic must work across processes");

// Adds one to a plain counter that several threads bump and that is read only once they are
// done (call records, step counts): relaxed, since only the total matters.
template <class T>
void relaxedIncrement(T& counter) {
  std::atomic_ref<T>(counter).fetch_add(1, std::memory_order_relaxed);
}

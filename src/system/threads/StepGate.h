#pragma once
// The way of the real-time step to an object another thread may delete: the step calls it only
// while it is the one offered, and whoever deletes it first withdraws it, which waits for a
// call already inside. Both sides write before they read, sequentially consistent, so that a
// step either finds the object withdrawn or is counted by the time the withdrawal looks.
#include <atomic>
#include <thread>

class StepGate {
 public:
  // The object the step may call from now on, in place of any other.
  void offer(const void* object) { offered.store(object); }
  // The step: true (to be followed by leave) while object is the one offered.
  bool enter(const void* object) {
    inside.fetch_add(1);
    if (offered.load() == object) return true;
    leave();
    return false;
  }
  void leave() { inside.fetch_sub(1, std::memory_order_release); }
  // Any thread but the step's: once it returns, the step no longer calls object. Nothing
  // happens when another object is offered.
  void withdraw(const void* object) {
    if (!offered.compare_exchange_strong(object, nullptr)) return;
    while (inside.load() != 0) std::this_thread::yield();
  }

 private:
  std::atomic<const void*> offered{nullptr};
  std::atomic<int> inside{0};
};

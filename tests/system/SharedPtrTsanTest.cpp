#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "system/containers/SharedPtr.h"

namespace {

std::atomic<int> created{0}, destroyed{0};
constexpr int kSlots = 64;

struct Item : Vexa::RefCounted {
  std::atomic<int> dead{0};
  Item() { created.fetch_add(1); }
  ~Item() override {
    EXPECT_EQ(dead.exchange(1), 0) << "destroyed twice";
    destroyed.fetch_add(1);
  }
};

// 8 threads share, release and lock weak pointers to a common pool of objects; each
// thread has its own pointer objects (a single pointer is not shared between threads).
TEST(SharedPtrStress, EveryObjectIsDestroyedExactlyOnce) {
  created = 0;
  destroyed = 0;
  std::vector<Vexa::WeakPtr<Item>> seeds;
  {
    std::vector<Vexa::SharedPtr<Item>> roots;
    for (int i = 0; i < kSlots; ++i) roots.emplace_back(new Item());
    for (auto& r : roots) seeds.emplace_back(r);

    std::vector<std::thread> threads;
    std::atomic<int> locked{0};
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        std::mt19937 gen(t);
        std::vector<Vexa::SharedPtr<Item>> strong(kSlots);
        std::vector<Vexa::WeakPtr<Item>> weak(seeds);  // this thread's own pointer objects
        for (int i = 0; i < kSlots; ++i) strong[i] = weak[i].lock();
        ready.fetch_add(1);
        while (!go.load()) std::this_thread::yield();
        for (int step = 0; step < 20000; ++step) {
          int i = int(gen() % kSlots);
          switch (gen() % 4) {
            case 0:
              strong[i] = weak[i].lock();
              if (strong[i]) locked.fetch_add(1, std::memory_order_relaxed);
              break;
            case 1:
              strong[i].clear();
              break;
            case 2:
              if (strong[i]) weak[i] = strong[i];
              break;
            default: {
              Vexa::SharedPtr<Item> copy = strong[i];
              copy = strong[(i + 1) % kSlots];
            }
          }
        }
      });
    // The roots let go as the threads start, so the last releases of the threads race with
    // each other's lock().
    while (ready.load() < 8) std::this_thread::yield();
    go = true;
    roots.clear();
    for (auto& th : threads) th.join();
    EXPECT_GT(locked.load(), 0);
  }
  EXPECT_EQ(created.load(), kSlots);
  EXPECT_EQ(destroyed.load(), kSlots);
  for (auto& w : seeds) EXPECT_FALSE(w.lock());
}

// The count block of an object is made on its first sharing. Here every first sharing happens
// inside the threads, all released at once: one block per object, held by the object alone,
// no object destroyed while the threads hold it, and each destroyed once by the last release.
TEST(SharedPtrStress, ConcurrentFirstSharingMakesOneBlockPerObject) {
  constexpr int kThreads = 8;
  created = 0;
  destroyed = 0;
  std::vector<Item*> objects;
  for (int i = 0; i < kSlots; ++i) objects.push_back(new Item());  // never shared yet
  std::vector<std::vector<Vexa::RefCountedData*>> blocks(kThreads, std::vector<Vexa::RefCountedData*>(kSlots));
  std::vector<std::vector<int>> counts(kThreads, std::vector<int>(kSlots));
  std::vector<int> destroyedWhileHeld(kThreads, -1);
  std::atomic<int> ready{0}, holding{0}, checked{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::vector<Vexa::SharedPtr<Item>> strong(kSlots);
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      // Half the threads start from the other end, so first uses meet on every object.
      for (int k = 0; k < kSlots; ++k) {
        int i = t % 2 ? kSlots - 1 - k : k;
        strong[i] = objects[i];
      }
      holding.fetch_add(1);
      while (holding.load() < kThreads) std::this_thread::yield();
      for (int i = 0; i < kSlots; ++i) {
        blocks[t][i] = objects[i]->getRefCountedData().get();
        counts[t][i] = blocks[t][i] ? blocks[t][i]->getSharedCount() : -1;
      }
      destroyedWhileHeld[t] = destroyed.load();
      checked.fetch_add(1);
      while (checked.load() < kThreads) std::this_thread::yield();
    });
  while (ready.load() < kThreads) std::this_thread::yield();
  go = true;
  for (auto& th : threads) th.join();
  for (int i = 0; i < kSlots; ++i)
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(blocks[t][i], blocks[0][i]) << "object " << i << " thread " << t;
      EXPECT_EQ(counts[t][i], 1) << "object " << i << " thread " << t;
    }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(destroyedWhileHeld[t], 0) << "thread " << t;
  EXPECT_EQ(created.load(), kSlots);
  EXPECT_EQ(destroyed.load(), kSlots);
}

}  // namespace

#pragma once
// A queue of numbered items that records what its processing threads did, a gate that holds
// an item until the test opens it, and a bounded wait for a condition.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/object/CircularProcessing.h"

namespace Processing {

// Polls cond until it holds or limitMs passed; tells whether it held.
inline bool waitUntil(const std::function<bool()>& cond, int limitMs = 30000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Polls until done holds; false once progress (a count that grows while the work moves) has
// not changed for stallMs. A guard on progress, not on the whole work's time: on a loaded
// machine the work takes minutes, while a lost wake-up stops it for good.
template <class Done, class Progress>
bool waitWhileMoving(Done done, Progress progress, int stallMs = 30000) {
  auto seen = progress();
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(stallMs);
  while (!done()) {
    const auto now = progress();
    if (now != seen) {
      seen = now;
      end = std::chrono::steady_clock::now() + std::chrono::milliseconds(stallMs);
    } else if (std::chrono::steady_clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> hold(m);
    opened = true;
    cv.notify_all();
  }
  // Waits for open (bounded, so a fault fails the test instead of hanging it).
  bool pass(int limitMs = 60000) {
    std::unique_lock<std::mutex> hold(m);
    return cv.wait_for(hold, std::chrono::milliseconds(limitMs), [&] { return opened; });
  }

 private:
  std::mutex m;
  std::condition_variable cv;
  bool opened = false;
};

struct Item {
  int value;
};

struct Seen {
  int value;
  const Thread* thread;
};

class Recorder : public AutoProcessedCircularProcessing<Item> {
 public:
  explicit Recorder(Integer capacity = 1024) : AutoProcessedCircularProcessing<Item>(capacity) {}
  ~Recorder() override { stopAutoProcessing(); }

  void processItem(Item* item) override {
    if (hook) hook(item);
    std::lock_guard<std::mutex> hold(m);
    seen.push_back({item->value, Thread::getCurrentThread()});
  }
  std::vector<Seen> snapshot() {
    std::lock_guard<std::mutex> hold(m);
    return seen;
  }
  size_t count() {
    std::lock_guard<std::mutex> hold(m);
    return seen.size();
  }
  void add(int value) { addItem(new Item{value}); }

  std::function<void(Item*)> hook;
  // Items found in the ring once the processing thread ended.
  std::vector<int> left;

 protected:
  void completeLeftItems() override {
    while (Item* item = takeLeftItem()) {
      left.push_back(item->value);
      delete item;
    }
  }

 private:
  std::mutex m;
  std::vector<Seen> seen;
};

inline int activeCount() {
  int n = 0;
  HandedOffCircularProcessor::getCurrentActiveCount(n);
  return n;
}
inline int maxCount() {
  int n = 0;
  HandedOffCircularProcessor::getMaxActiveCount(n);
  return n;
}

}  // namespace Processing

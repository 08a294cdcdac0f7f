#pragma once
// The making of an exchanger held until the test lets it go: a request that is still running
// inside a manager when its owner closes it.
#include <condition_variable>
#include <mutex>

namespace ExchangeTest {

struct HeldMaking {
  std::mutex lock;
  std::condition_variable changed;
  bool entered = false, released = false;

  // On the making thread: tells the test it is inside, then waits to be let go.
  void enter() {
    std::unique_lock<std::mutex> hold(lock);
    entered = true;
    changed.notify_all();
    changed.wait(hold, [this] { return released; });
  }
  void waitEntered() {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [this] { return entered; });
  }
  void release() {
    {
      std::lock_guard<std::mutex> hold(lock);
      released = true;
    }
    changed.notify_all();
  }
};

}  // namespace ExchangeTest

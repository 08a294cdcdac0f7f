#include "system/threads/Event.h"

#include <chrono>

#include "system/ipc/IpChangeWatcher.h"

// A waiter of waitForFirst: each event it watches pokes it when signalled.
struct Event::WaitBlock {
  std::mutex mutex;
  std::condition_variable condition;
  bool poked = false;
};

namespace {
using Clock = std::chrono::steady_clock;
Clock::time_point deadlineFrom(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }
}  // namespace

Event::Event(bool initialState, bool autoReset) : word(initialState ? kSignalled : 0), autoReset(autoReset) {}

Event::Event(const Event& other) : word(other.isSignalled() ? kSignalled : 0), autoReset(other.autoReset) {}

Event& Event::operator=(const Event& other) {
  if (this == &other) return *this;
  const bool s = other.isSignalled();
  autoReset = other.autoReset;
  if (s)
    setSignal();
  else
    clearSignal();
  return *this;
}

Event::~Event() {
  if (IpChangeWatcher::anyArmed()) IpChangeWatcher::forget(this);
}

bool Event::setWithoutWaiters() {
  std::uint32_t w = word.load(std::memory_order_seq_cst);
  for (;;) {
    // Already set: whoever set it has woken, or will wake, the waiters.
    if (w & kSignalled) return true;
    if (w >= kWaiter) return false;
    if (word.compare_exchange_weak(w, w | kSignalled, std::memory_order_seq_cst)) return true;
  }
}

void Event::setSignal() {
  if (setWithoutWaiters()) return;
  std::lock_guard<std::mutex> g(mutex);
  word.fetch_or(kSignalled, std::memory_order_seq_cst);
  condition.notify_all();
  pokeRegisteredWaits();
}

void Event::setSignalOutsideLock() {
  if (setWithoutWaiters()) return;
  {
    std::lock_guard<std::mutex> g(mutex);
    word.fetch_or(kSignalled, std::memory_order_seq_cst);
    // The blocks live on their waiters' stacks and leave the list under this lock.
    pokeRegisteredWaits();
  }
  condition.notify_all();
}

void Event::pokeRegisteredWaits() {
  for (Integer i = 0; i < registeredWaits.getCount(); ++i) {
    WaitBlock* w = registeredWaits[i];
    std::lock_guard<std::mutex> wg(w->mutex);
    w->poked = true;
    w->condition.notify_all();
  }
}

void Event::clearSignal() { word.fetch_and(~kSignalled, std::memory_order_seq_cst); }

bool Event::takeIfSignalled() {
  if (!autoReset) return isSignalled();
  std::uint32_t w = word.load(std::memory_order_seq_cst);
  while (w & kSignalled)
    if (word.compare_exchange_weak(w, w & ~kSignalled, std::memory_order_seq_cst)) return true;
  return false;
}

Status Event::waitForSignal(int ms) {
  if (takeIfSignalled()) return STATUS_SUCCESS;
  if (ms == 0) return STATUS_FAILURE;
  std::unique_lock<std::mutex> g(mutex);
  word.fetch_add(kWaiter, std::memory_order_seq_cst);
  auto ready = [this] { return takeIfSignalled(); };
  bool signalled = true;
  if (ms < 0)
    condition.wait(g, ready);
  else
    signalled = condition.wait_until(g, deadlineFrom(ms), ready);
  word.fetch_sub(kWaiter, std::memory_order_seq_cst);
  return signalled ? STATUS_SUCCESS : STATUS_FAILURE;
}

int Event::waitForFirst(const List<Event*>& events, int ms) {
  WaitBlock block;
  const Integer n = events.getCount();
  for (Integer i = 0; i < n; ++i) {
    std::lock_guard<std::mutex> g(events[i]->mutex);
    events[i]->registeredWaits.pushBackItem(&block);
    events[i]->word.fetch_add(kWaiter, std::memory_order_seq_cst);
  }
  const Clock::time_point deadline = deadlineFrom(ms < 0 ? 0 : ms);
  int found = -1;
  for (;;) {
    {
      std::lock_guard<std::mutex> g(block.mutex);
      block.poked = false;
    }
    for (Integer i = 0; i < n && found < 0; ++i)
      if (events[i]->takeIfSignalled()) found = int(i);
    if (found >= 0 || ms == 0) break;
    std::unique_lock<std::mutex> g(block.mutex);
    if (ms < 0) {
      block.condition.wait(g, [&] { return block.poked; });
    } else if (!block.condition.wait_until(g, deadline, [&] { return block.poked; })) {
      break;
    }
  }
  if (found < 0 && ms != 0) {
    // A signal that raced with the time-out still counts.
    for (Integer i = 0; i < n && found < 0; ++i)
      if (events[i]->takeIfSignalled()) found = int(i);
  }
  for (Integer i = 0; i < n; ++i) {
    std::lock_guard<std::mutex> g(events[i]->mutex);
    List<WaitBlock*>& waits = events[i]->registeredWaits;
    Integer at = waits.findIndexOfFirstItem(&block);
    if (at >= 0) {
      waits.removeItemAt(at);
      events[i]->word.fetch_sub(kWaiter, std::memory_order_seq_cst);
    }
  }
  return found;
}

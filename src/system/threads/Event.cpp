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

Event::Event(bool initialState, bool autoReset) : state(initialState), autoReset(autoReset) {}

Event::Event(const Event& other) : state(false), autoReset(false) {
  std::lock_guard<std::mutex> g(const_cast<Event&>(other).mutex);
  state = other.state;
  autoReset = other.autoReset;
}

Event& Event::operator=(const Event& other) {
  if (this == &other) return *this;
  bool s, a;
  {
    std::lock_guard<std::mutex> g(const_cast<Event&>(other).mutex);
    s = other.state;
    a = other.autoReset;
  }
  std::lock_guard<std::mutex> g(mutex);
  state = s;
  autoReset = a;
  if (state) condition.notify_all();
  return *this;
}

Event::~Event() {
  if (IpChangeWatcher::anyArmed()) IpChangeWatcher::forget(this);
}

void Event::setSignal() {
  std::lock_guard<std::mutex> g(mutex);
  state = true;
  condition.notify_all();
  pokeRegisteredWaits();
}

void Event::setSignalOutsideLock() {
  {
    std::lock_guard<std::mutex> g(mutex);
    state = true;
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

void Event::clearSignal() {
  std::lock_guard<std::mutex> g(mutex);
  state = false;
}

bool Event::takeIfSignalled() {
  std::lock_guard<std::mutex> g(mutex);
  if (!state) return false;
  if (autoReset) state = false;
  return true;
}

Status Event::waitForSignal(int ms) {
  std::unique_lock<std::mutex> g(mutex);
  auto ready = [this] { return state; };
  if (ms < 0) {
    condition.wait(g, ready);
  } else if (!condition.wait_until(g, deadlineFrom(ms), ready)) {
    return STATUS_FAILURE;
  }
  if (autoReset) state = false;
  return STATUS_SUCCESS;
}

int Event::waitForFirst(const List<Event*>& events, int ms) {
  WaitBlock block;
  const Integer n = events.getCount();
  for (Integer i = 0; i < n; ++i) {
    std::lock_guard<std::mutex> g(events[i]->mutex);
    events[i]->registeredWaits.pushBackItem(&block);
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
    if (at >= 0) waits.removeItemAt(at);
  }
  return found;
}

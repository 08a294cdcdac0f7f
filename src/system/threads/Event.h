#pragma once
// An in-process event: manual reset (stays signalled until cleared) or auto reset (a
// successful wait clears it). Threads wait with a time limit in milliseconds (-1: none,
// 0: test only), on one event or on the first of several.
//
// The state and the number of sleeping waiters share one atomic word, so that setting,
// clearing and testing cost one atomic operation and no lock while nobody sleeps: a setter
// takes the lock and wakes only when its swap of the word saw a waiter registered. A waiter
// registers (one atomic add on the same word) before it looks at the state under the lock,
// so either the setter sees the waiter or the waiter sees the state; and a setter that saw a
// waiter sets the state under the lock, so a waiter woken by it returns only after the setter
// let go of the event (it may then destroy it).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "system/containers/List.h"
#include "system/core/Types.h"

class Event {
 public:
  Event(bool initialState = false, bool autoReset = false);
  // A copy takes the state and the reset mode, never the waiters.
  Event(const Event& other);
  Event& operator=(const Event& other);
  ~Event();

  void setSignal();
  // The same for an event that outlives every call to it (a woken waiter never destroys it):
  // the waiters are woken once the event's lock is released, so a woken thread that takes
  // this one's CPU does not block on that lock at once.
  void setSignalOutsideLock();
  void clearSignal();
  // 0 when signalled within ms, -1 on time-out.
  Status waitForSignal(int ms);
  // Index of the lowest signalled event, -1 on time-out. Auto-reset events are cleared when
  // they are the one returned; manual events stay signalled.
  static int waitForFirst(const List<Event*>& events, int ms);
  // Arms event: it is signalled once at the next change of the machine's IPv4 addresses
  // (or NetworkInterfaceManager::simulateChange); arm it again for the next one. An armed
  // event that is destroyed disarms itself. STATUS_FAILURE when the system's announcements
  // cannot be watched; the event then wakes only on simulated changes.
  static Status createIpChangedEvent(Event& event);

 private:
  struct WaitBlock;
  static constexpr std::uint32_t kSignalled = 1;
  // Added per registered waiter (a waiting thread, or a waitForFirst over this event).
  static constexpr std::uint32_t kWaiter = 2;

  bool takeIfSignalled();
  bool isSignalled() const { return word.load(std::memory_order_seq_cst) & kSignalled; }
  // True when the state was set without the lock (no waiter registered); false when a waiter
  // is registered and the caller must set it under the lock and wake.
  bool setWithoutWaiters();
  // Under mutex.
  void pokeRegisteredWaits();

  // kSignalled | kWaiter * registered waiters.
  std::atomic<std::uint32_t> word;
  bool autoReset;
  List<WaitBlock*> registeredWaits;
  std::condition_variable condition;
  std::mutex mutex;
};

#pragma once
// An in-process event: manual reset (stays signalled until cleared) or auto reset (a
// successful wait clears it). Threads wait with a time limit in milliseconds (-1: none,
// 0: test only), on one event or on the first of several.
#include <condition_variable>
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
  bool takeIfSignalled();
  // Under mutex.
  void pokeRegisteredWaits();

  bool state;
  bool autoReset;
  List<WaitBlock*> registeredWaits;
  std::condition_variable condition;
  std::mutex mutex;
};

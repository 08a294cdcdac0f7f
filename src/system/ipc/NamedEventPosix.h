#pragma once
// A counting event shared between processes: a POSIX named semaphore "/" + name. Each
// setSignal lets exactly one later or pending wait through. The creator makes it with mode
// 0600 and removes the name; an opener only attaches.
#include <semaphore.h>

#include <atomic>

#include "system/text/String.h"

class NamedEventPosix {
 public:
  // create: a new semaphore, value 0 (fails when the name exists); otherwise opens an existing
  // one. On failure the object is invalid and every wait returns -1.
  NamedEventPosix(const String& name, bool create);
  ~NamedEventPosix();
  NamedEventPosix(const NamedEventPosix&) = delete;
  NamedEventPosix& operator=(const NamedEventPosix&) = delete;
  // On the heap only through the tracked allocation, under a label that says what the event
  // is for: new (label) NamedEventPosix(...); null when the allocation fails.
  static void* operator new(std::size_t size, const char* label) noexcept;
  // Elsewhere under "NamedEventPosix", failing as the ordinary new does.
  static void* operator new(std::size_t size);
  static void operator delete(void* memory) noexcept;

  bool isValid() const { return handle != SEM_FAILED; }
  Status setSignal();
  // ms: -1 without limit, 0 takes a pending signal only, > 0 a time limit. 0 when a signal was
  // taken, -1 on time-out or failure.
  Status waitForSignal(int ms);
  // Removes the name now (creator only; once, unless `evenIfOpened`): the semaphore lives on
  // for those that opened it.
  void unlinkName(bool evenIfOpened = false);
  const String& getName() const { return osName; }

  // Whether a name is usable as a semaphore name ("/" is added here).
  static bool isValidName(const String& name);

 private:
  sem_t* handle = SEM_FAILED;
  String osName;
  std::atomic<bool> owner{false};
};
using NamedEvent = NamedEventPosix;

#pragma once
// A named POSIX shared-memory segment, "/" + the id's text. The creator makes it with mode
// 0600 and removes the name when it closes; an opener maps an existing one. Copies name the
// same mapping: the last holder unmaps it.
#include <atomic>

#include "system/text/String.h"

class SharedMemoryPosix {
 public:
  SharedMemoryPosix() = default;
  SharedMemoryPosix(const SharedMemoryPosix& other);
  SharedMemoryPosix& operator=(const SharedMemoryPosix& other);
  ~SharedMemoryPosix();

  // Both processes derive the same name from the same id text (a Guid's text).
  void createName(const String& id);
  const String& getName() const { return mMemoryName; }
  // A new zero-filled segment of size bytes; -1 when the name exists or any step fails.
  Status doCreate(unsigned size);
  // Maps size bytes of an existing segment; -1 when absent or smaller than size.
  Status doOpen(unsigned size);
  void* getMemoryPtr() const { return mBuffer; }
  unsigned getSize() const { return mSize; }
  // Drops this holder's mapping; repeated calls do nothing.
  void close();
  // Creator only, once: removes the name now, so nothing is left behind even if this process
  // dies; mappings stay valid. `evenIfOpened`: an opener removes it too (the creator may die
  // before it does).
  void unlinkName(bool evenIfOpened = false);

 private:
  struct Mapping {
    std::atomic<int> holders{1};
    std::atomic<bool> unlinkOnRelease{false};
    int fd = -1;
    void* address = nullptr;
    unsigned size = 0;
    String name;
  };
  void attach(Mapping* m);
  Status holdMapping(int fd, void* address, unsigned size, bool creator);
  static void releaseMapping(Mapping* m);

  int mHandle = -1;
  String mId;
  String mMemoryName;
  void* mBuffer = nullptr;
  unsigned mSize = 0;
  Mapping* mMapping = nullptr;
};
using SharedMemory = SharedMemoryPosix;

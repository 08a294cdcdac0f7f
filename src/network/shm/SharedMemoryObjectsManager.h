#pragma once
// Object pointers over shared memory (the MEMORY protocol of ObjectPtrsManager).
#include "system/text/String.h"

class DeferredDelegates;

class SharedMemoryObjectsManager {
 public:
  // Registers the MEMORY search for objects of the server named serverName. Not built yet:
  // it registers nothing, so no MEMORY pointer is made.
  static void registerSearch(const String& serverName, DeferredDelegates* delegates);
};

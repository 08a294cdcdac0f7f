#pragma once
// The process-wide registry of singletons under string keys. It lives in the shared System
// library so that the executable and every plug-in meet the same objects.
#include "system/threads/Lock.h"
#include "system/text/String.h"

template <class K, class V, class C>
class ListMap;

class Globals {
 public:
  // The registry; null only with the test switch VX_NO_GLOBALS=1.
  static Globals* getInstance();

  // The object under key, or null.
  void* get(const String& key);
  // Stores p when the key is absent and returns p; otherwise returns the object already
  // stored and stores nothing (the first writer wins).
  void* set(const String& key, void* p);

 private:
  Globals() = default;
  struct Entry {
    String key;
    void* value;
  };
  Mutex mutex;
  List<Entry*> entries;
};

#include "system/core/Globals.h"

#include <cstdlib>
#include <cstring>

Globals* Globals::getInstance() {
  static bool disabled = [] {
    const char* v = std::getenv("VX_NO_GLOBALS");
    return v && std::strcmp(v, "1") == 0;
  }();
  if (disabled) return nullptr;
  // Never destroyed: plug-ins and static destructors may still look things up at exit.
  static Globals* instance = new Globals();
  return instance;
}

void* Globals::get(const String& key) {
  mutex.acquire();
  void* found = nullptr;
  for (Entry* e : entries)
    if (e->key == key) {
      found = e->value;
      break;
    }
  mutex.release();
  return found;
}

void* Globals::set(const String& key, void* p) {
  mutex.acquire();
  for (Entry* e : entries)
    if (e->key == key) {
      void* existing = e->value;
      mutex.release();
      return existing;
    }
  entries.pushBackItem(new Entry{key, p});
  mutex.release();
  return p;
}

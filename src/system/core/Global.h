#pragma once
// Process-wide singletons and per-thread values.
#include <atomic>

#include "system/core/Globals.h"
#include "system/containers/ListMap.h"
#include "system/threads/Lock.h"
#include "system/threads/Thread.h"
#include "system/threads/ThreadStorage.h"

// A handle on the singleton registered in Globals under a key: the first user of the key
// makes the default instance, later users (plug-ins loaded afterwards too) share it. Reach
// each one through an accessor holding a function-local static Global.
template <class T>
class Global {
 public:
  explicit Global(const char* key) : data(nullptr), key(key) {}
  // The registered object stays when the handle goes.
  ~Global() = default;

  // Null only when there is no registry. Two threads racing on a new key may both make an
  // instance; each keeps the one the registry holds afterwards, and the loser's goes.
  T* get() {
    T* p = data.load(std::memory_order_acquire);
    if (p) return p;
    Globals* globals = Globals::getInstance();
    if (!globals) return nullptr;
    p = static_cast<T*>(globals->get(key));
    if (!p) {
      T* made = new T();
      p = static_cast<T*>(globals->set(key, made));
      // Another thread registered first: nobody has seen ours.
      if (p && p != made) delete made;
    }
    data.store(p, std::memory_order_release);
    return p;
  }
  const String& getKey() const { return key; }

 private:
  std::atomic<T*> data;
  String key;
};

template <class T, bool WithDefault>
struct ValueConstructor {
  static T* Construct() { return WithDefault ? new T() : new T; }
};

// One value per thread, made on the thread's first access and kept until the object dies
// (a thread's value outlives the thread).
template <class T, bool WithDefault = true>
class ThreadLocalValue {
 public:
  ThreadLocalValue() = default;
  ThreadLocalValue(const ThreadLocalValue&) = delete;
  ThreadLocalValue& operator=(const ThreadLocalValue&) = delete;
  ~ThreadLocalValue() {
    for (auto& entry : values) {
      delete entry.value;
      entry.value = nullptr;
    }
    values.clear();
  }

  T& getValue() {
    mutex.acquire();
    Thread* thread = ThreadLocalValueHelper::getCurrentThread();
    auto found = values.findItem(thread);
    T* value;
    if (found != values.getEnd()) {
      value = found->value;
    } else {
      value = ValueConstructor<T, WithDefault>::Construct();
      values.insertItem(thread, value);
    }
    mutex.release();
    return *value;
  }
  void setValue(const T& value) { getValue() = value; }

 private:
  ListMap<Thread*, T*> values;
  Mutex mutex;
};

// Typed wrapper over one operating-system thread-specific slot; the values are not freed.
template <class T>
class ThreadLocalStorage {
 public:
  T* getValue() const { return static_cast<T*>(storedValue.getValue()); }
  void setValue(T* value) { storedValue.setValue(value); }

 private:
  Posix::ThreadStorage storedValue;
};

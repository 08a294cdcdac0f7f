#pragma once
// One operating-system thread-specific slot per object.
#include <pthread.h>

namespace Posix {
class ThreadStorage {
 public:
  ThreadStorage() : valid(pthread_key_create(&key, nullptr) == 0) {}
  ~ThreadStorage() {
    if (valid) pthread_key_delete(key);
  }
  ThreadStorage(const ThreadStorage&) = delete;
  ThreadStorage& operator=(const ThreadStorage&) = delete;

  // Null until the calling thread stored something.
  void* getValue() const { return valid ? pthread_getspecific(key) : nullptr; }
  bool setValue(void* value) { return valid && pthread_setspecific(key, value) == 0; }

 private:
  pthread_key_t key;
  bool valid;
};
}  // namespace Posix

#pragma once
// Sole ownership of one object: the pointer deletes its item (through the item's virtual
// destructor) when it is reset, given another item, or destroyed. Not copyable.
#include <utility>

namespace UniquePtrStuff {
struct DefaultDeleter {
  template <class T>
  void operator()(T* item) const {
    delete item;
  }
};
}  // namespace UniquePtrStuff

template <class T, class Deleter = UniquePtrStuff::DefaultDeleter>
class UniquePtr {
 public:
  UniquePtr() = default;
  explicit UniquePtr(T* item) : data(item) {}
  UniquePtr(const UniquePtr&) = delete;
  UniquePtr& operator=(const UniquePtr&) = delete;
  UniquePtr(UniquePtr&& other) noexcept : data(other.data) { other.data = nullptr; }
  UniquePtr& operator=(UniquePtr&& other) noexcept {
    if (&other != this) reset(other.release());
    return *this;
  }
  ~UniquePtr() { reset(); }

  // Takes item; the previous one is deleted unless it is item itself.
  void reset(T* item = nullptr) {
    T* old = data;
    data = item;
    if (old && old != item) Deleter()(old);
  }
  UniquePtr& operator=(T* item) {
    reset(item);
    return *this;
  }
  // Gives the item up without deleting it.
  T* release() {
    T* item = data;
    data = nullptr;
    return item;
  }
  T* get() const { return data; }
  T* operator->() const { return data; }
  T& operator*() const { return *data; }
  explicit operator bool() const { return data != nullptr; }

  T* data = nullptr;
};

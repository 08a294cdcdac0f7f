#pragma once
// Walking the elements of a container through one interface, without allocating: the
// concrete enumerable is built inside a fixed buffer that the caller provides.
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include "system/core/Types.h"

template <class T>
class Enumerable {
 public:
  virtual ~Enumerable() = default;
  // Fills item with the next element and returns true, or returns false after the last.
  virtual bool getNext(T& item) = 0;
};

// An object of a class derived from Type, built in place in MaxSize bytes.
template <class Type, int MaxSize>
class LocallyStored {
 public:
  LocallyStored() = default;
  LocallyStored(const LocallyStored&) = delete;
  LocallyStored& operator=(const LocallyStored&) = delete;
  ~LocallyStored() { destroy(); }

  // Destroys what is stored, then builds a Concrete from args.
  template <class Concrete, class... A>
  Concrete* create(A&&... args) {
    static_assert(std::is_base_of_v<Type, Concrete>, "stored object must derive from the interface");
    static_assert(sizeof(Concrete) <= MaxSize, "stored object does not fit the buffer");
    static_assert(alignof(Concrete) <= alignof(std::max_align_t), "stored object needs a larger alignment");
    destroy();
    Concrete* made = new (ObjectData.words) Concrete(std::forward<A>(args)...);
    ptr = made;
    return made;
  }
  // Runs the stored object's destructor in place; the buffer is never freed.
  void destroy() {
    if (!ptr) return;
    ptr->~Type();
    ptr = nullptr;
  }
  Type* operator->() const { return ptr; }
  Type* get() const { return ptr; }
  bool isEmpty() const { return ptr == nullptr; }

  Type* ptr = nullptr;
  struct alignas(std::max_align_t) AlignedStruct {
    U32 words[MaxSize / 4];
  } ObjectData;
};

template <class T>
using StoredEnumerator = LocallyStored<Enumerable<T>, 64>;

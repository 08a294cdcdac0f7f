#pragma once
// Shared ownership of objects derived from Vexa::RefCounted, and weak references to them.
// The counts live in a separately allocated block, made the first time an object is shared
// or weakly referenced, which outlives the object while weak pointers hold it. Different
// pointers to one object may be used from several threads; one pointer object may not.
#include <type_traits>

#include "system/threads/Atomic.h"
#include "system/threads/Lock.h"

namespace Vexa {

class RefCounted;
class RefCountedData;

template <class T>
class SharedPtr {
 public:
  SharedPtr() : data(nullptr) {}
  SharedPtr(T* p) : data(nullptr) { assign(p); }
  SharedPtr(const SharedPtr& other) : data(nullptr) { assign(other.data); }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  SharedPtr(const SharedPtr<U>& other) : data(nullptr) {
    assign(other.get());
  }
  ~SharedPtr() { release(); }

  // The new reference is taken before the old one is released, so assigning the object
  // already held keeps it alive.
  SharedPtr& operator=(const SharedPtr& other) {
    reassign(other.data);
    return *this;
  }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  SharedPtr& operator=(U* p) {
    reassign(p);
    return *this;
  }
  SharedPtr& operator=(T* p) {
    reassign(p);
    return *this;
  }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  SharedPtr& operator=(const SharedPtr<U>& other) {
    reassign(other.get());
    return *this;
  }

  T* get() const { return data; }
  T* operator->() const { return data; }
  T& operator*() const { return *data; }
  explicit operator bool() const { return data != nullptr; }
  bool operator==(const SharedPtr& o) const { return data == o.data; }
  bool operator!=(const SharedPtr& o) const { return data != o.data; }
  void clear() { release(); }

 private:
  friend class RefCounted;
  void reassign(T* p) {
    T* old = data;
    data = nullptr;
    assign(p);
    if (old) drop(old);
  }
  void assign(T* p);
  void release() {
    T* old = data;
    data = nullptr;
    if (old) drop(old);
  }
  static void drop(T* p);

  T* data;
};

class RefCountedData {
 public:
  explicit RefCountedData(RefCounted* object) : mReference(object) {}

  // Strong references to the object, under mLock. False once the count has reached zero.
  bool increaseDataRefCount();
  int decreaseDataRefCount();
  // Holders of the block itself (the object and each weak pointer).
  int increaseRefCount() { return mSharedCount.increment(); }
  int decreaseRefCount() { return mSharedCount.decrement(); }
  bool isEmpty() const;
  RefCounted* getReference() const { return mReference; }
  int getSharedCount() const { return mSharedCount.get(); }
  // Strong references right now, for tests and diagnostics.
  int getDataRefCount() const { return __atomic_load_n(&mReferenceCount, __ATOMIC_ACQUIRE); }

  // The body of WeakPtr::lock: a shared pointer to the object while it lives.
  template <class T>
  bool lock(SharedPtr<T>* out);

 private:
  Atomic mSharedCount{0};
  RefCounted* mReference;
  volatile int mReferenceCount = 0;
  volatile bool mReferenceDestroyed = false;
  mutable Lock mLock;
};

class RefCounted {
 public:
  bool increaseRefCount();
  int decreaseRefCount();
  // The count block, made once also under concurrent first use.
  SharedPtr<RefCountedData>& getRefCountedData();
  // Whether a block was ever made, for tests and diagnostics.
  bool hasRefCountedData() const { return __atomic_load_n(&mData.data, __ATOMIC_ACQUIRE) != nullptr; }

 protected:
  RefCounted() = default;
  // A copy has its own (not yet made) block and counts.
  RefCounted(const RefCounted&) {}
  RefCounted& operator=(const RefCounted&) { return *this; }
  virtual ~RefCounted();

 private:
  template <class T>
  friend class SharedPtr;
  friend class RefCountedData;
  SharedPtr<RefCountedData> mData;
  Lock mDataLock;
};

// Releases a block holder; the last one frees the block.
void releaseRefCountedData(RefCountedData* data);

template <class T>
void SharedPtr<T>::assign(T* p) {
  if (!p) return;
  if constexpr (std::is_same_v<T, RefCountedData>) {
    p->increaseRefCount();
    data = p;
  } else {
    if (p->increaseRefCount()) data = p;
  }
}

template <class T>
void SharedPtr<T>::drop(T* p) {
  if constexpr (std::is_same_v<T, RefCountedData>) {
    releaseRefCountedData(p);
  } else {
    if (p->decreaseRefCount() == 0) delete p;
  }
}

template <class T>
bool RefCountedData::lock(SharedPtr<T>* out) {
  if (!increaseDataRefCount()) return false;
  // The temporary reference keeps mReference set until it is dropped below.
  RefCounted* object = mReference;
  if (!object) {
    decreaseDataRefCount();
    return false;
  }
  *out = static_cast<T*>(object);
  if (object->decreaseRefCount() == 0) delete object;
  return bool(*out);
}

template <class T>
class WeakPtr {
 public:
  WeakPtr() = default;
  // sp must hold an object.
  WeakPtr(const SharedPtr<T>& sp) {
    if (sp) mData = sp->getRefCountedData();
  }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  WeakPtr(const SharedPtr<U>& sp) {
    if (sp) mData = sp->getRefCountedData();
  }
  WeakPtr(const WeakPtr&) = default;
  WeakPtr& operator=(const WeakPtr&) = default;
  WeakPtr& operator=(const SharedPtr<T>& sp) {
    if (sp)
      mData = sp->getRefCountedData();
    else
      mData.clear();
    return *this;
  }

  // The object while it lives; otherwise empty, and this pointer lets go of the block.
  SharedPtr<T> lock() {
    SharedPtr<T> result;
    if (!mData) return result;
    if (!mData->lock(&result)) mData.clear();
    return result;
  }
  void clear() { mData.clear(); }
  explicit operator bool() const { return bool(mData); }

 private:
  SharedPtr<RefCountedData> mData;
};

}  // namespace Vexa

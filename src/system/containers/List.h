#pragma once
// The one dynamic array of the system. Common cases (append within capacity, removal,
// emptying, shrinking) are done inline; allocation and every gap in the middle go to the
// storage engine through the element type's move strategy.
#include <cassert>

#include "system/containers/Buffer.h"

template <class T>
class List : public Buffer<T> {
  using Base = ListBase<T>;

 public:
  using SelfType = List<T>;
  using DataType = T;
  using Traits = TypeTraits<T>;
  using ParameterType = typename Traits::ParameterType;
  using ReturnType = typename Traits::ReturnType;
  using Iterator = T*;
  using Accessor = const T*;
  using CodeType = typename Buffer<T>::CodeType;

  List() {
    this->data = nullptr;
    this->bits = 0;
    CodeType code(this);
    code.moreItems(0);
  }
  List(const SelfType& other) : List() { pushBackItems(other); }
  // Takes the other list's storage; the other list is left empty. Relocations inside a list
  // of lists (or of texts) use it instead of copying every item.
  List(SelfType&& other) noexcept : List() { swap(other); }
  ~List() { clear(); }

  SelfType& operator=(const SelfType& other) {
    set(other);
    return *this;
  }

  // ---- reading
  Integer getCount() const { return Integer(this->count); }
  bool isEmpty() const { return this->count == 0; }
  Integer getTotal() const { return Integer(this->total); }
  Iterator getBegin() { return this->data; }
  Iterator getEnd() { return this->data + this->count; }
  Accessor getBegin() const { return this->data; }
  Accessor getEnd() const { return this->data + this->count; }
  // Range-for support.
  Iterator begin() { return getBegin(); }
  Iterator end() { return getEnd(); }
  Accessor begin() const { return getBegin(); }
  Accessor end() const { return getEnd(); }

  T& operator[](Integer i) {
    assert((Natural) i < this->count);
    return this->data[i];
  }
  ReturnType operator[](Integer i) const {
    assert((Natural) i < this->count);
    return this->data[i];
  }
  T& getItem(Integer i) { return (*this)[i]; }
  const T& getItem(Integer i) const { return this->data[i]; }
  T* get(Integer i) { return this->data + i; }
  const T* get(Integer i) const { return this->data + i; }
  T* get() { return this->data; }
  const T* get() const { return this->data; }
  Iterator getIterator(Integer i) { return this->data + i; }
  Accessor getIterator(Integer i) const { return this->data + i; }
  Integer getIndex(Accessor i) const { return Integer(i - this->data); }
  T& getBackItem() { return this->data[this->count - 1]; }
  const T& getBackItem() const { return this->data[this->count - 1]; }
  bool isValid(Integer i) const { return (Natural) i < this->count; }
  Iterator findFirstItem(ParameterType item) {
    for (Iterator i = getBegin(); i != getEnd(); ++i)
      if (*i == item) return i;
    return nullptr;
  }
  Accessor findFirstItem(ParameterType item) const { return const_cast<SelfType*>(this)->findFirstItem(item); }
  Integer findIndexOfFirstItem(ParameterType item) const {
    Accessor i = findFirstItem(item);
    return i ? getIndex(i) : -1;
  }

  // ---- emptying
  void clear() {
    if (this->share) return;
    if (this->count != 0) {
      destructRange(this->data, this->data + this->count);
      this->setCountKeepingFlags(0);
    }
    CodeType code(this);
    code.deleteBuffer();
  }
  void setEmpty() {
    if (this->count == 0) return;
    destructRange(this->data, this->data + this->count);
    this->setCountKeepingFlags(0);
  }
  // Empties the list and makes room for n items.
  void setEmpty(Integer n) {
    setEmpty();
    setCapacity(n);
  }

  void setCount(Integer n) {
    assert(n >= 0);
    Integer d = n - Integer(this->count);
    if (d == 0) return;
    if (d > 0) {
      T* slot = growAtEnd(Natural(d));
      constructRange(slot, d);
    } else {
      Natural old = this->count;
      this->setCountKeepingFlags(Natural(n));
      destructRange(this->data + n, this->data + old);
    }
  }

  void setCapacity(Integer n) {
    Natural m = Natural(n) > this->count ? Natural(n) : this->count;
    if (n < 0) m = this->count;
    if (this->total < m) {
      CodeType code(this);
      code.resizeBuffer(m);
    }
  }
  void setReserve(Integer n) { setCapacity(Integer(this->count) + n); }

  // ---- inserting
  // Opens n raw slots at i; the first step of every insertion. Returns the first slot.
  Iterator moreItems(Iterator i, Integer n) {
    if (i == this->data + this->count && this->count + Natural(n) <= this->total) {
      this->setCountKeepingFlags(this->count + Natural(n));
      return i;
    }
    CodeType code(this);
    return static_cast<Iterator>(code.moreItems(i, Natural(n)));
  }

  Iterator insertItems(Iterator i, Integer n) {
    Iterator slot = moreItems(i, n);
    constructRange(slot, n);
    return slot;
  }
  Iterator insertItems(Iterator i, const SelfType& other) { return insertRange(i, other.getBegin(), other.getCount()); }
  Iterator insertItem(Iterator i) { return insertItems(i, 1); }
  Iterator insertItem(Iterator i, ParameterType item) { return insertItemAt(getIndex(i), item); }
  Iterator insertItemAt(Integer i) { return insertItems(i == -1 ? getEnd() : this->data + i, 1); }
  Iterator insertItemAt(Integer i, ParameterType item) {
    Iterator at = i == -1 ? getEnd() : this->data + i;
    if (isInside(&item)) {
      T copy(item);  // the buffer may move under the reference
      Iterator slot = moreItems(at, 1);
      if (!slot) return nullptr;
      copyConstructItem(slot, copy);
      return slot;
    }
    Iterator slot = moreItems(at, 1);
    if (!slot) return nullptr;
    copyConstructItem(slot, item);
    return slot;
  }
  Iterator insertRange(Iterator i, Accessor from, Integer n) {
    if (n <= 0) return i;
    if (isInside(from)) {
      SelfType copy;
      copy.pushBackRange(from, n);
      return insertRange(i, copy.getBegin(), n);
    }
    Iterator slot = moreItems(i, n);
    copyConstructRange(slot, n, from);
    return slot;
  }
  Iterator insertRange(Iterator i, Accessor first, Accessor last) { return insertRange(i, first, Integer(last - first)); }

  T& pushBackItem(ParameterType item) {
    if (this->count + 1 <= this->total) {
      T* slot = this->data + this->count;
      this->setCountKeepingFlags(this->count + 1);
      copyConstructItem(slot, item);
      return *slot;
    }
    if (isInside(&item)) {
      T copy(item);  // growing frees the buffer the reference points into
      T* slot = growAtEnd(1);
      copyConstructItem(slot, copy);
      return *slot;
    }
    T* slot = growAtEnd(1);
    copyConstructItem(slot, item);
    return *slot;
  }
  T& pushBackItem() {
    T* slot = growAtEnd(1);
    constructItem(slot);
    return *slot;
  }
  Iterator pushBackItems(Integer n) {
    T* slot = growAtEnd(Natural(n));
    constructRange(slot, n);
    return slot;
  }
  void pushBackItems(const SelfType& other) {
    if (&other == this) {
      SelfType copy(other);
      pushBackItems(copy);
      return;
    }
    Natural m = other.count;
    if (m == 0) return;
    T* slot = growAtEnd(m);
    copyConstructRange(slot, Integer(m), other.data);
  }
  void pushBackRange(Accessor from, Integer n) { insertRange(getEnd(), from, n); }
  void pushBackRange(Accessor first, Accessor last) { insertRange(getEnd(), first, Integer(last - first)); }

  // ---- removing
  Iterator lessItems(Iterator i, Integer n) {
    assert(n > 0);
    assert((Natural) n <= this->count);
    assert(this->data <= i && i < getEnd());
    Iterator oldEnd = getEnd();
    this->setCountKeepingFlags(this->count - Natural(n));
    if constexpr (isNativeKind<T>) {
      CodeType code(this);
      code.move(i + n, oldEnd, i);
    } else {
      destructRange(i, i + n);
      moveConstructRangeHelper(i + n, oldEnd, i, Meta::ID<0>());
    }
    return i;
  }
  Iterator removeItem(Iterator i) { return lessItems(i, 1); }
  Iterator removeItemAt(Integer i) { return lessItems(this->data + i, 1); }
  void popBackItem() { lessItems(getEnd() - 1, 1); }
  void popBackItems(Integer n) {
    if (n > 0) lessItems(getEnd() - n, n);
  }
  void removeFirst(Integer n) {
    if (n > 0) lessItems(getBegin(), n);
  }
  // Removes the first item equal to value; returns 1 when one was removed, else 0.
  Integer removeValue(ParameterType value) {
    Iterator i = findFirstItem(value);
    if (!i) return 0;
    lessItems(i, 1);
    return 1;
  }
  // Removes every item equal to value; returns how many were removed.
  Integer removeValues(ParameterType value) {
    T copy(value);  // value may be one of the items
    Integer removed = 0;
    for (Integer k = Integer(this->count) - 1; k >= 0; --k) {
      if (this->data[k] == copy) {
        lessItems(this->data + k, 1);
        ++removed;
      }
    }
    return removed;
  }

  // ---- whole-list operations
  void set(const SelfType& other) {
    if (&other == this) return;
    Natural m = other.count;
    setEmpty();
    setCapacity(Integer(m));
    if (m) {
      T* slot = growAtEnd(m);
      copyConstructRange(slot, Integer(m), other.data);
    }
  }

  void swap(SelfType& other) {
    T* d = this->data;
    U64 b = this->bits;
    this->data = other.data;
    this->bits = other.bits;
    other.data = d;
    other.bits = b;
  }

  bool operator==(const SelfType& other) const {
    if (this->count != other.count) return false;
    for (Natural k = 0; k < this->count; ++k)
      if (!(this->data[k] == other.data[k])) return false;
    return true;
  }
  bool operator!=(const SelfType& other) const { return !(*this == other); }

 private:
  // Appends n raw slots: fast path within capacity, the engine otherwise.
  T* growAtEnd(Natural n) {
    T* end = this->data + this->count;
    if (this->count + n <= this->total) {
      this->setCountKeepingFlags(this->count + n);
      return end;
    }
    CodeType code(this);
    return static_cast<T*>(code.moreItems(end, n));
  }
  bool isInside(const T* p) const { return this->data && p >= this->data && p < this->data + this->total; }
};

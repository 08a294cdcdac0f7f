#pragma once
// Sorted set: a List kept in ascending order under a comparer, with binary search for
// lookup and insertion at the sorted place. Keys are unique.
#include <functional>
#include <type_traits>

#include "system/containers/List.h"

// Default comparer: T's own ordering; pointers by address. The mixed forms let a set be
// searched with a key of another type (a map's key against its pairs, a String against
// items ordered by a text).
template <class T>
struct LessThan {
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    if constexpr (std::is_pointer_v<A> && std::is_pointer_v<B>)
      return std::less<const void*>()(a, b);
    else
      return a < b;
  }
};

template <class T, class C = LessThan<T>>
class ListSet : public C {
 public:
  using SelfType = ListSet<T, C>;
  using ListType = List<T>;
  using DataType = T;
  using ParameterType = typename List<T>::ParameterType;
  using Iterator = T*;
  using Accessor = const T*;

  ListType data;

  ListSet() = default;
  ListSet(const SelfType& other) : C(other) { set(other); }
  SelfType& operator=(const SelfType& other) {
    set(other);
    return *this;
  }

  const C& getComparer() const { return *this; }

  // Lower-bound search: the index of the equivalent item, or ~(insertion index).
  template <class K>
  Integer findIndexOf(const K& key) const {
    const C& less = *this;
    Integer lo = 0, hi = data.getCount();
    const T* items = data.get();
    while (lo < hi) {
      Integer mid = (lo + hi) / 2;
      if (less(items[mid], key))
        lo = mid + 1;
      else
        hi = mid;
    }
    if (lo < data.getCount() && !less(items[lo], key) && !less(key, items[lo])) return lo;
    return ~lo;
  }

  // The stored equivalent item: the one already there (unchanged) or the new copy.
  Iterator insertItem(ParameterType item) {
    Integer i = findIndexOf(item);
    if (i >= 0) return data.get() + i;
    return data.insertItemAt(~i, item);
  }

  // Replaces the content by the items of another sorted container (first of equivalents
  // kept), reserving room once.
  template <class Other>
  void set(const Other& source) {
    if (static_cast<const void*>(&source) == static_cast<const void*>(this)) return;
    Integer n = source.getCount();
    data.setEmpty();
    data.setCapacity(n);
    for (auto i = source.getBegin(); i != source.getEnd(); ++i) {
      Integer at = findIndexOf(*i);
      if (at < 0) data.insertItemAt(~at, *i);
    }
  }

  // 1 when an equivalent item was removed, else 0.
  Integer removeItem(ParameterType item) { return removeItemKey(item); }
  template <class K>
  Integer removeItemKey(const K& key) {
    Integer i = findIndexOf(key);
    if (i < 0) return 0;
    data.removeItemAt(i);
    return 1;
  }
  Iterator removeItem(Iterator i) { return data.removeItem(i); }
  Iterator removeItemAt(Integer i) { return data.removeItemAt(i); }

  // The equivalent item, or getEnd().
  template <class K>
  Iterator findItem(const K& key) {
    Integer i = findIndexOf(key);
    return i >= 0 ? data.get() + i : getEnd();
  }
  template <class K>
  Accessor findItem(const K& key) const {
    Integer i = findIndexOf(key);
    return i >= 0 ? data.get() + i : getEnd();
  }
  template <class K>
  bool hasItem(const K& key) const {
    return findIndexOf(key) >= 0;
  }

  // Inserts each of n items at its sorted place.
  void insertRange(Accessor from, Integer n) {
    if (n <= 0) return;
    ListType copy;  // the source may lie in this set's own buffer
    copy.pushBackRange(from, n);
    data.setReserve(n);
    for (const T& item : copy) insertItem(item);
  }
  void insertItems(const SelfType& other) { insertRange(other.getBegin(), other.getCount()); }

  void swap(SelfType& other) { data.swap(other.data); }
  void setEmpty(Integer n) { data.setEmpty(n); }
  void setEmpty() { data.setEmpty(); }
  void clear() { data.clear(); }
  bool isEmpty() const { return data.isEmpty(); }
  Integer getCount() const { return data.getCount(); }
  void setCapacity(Integer n) { data.setCapacity(n); }

  Iterator getBegin() { return data.getBegin(); }
  Iterator getEnd() { return data.getEnd(); }
  Accessor getBegin() const { return data.getBegin(); }
  Accessor getEnd() const { return data.getEnd(); }
  Iterator begin() { return getBegin(); }
  Iterator end() { return getEnd(); }
  Accessor begin() const { return getBegin(); }
  Accessor end() const { return getEnd(); }
  Iterator getIterator(Integer i) { return data.getIterator(i); }
  Accessor getIterator(Integer i) const { return data.getIterator(i); }
  const T& getItem(Integer i) const { return data.getItem(i); }
  const T* get(Integer i) const { return data.get(i); }
  const T& operator[](Integer i) const { return data.getItem(i); }
};

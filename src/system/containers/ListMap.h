#pragma once
// Sorted map: a ListSet of key/value pairs ordered by key, in one contiguous buffer.
#include <new>
#include <utility>

#include "system/containers/ListSet.h"
#include "system/containers/Pair.h"

template <class K, class V, class C = LessThan<K>>
class ListMap {
 public:
  using SelfType = ListMap<K, V, C>;
  using IndexType = K;
  using ValueType = V;
  using PairType = Pair<K, V>;
  using DataType = PairType;
  using IndexParameterType = const K&;
  using ValueParameterType = const V&;
  using IndexReturnType = const K&;
  using ValueReturnType = const V&;

  // Compares pairs, keys and pairs, always by the pair's index.
  struct PairComparer : C {
    bool operator()(const PairType& a, const PairType& b) const { return C::operator()(a.index, b.index); }
    template <class Key>
    bool operator()(const Key& k, const PairType& p) const {
      return C::operator()(k, p.index);
    }
    template <class Key>
    bool operator()(const PairType& p, const Key& k) const {
      return C::operator()(p.index, k);
    }
  };
  using SetType = ListSet<PairType, PairComparer>;
  using Iterator = PairType*;
  using Accessor = const PairType*;

  SetType data;

  ListMap() = default;
  explicit ListMap(Integer n) { data.setCapacity(n); }
  ListMap(const SelfType& other) { data.set(other.data); }
  SelfType& operator=(const SelfType& other) {
    set(other);
    return *this;
  }
  void set(const SelfType& other) {
    if (&other != this) data.set(other.data);
  }

  // The pair under key: the existing one (value unchanged) or the new one.
  Iterator insertItem(IndexParameterType key, ValueParameterType value) {
    Integer i = data.findIndexOf(key);
    if (i >= 0) return data.data.get() + i;
    PairType pair(key, value);
    return data.data.insertItemAt(~i, pair);
  }
  Iterator insertItem(const PairType& pair) { return data.insertItem(pair); }
  // The same, moving the pair in when its key is new (else it is left as it was).
  Iterator insertItem(PairType&& pair) {
    Integer i = data.findIndexOf(pair.index);
    if (i >= 0) return data.data.get() + i;
    const PairType* buffer = data.data.getBegin();
    if (&pair >= buffer && &pair < buffer + data.data.getTotal()) {
      PairType moved(std::move(pair));  // the buffer may move under the reference
      return insertItem(std::move(moved));
    }
    PairType* slot = data.data.moreItems(data.data.getBegin() + ~i, 1);
    return slot ? new (slot) PairType(std::move(pair)) : nullptr;
  }

  // The value under key, inserting a default value when absent.
  V& operator[](IndexParameterType key) {
    Integer i = data.findIndexOf(key);
    if (i >= 0) return data.data[i].value;
    PairType pair(key);
    return data.data.insertItemAt(~i, pair)->value;
  }

  template <class Key>
  Iterator findItem(const Key& key) {
    return data.findItem(key);
  }
  template <class Key>
  Accessor findItem(const Key& key) const {
    return data.findItem(key);
  }
  template <class Key>
  bool hasItem(const Key& key) const {
    return data.findIndexOf(key) >= 0;
  }
  template <class Key>
  Integer findIndexOf(const Key& key) const {
    return data.findIndexOf(key);
  }

  // 1 when a pair was removed, 0 when key was absent; the capacity stays.
  Integer removeValue(IndexParameterType key) { return data.removeItemKey(key); }
  template <class Key>
  Integer removeValueKey(const Key& key) {
    return data.removeItemKey(key);
  }
  Iterator removeItem(Iterator i) { return data.removeItem(i); }
  Iterator removeItemAt(Integer i) { return data.removeItemAt(i); }

  void swap(SelfType& other) { data.swap(other.data); }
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
  Iterator getIterator(Integer i) { return data.data.getIterator(i); }
  Accessor getIterator(Integer i) const { return data.data.getIterator(i); }
  const PairType& get(Integer i) const { return data.data.getItem(i); }
  PairType& get(Integer i) { return data.data.getItem(i); }
};

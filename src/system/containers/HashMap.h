#pragma once
// Unordered key-to-value map: a HashSet of pairs hashed and compared by key.
#include "system/containers/HashSet.h"

template <class Index, class Value, class Traits = HashMapTraits<Index, Value>>
class HashMap {
 public:
  using SelfType = HashMap<Index, Value, Traits>;
  using PairType = Pair<Index, Value>;
  using IndexParameterType = const Index&;
  using ValueParameterType = const Value&;
  using IndexReturnType = const Index&;
  using ValueReturnType = const Value&;

  class SetType : public HashSet<PairType, Traits> {
    friend class HashMap;
  };
  using Iterator = typename SetType::Iterator;
  using Accessor = typename SetType::Accessor;

  SetType data;

  HashMap() = default;
  HashMap(const SelfType& other) { data.set(other.data); }
  SelfType& operator=(const SelfType& other) {
    set(other);
    return *this;
  }
  void set(const SelfType& other) {
    if (&other != this) data.set(other.data);
  }

  // An existing key gets the new value (position and buckets kept); otherwise a pair is
  // added at the end.
  Iterator insertItem(IndexParameterType key, ValueParameterType value) {
    Natural h = Traits::getHash(key);
    Integer b = data.findBucket(h);
    if (b >= 0) {
      Integer pos = data.findBucketItem(b, key);
      if (pos >= 0) {
        PairType& stored = data.list[data.hash[b][pos]];
        stored.value = value;
        return &stored;
      }
    }
    if (data.list.getCount() == data.list.getTotal() && (data.isItem(&key) || data.isItem(&value))) {
      // Growing the item buffer would free what the arguments refer to.
      Index k(key);
      Value v(value);
      return append(h, k, v);
    }
    return append(h, key, value);
  }

  template <class K>
  Iterator findItem(const K& key) {
    return data.findItem(key);
  }
  template <class K>
  Accessor findItem(const K& key) const {
    return data.findItem(key);
  }
  Accessor findItemLike(const Index& key) const { return data.findItem(key); }
  template <class K>
  bool hasItem(const K& key) const {
    return data.hasItem(key);
  }
  template <class K>
  Integer indexOf(const K& key) const {
    return data.indexOf(key);
  }
  template <class K>
  void removeItem(const K& key) {
    data.removeItem(key);
  }
  void removeItem(Iterator i) { data.removeItem(i); }
  void removeItem(Accessor i) { data.removeItem(i); }

  Integer getCount() const { return data.getCount(); }
  Integer getBucketCount() const { return data.getBucketCount(); }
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
  void clear() { data.clear(); }
  void swap(SelfType& other) { data.swap(other.data); }

 private:
  Iterator append(Natural h, const Index& key, const Value& value) {
    data.fileNewItem(h);
    data.growItems();
    PairType& pair = data.list.pushBackItem();
    pair.index = key;
    pair.value = value;
    return &pair;
  }
};

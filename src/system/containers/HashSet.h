#pragma once
// Unordered set with constant expected lookup time. The items lie densely in one List in
// insertion order (apart from removals); beside it, one list of item indices per bucket.
//
// Storage of the buckets: a rebuild counts the entries of each bucket first, then lays all
// buckets out in one pooled block, each a shared view (share bit set) with room for its
// entries and one more; a bucket that outgrows its room moves to a buffer of its own. So a
// rebuild allocates twice, not once per bucket, and a lookup walks one block.
//
// Beside the buckets, a flat array holds each bucket's first entry (-1 for an empty bucket):
// a lookup whose key is first in its bucket, or whose bucket is empty, reads one 4-byte head
// instead of a bucket's header and then its block, which is one cache miss less per lookup
// in large sets. The bucket lists stay the reference; every change of a bucket's first
// entry refreshes its head.
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "system/text/Hashing.h"
#include "system/containers/List.h"
#include "system/containers/Pair.h"

// ---- key hashes and equality (overloaded per key type; links add theirs in Link.h)
inline Natural hashKey(int key) { return Hashing::computeSimpleKeyFrom(key); }
inline Natural hashKey(unsigned int key) { return Hashing::computeSimpleKeyFrom(int(key)); }
inline Natural hashKey(long key) { return Hashing::computeSimpleKeyFrom(int(key ^ (key >> 32))); }
inline Natural hashKey(unsigned long key) { return hashKey(long(key)); }
inline Natural hashKey(long long key) { return Hashing::computeSimpleKeyFrom(int(key ^ (key >> 32))); }
inline Natural hashKey(unsigned long long key) { return hashKey((long long)key); }
inline Natural hashKey(const String& key) { return Hashing::computeSimpleKeyOver(key.get(), key.getCount()); }
inline Natural hashKey(const char* key) { return Hashing::computeSimpleKeyOver(key, key ? int(std::strlen(key)) : 0); }
inline Natural hashKey(const void* key) { return hashKey((unsigned long)(key)); }

template <class A, class B>
inline bool keyEquals(const A& a, const B& b) {
  return a == b;
}

// Sizing rules shared by every hash container; b is the bucket count, n the item count
// before the change.
struct HashTraits {
  static Integer getThresholdForMore(Integer b, Integer n) { return b < (3 * n) / 2 + 8 ? 2 * n + 16 : b; }
  static Integer getThresholdForLess(Integer b, Integer n) { return b > 2 * n + 16 ? (3 * n) / 2 + 8 : b; }
};

template <class T>
struct HashSetTraits : HashTraits {
  using ParameterType = const T&;
  using ReturnType = T&;
  static Natural getItemHash(const T& item) { return hashKey(item); }
  template <class K>
  static Natural getHash(const K& key) {
    return hashKey(key);
  }
  template <class K>
  static bool isEqual(const T& item, const K& key) {
    return keyEquals(item, key);
  }
};

// A map's set hashes and compares its pairs by their index.
template <class K, class V>
struct HashMapTraits : HashSetTraits<K> {
  using PairType = Pair<K, V>;
  using IndexParameterType = const K&;
  using ValueParameterType = const V&;
  using IndexReturnType = const K&;
  using ValueReturnType = const V&;
  static Natural getItemHash(const PairType& item) { return hashKey(item.index); }
  template <class Key>
  static Natural getHash(const Key& key) {
    return hashKey(key);
  }
  static Natural getHash(const PairType& pair) { return hashKey(pair.index); }
  template <class Key>
  static bool isEqual(const PairType& item, const Key& key) {
    return keyEquals(item.index, key);
  }
  static bool isEqual(const PairType& item, const PairType& other) { return keyEquals(item.index, other.index); }
};

template <class Type, class Traits = HashSetTraits<Type>>
class HashSet {
 public:
  using SelfType = HashSet<Type, Traits>;
  using ParameterType = const Type&;
  using ReturnType = Type&;
  using Iterator = Type*;
  using Accessor = const Type*;

  HashSet() = default;
  HashSet(const SelfType& other) { set(other); }
  ~HashSet() { releaseBuckets(); }
  SelfType& operator=(const SelfType& other) {
    set(other);
    return *this;
  }

  Integer getCount() const { return list.getCount(); }
  Integer getBucketCount() const { return hash.getCount(); }
  Iterator getBegin() { return list.getBegin(); }
  Iterator getEnd() { return list.getEnd(); }
  Accessor getBegin() const { return list.getBegin(); }
  Accessor getEnd() const { return list.getEnd(); }
  Iterator begin() { return getBegin(); }
  Iterator end() { return getEnd(); }
  Accessor begin() const { return getBegin(); }
  Accessor end() const { return getEnd(); }
  Iterator getIterator(Integer i) { return list.getIterator(i); }
  Accessor getIterator(Integer i) const { return list.getIterator(i); }
  // The item indices filed in one bucket, in filing order.
  const List<I32>& getBucket(Integer b) const { return hash[b]; }

  template <class K>
  Integer indexOf(const K& key) const {
    Integer b = findBucket(Traits::getHash(key));
    if (b < 0) return -1;
    Integer pos = findBucketItem(b, key);
    return pos < 0 ? -1 : hash[b][pos];
  }
  template <class K>
  Iterator findItem(const K& key) {
    Integer i = indexOf(key);
    return i < 0 ? getEnd() : list.get(i);
  }
  template <class K>
  Accessor findItem(const K& key) const {
    Integer i = indexOf(key);
    return i < 0 ? getEnd() : list.get(i);
  }
  template <class K>
  bool hasItem(const K& key) const {
    return indexOf(key) >= 0;
  }

  // An equal stored item is assigned the given one and returned; otherwise a copy is added.
  ReturnType insertItem(ParameterType item) {
    Natural h = Traits::getItemHash(item);
    Integer b = findBucket(h);
    if (b >= 0) {
      Integer pos = findBucketItem(b, item);
      if (pos >= 0) {
        Type& stored = list[hash[b][pos]];
        if (&stored != &item) stored = item;
        return stored;
      }
    }
    fileNewItem(h);
    if (list.getCount() == list.getTotal() && isItem(&item)) {
      Type copy(item);  // growing the items' buffer frees what item refers to
      growItems();
      return list.pushBackItem(copy);
    }
    growItems();
    return list.pushBackItem(item);
  }

  template <class K>
  void removeItem(const K& key) {
    Integer b = findBucket(Traits::getHash(key));
    if (b < 0) return;
    Integer pos = findBucketItem(b, key);
    if (pos >= 0) removeAt(b, pos);
  }
  void removeItem(Iterator i) { removeItem(Accessor(i)); }
  void removeItem(Accessor i) {
    Integer index = list.getIndex(i);
    if (index < 0 || index >= list.getCount()) return;
    Integer b = -1, pos = -1;
    locate(index, Traits::getItemHash(*i), b, pos);
    if (pos >= 0) removeAt(b, pos);
  }

  void clear() {
    list.clear();
    releaseBuckets();
  }
  // Items and buckets copied as they stand; nothing is rehashed. Self-assignment keeps all.
  // The copied buckets have buffers of their own.
  void set(const SelfType& other) {
    if (&other == this) return;
    list.set(other.list);
    releaseBuckets();
    hash.set(other.hash);
    heads.set(other.heads);
    filedIn.set(other.filedIn);
  }
  void swap(SelfType& other) {
    list.swap(other.list);
    hash.swap(other.hash);
    heads.swap(other.heads);
    filedIn.swap(other.filedIn);
    I32* p = pool;
    pool = other.pool;
    other.pool = p;
  }

 protected:
  Integer findBucket(Natural h) const { return hash.isEmpty() ? -1 : Integer(h % Natural(hash.getCount())); }

  template <class K>
  Integer findBucketItem(Integer b, const K& key) const {
    const I32 first = heads[b];
    if (first < 0) return -1;
    Integer n = list.getCount();
    if (first < n && Traits::isEqual(list[first], key)) return 0;
    const List<I32>& bucket = hash[b];
    for (Integer pos = 1; pos < bucket.getCount(); ++pos) {
      I32 i = bucket[pos];
      if (i < n && i >= 0 && Traits::isEqual(list[i], key)) return pos;
    }
    return -1;
  }

  // Applies the growth rule and files index count in the bucket of h; the caller appends
  // the item itself.
  void fileNewItem(Natural h) {
    Integer n = list.getCount();
    Integer b = hash.getCount();
    Integer m = Traits::getThresholdForMore(b, n);
    if (m != b) rehashItems(m);
    const Integer at = Integer(h % Natural(hash.getCount()));
    List<I32>& bucket = hash[at];
    if (bucket.share && bucket.count == bucket.total) {
      // A full view into the pool: move it to a buffer of its own (the pool keeps its slots).
      List<I32> own;
      own.setCapacity(Integer(bucket.count) + 2);
      own.pushBackRange(bucket.get(), bucket.getCount());
      bucket.swap(own);
    }
    bucket.pushBackItem(n);
    if (bucket.getCount() == 1) heads[at] = I32(n);
    filedIn.pushBackItem(I32(at));
  }

  // The head of bucket b after its first entry changed.
  void refreshHead(Integer b) { heads[b] = hash[b].isEmpty() ? -1 : hash[b][0]; }

  // A full item buffer doubles before the next append: relocating a generic item copies it,
  // so fewer and larger steps than a list's own growth pay for the slack.
  void growItems() {
    if (list.getCount() == list.getTotal()) list.setCapacity(2 * list.getTotal() + 16);
  }
  bool isItem(const void* p) const {
    const Type* b = list.getBegin();
    return b && p >= static_cast<const void*>(b) && p < static_cast<const void*>(b + list.getTotal());
  }

  // Every bucket destroyed (views release nothing), then the pool they shared.
  void releaseBuckets() {
    hash.clear();
    heads.clear();
    filedIn.clear();
    std::free(pool);
    pool = nullptr;
  }

  void rehashItems(Integer m) {
    const Integer n = list.getCount();
    // Per item its bucket, per bucket its count: one scratch block.
    List<I32> scratch;
    scratch.setCount(m + n);
    I32* counts = scratch.get();
    I32* bucketOf = counts + m;
    std::memset(counts, 0, sizeof(I32) * size_t(m));
    for (Integer i = 0; i < n; ++i) {
      I32 b = I32(Traits::getItemHash(list[i]) % Natural(m));
      bucketOf[i] = b;
      ++counts[b];
    }
    auto* block = static_cast<I32*>(std::malloc(sizeof(I32) * size_t(n + m)));
    hash.setCount(0);  // the buckets' list keeps its buffer
    std::free(pool);
    pool = block;
    // m raw slots, each laid out here as a view into the block (or, without a block, as an
    // empty list of its own) instead of being constructed as a list first.
    List<I32>* buckets = hash.moreItems(hash.getEnd(), m);
    I32* at = block;
    for (Integer b = 0; b < m; ++b) {
      List<I32>& bucket = buckets[b];
      bucket.bits = 0;
      bucket.data = nullptr;
      if (!block) continue;
      bucket.data = at;
      bucket.share = -1;  // set (a one-bit signed field)
      bucket.total = Natural(counts[b] + 1);
      at += counts[b] + 1;
    }
    heads.setCount(m);
    for (Integer b = 0; b < m; ++b) heads[b] = -1;
    for (Integer i = n - 1; i >= 0; --i) heads[bucketOf[i]] = I32(i);  // the lowest index comes first
    for (Integer i = 0; i < n; ++i) hash[bucketOf[i]].pushBackItem(i);
    filedIn.setCount(n);
    if (n) std::memcpy(filedIn.get(), bucketOf, sizeof(I32) * size_t(n));
  }

  void removeAt(Integer b, Integer pos) {
    Integer n = list.getCount();
    Integer buckets = hash.getCount();
    Integer m = Traits::getThresholdForLess(buckets, n);
    if (m == buckets) {
      recycleItem(b, pos);
      return;
    }
    list.removeItemAt(hash[b][pos]);
    rehashItems(m);
  }

  // The last item takes the place of the removed one; the buckets stay.
  void recycleItem(Integer b, Integer pos) {
    Integer i = hash[b][pos];
    Integer last = list.getCount() - 1;
    if (i != last) list[i] = list[last];
    list.popBackItem();
    hash[b].removeItemAt(pos);
    if (pos == 0) refreshHead(b);
    const bool known = last < filedIn.getCount();
    const I32 movedFrom = known ? filedIn[last] : -1;
    if (known) {
      if (i != last) filedIn[i] = movedFrom;
      filedIn.popBackItem();
    }
    if (i == last) return;
    // The bucket the moved item was filed in, whatever its key hashes to now.
    if (known && renumber(movedFrom, last, i)) return;
    Integer moved = findBucket(Traits::getItemHash(list[i]));
    if (renumber(moved, last, i)) return;
    // The moved item's key hashes elsewhere now (a link whose target was renamed or died):
    // its entry is still where it was filed.
    for (Integer k = 0; k < hash.getCount(); ++k) renumber(k, last, i);
  }

  // Entries of bucket b that name item from name item to instead; whether there was one.
  bool renumber(Integer b, I32 from, I32 to) {
    bool found = false;
    for (I32& entry : hash[b])
      if (entry == from) {
        entry = to;
        found = true;
      }
    if (found) refreshHead(b);
    return found;
  }

  // Bucket and position of the entry of item index: in the bucket it was filed in, else in the
  // bucket of h, else by a full walk.
  void locate(Integer index, Natural h, Integer& b, Integer& pos) const {
    if (index < filedIn.getCount() && filedIn[index] < hash.getCount()) {
      b = filedIn[index];
      pos = hash[b].findIndexOfFirstItem(index);
      if (pos >= 0) return;
    }
    b = findBucket(h);
    if (b < 0) return;
    pos = hash[b].findIndexOfFirstItem(index);
    if (pos >= 0) return;
    for (Integer k = 0; k < hash.getCount(); ++k) {
      pos = hash[k].findIndexOfFirstItem(index);
      if (pos >= 0) {
        b = k;
        return;
      }
    }
  }

  List<List<I32>> hash;
  List<I32> heads;  // per bucket its first entry, -1 when empty
  // Per item the bucket it was filed in: an item whose key hashes elsewhere since (a link whose
  // target was renamed or died) is found there at once, not by a walk over every bucket, which
  // made removing many such items quadratic (tearing down a large object tree).
  List<I32> filedIn;
  List<Type> list;
  I32* pool = nullptr;  // the block the buckets of the last rebuild are views into
};

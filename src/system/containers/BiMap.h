#pragma once
// One-to-one map held in two hash maps, one per direction.
#include "system/containers/HashMap.h"

template <class T, class U>
class BiMap {
 public:
  using ForwardMap = HashMap<T, U>;
  using BackwardMap = HashMap<U, T>;
  using LeftAccessor = typename ForwardMap::Accessor;
  using RightAccessor = typename BackwardMap::Accessor;
  using LeftIterator = typename ForwardMap::Iterator;
  using RightIterator = typename BackwardMap::Iterator;

  ForwardMap forward;
  BackwardMap backward;

  // False, and nothing changes, when either value is already present.
  bool insert(const T& left, const U& right) {
    if (forward.hasItem(left) || backward.hasItem(right)) return false;
    forward.insertItem(left, right);
    backward.insertItem(right, left);
    return true;
  }

  void removeLeft(const T& left) {
    LeftIterator l = forward.findItem(left);
    if (l == forward.getEnd()) return;
    RightIterator r = findPartner(*l);
    if (r == backward.getEnd()) return;
    backward.removeItem(r);
    forward.removeItem(left);
  }

  // key: anything the backward map can look up (for links: an object pointer).
  template <class K>
  void removeRight(const K& key) {
    RightIterator r = backward.findItem(key);
    if (r == backward.getEnd()) {
      // A right value whose hash changed since it was filed (a renamed link target)
      // is found by its equality alone.
      for (r = backward.getBegin(); r != backward.getEnd(); ++r)
        if (keyEquals(r->index, key)) break;
      if (r == backward.getEnd()) return;
    }
    T left = r->value;
    if (!forward.hasItem(left)) return;
    backward.removeItem(r);
    forward.removeItem(left);
  }

  bool hasLeft(const T& left) const { return forward.hasItem(left); }
  const U& getLeft(const T& left) const { return forward.findItem(left)->value; }
  U& editLeft(const T& left) { return forward.findItem(left)->value; }
  Integer getCount() const { return forward.getCount(); }

  void clear() {
    forward.clear();
    backward.clear();
  }
  BiMap& operator=(const BiMap& other) {
    if (&other == this) return *this;
    forward = other.forward;
    backward = other.backward;
    return *this;
  }

 private:
  // The backward pair of a forward pair. Its key may hash elsewhere by now (a link whose
  // target died or was renamed), so a miss in the key's bucket falls back to the pair that
  // maps back to the same left value.
  RightIterator findPartner(const typename ForwardMap::PairType& pair) {
    RightIterator r = backward.findItem(pair.value);
    if (r != backward.getEnd() && r->value == pair.index) return r;
    // The two maps gain and lose their pairs together, so a pair's partner normally sits at the
    // same place in the other map's items: looked at before the walk over every pair (which,
    // for each of many dead links, made tearing down a large object tree quadratic).
    const Integer at = Integer(&pair - forward.getBegin());
    if (at >= 0 && at < backward.getCount()) {
      r = backward.getIterator(at);
      if (r->value == pair.index) return r;
    }
    for (r = backward.getBegin(); r != backward.getEnd(); ++r)
      if (r->value == pair.index) return r;
    return backward.getEnd();
  }
};

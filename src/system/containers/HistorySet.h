#pragma once
// A set that remembers insertion order: items numbered 0, -1, -2, ... (newest lowest),
// kept with their numbers in a BiMap, walked from the newest to the oldest.
#include "system/containers/BiMap.h"

template <class T>
class HistorySet {
 public:
  BiMap<Integer, T> bimap;
  Integer index = 0;
  bool indexNeedsUpdate = false;

  // False when the item is already present; its number is then not consumed.
  bool insertItem(const T& item) {
    updateIndex();
    if (!bimap.insert(index, item)) return false;
    --index;
    return true;
  }
  template <class K>
  void remove(const K& key) {
    bimap.removeRight(key);
    indexNeedsUpdate = true;
  }
  void removeLastItem() {
    updateIndex();
    if (index == 0) return;
    bimap.removeLeft(index + 1);
    ++index;
    indexNeedsUpdate = true;
  }
  T* editLastItem() {
    updateIndex();
    if (index == 0) return nullptr;
    return &bimap.editLeft(index + 1);
  }
  // The newest number; 1 when empty.
  Integer first() {
    updateIndex();
    return index + 1;
  }
  // The next older number after k; 1 after the oldest.
  Integer next(Integer k) const {
    if (k >= 0) return k + 1;
    for (Integer n = k + 1; n <= 0; ++n)
      if (bimap.hasLeft(n)) return n;
    return 1;
  }
  const T* get(Integer k) const {
    auto i = bimap.forward.findItem(k);
    return i == bimap.forward.getEnd() ? nullptr : &i->value;
  }
  T* edit(Integer k) {
    auto i = bimap.forward.findItem(k);
    return i == bimap.forward.getEnd() ? nullptr : &i->value;
  }
  Integer getCount() const { return bimap.getCount(); }
  void clear() {
    bimap.clear();
    index = 0;
    indexNeedsUpdate = false;
  }

 private:
  void updateIndex() {
    if (!indexNeedsUpdate) return;
    Integer n = index + 1;
    for (; n <= 0; ++n)
      if (bimap.hasLeft(n)) break;
    index = n <= 0 ? n - 1 : 0;
    indexNeedsUpdate = false;
  }
};

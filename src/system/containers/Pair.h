#pragma once
// Key/value pair of the maps: `index` (the key) then `value`.
#include "system/containers/TypeTraits.h"

template <class K, class V>
class Pair {
 public:
  using SelfType = Pair<K, V>;
  using IndexType = K;
  using ValueType = V;
  using IndexParameterType = const K&;
  using ValueParameterType = const V&;

  K index;
  V value;

  // Default construction leaves members of fundamental types unset, as the containers expect.
  Pair() {}
  Pair(const SelfType&) = default;
  // Relocations in a list move the members (a text keeps its storage) instead of copying them.
  Pair(SelfType&&) = default;
  explicit Pair(const K& index) : index(index), value() {}
  Pair(const K& index, const V& value) : index(index), value(value) {}
  SelfType& operator=(const SelfType&) = default;
  SelfType& operator=(SelfType&&) = default;

  K& getIndex() { return index; }
  const K& getIndex() const { return index; }
  V& getValue() { return value; }
  const V& getValue() const { return value; }
  void setIndex(const K& i) { index = i; }
  void setValue(const V& v) { value = v; }

  bool operator==(const SelfType& o) const { return index == o.index && value == o.value; }
};

#pragma once
// Construction, copy, move and destruction of items in raw storage owned by a container.
// Native items need no work; generic items are worked on one by one. Moving a generic item
// (a relocation inside the storage) is a move construction, which is a copy for types
// without a move constructor, followed by the destruction of the source: an item that owns
// something hands it over instead of cloning and deleting it.
#include <cstring>
#include <new>
#include <type_traits>

#include "system/containers/Meta.h"
#include "system/containers/TypeTraits.h"

template <class Type>
using KindTag = Meta::ID<isNativeKind<Type> ? 1 : 0>;

template <class Type>
inline void constructItemHelper(Type* item, Meta::ID<0>) {
  if (item) new (static_cast<void*>(item)) Type;
}
template <class Type>
inline void constructItemHelper(Type*, Meta::ID<1>) {}

template <class Type>
inline void constructItem(Type* item) {
  constructItemHelper(item, KindTag<Type>());
}

template <class Iterator>
inline void constructRangeHelper(Iterator first, int n, Meta::ID<0>) {
  using Type = std::remove_pointer_t<Iterator>;
  if (!first) return;
  for (int k = 0; k < n; ++k) new (static_cast<void*>(first + k)) Type;
}
template <class Iterator>
inline void constructRangeHelper(Iterator, int, Meta::ID<1>) {}

template <class Iterator>
inline void constructRange(Iterator first, int n) {
  constructRangeHelper(first, n, KindTag<std::remove_pointer_t<Iterator>>());
}

template <class Type>
inline void copyConstructItem(Type* item, const Type& value) {
  if (item) new (static_cast<void*>(item)) Type(value);
}

template <class Iterator, class Other>
inline void copyConstructRange(Iterator first, int n, Other i) {
  using Type = std::remove_pointer_t<Iterator>;
  if (!first) return;
  if constexpr (isNativeKind<Type> && std::is_pointer_v<Other> &&
                std::is_same_v<std::remove_cv_t<std::remove_pointer_t<Other>>, Type>) {
    // Native items from a plain array of the same type: their bytes, as one block.
    if (n > 0) std::memcpy(static_cast<void*>(first), static_cast<const void*>(i), sizeof(Type) * size_t(n));
  } else {
    for (int k = 0; k < n; ++k, ++i) new (static_cast<void*>(first + k)) Type(*i);
  }
}

template <class Iterator>
inline void destructRangeHelper(Iterator first, Iterator last, Meta::ID<0>) {
  using Type = std::remove_pointer_t<Iterator>;
  for (; first != last; ++first) first->~Type();
}
template <class Iterator>
inline void destructRangeHelper(Iterator, Iterator, Meta::ID<1>) {}

template <class Iterator>
inline void destructRange(Iterator first, Iterator last) {
  destructRangeHelper(first, last, KindTag<std::remove_pointer_t<Iterator>>());
}

template <class Type>
inline void moveConstructHelper(Type& source, Type& destination, Meta::ID<2>) {
  Type* dest = &destination;
  if (dest) new (static_cast<void*>(dest)) Type(static_cast<Type&&>(source));
  source.~Type();
}

template <class Iterator, class Output>
inline Output moveConstructRangeHelper(Iterator first, Iterator last, Output dest, Meta::ID<0>) {
  for (; first != last; ++first, ++dest) moveConstructHelper(*first, *dest, Meta::ID<2>());
  return dest;
}

template <class Iterator, class Output>
inline Output moveConstructRangeBackwardHelper(Iterator first, Iterator last, Output destEnd, Meta::ID<0>) {
  while (last != first) {
    --last;
    --destEnd;
    moveConstructHelper(*last, *destEnd, Meta::ID<2>());
  }
  return destEnd;
}

class Object;

// Pre-delete hook: the general version does nothing. An object of the tree (a non-const
// class derived from Object) selects Object's own version, declared by the object model.
template <class Type>
inline void preSafeDelete(Type*) {}

template <class Type>
using SafeDeleteTag =
    typename IF<std::is_base_of_v<Object, std::remove_cv_t<Type>> && !std::is_const_v<Type>, Object, Type>::Result;

// Deletes *item when item is not null and leaves item null, so a second call does nothing.
template <class Type>
inline void safeDelete(Type*& item) {
  if (!item) return;
  using Tag = SafeDeleteTag<Type>;
  preSafeDelete(static_cast<Tag*>(const_cast<std::remove_cv_t<Type>*>(item)));
  delete item;
  item = nullptr;
}

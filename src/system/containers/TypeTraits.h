#pragma once
// Every element type has one kind: native (fundamental and pointer types, relocated
// bytewise, no construction work) or generic (everything else, worked on item by item).
#include <cfloat>
#include <type_traits>

#include "system/containers/Meta.h"

template <class T>
struct GenericTypeTraits {
  using ParameterType = const T&;
  using ReturnType = const T&;
  using UnreferencedType = T;
  using KeyType = T;
  using ItemType = T;
  static constexpr bool isNative = false;
};

template <class T>
struct PlainTypeTraits : GenericTypeTraits<T> {};

template <class T>
struct NativeTypeTraits : PlainTypeTraits<T> {
  using ParameterType = T;
  using ReturnType = T;
  using ItemType = std::conditional_t<std::is_pointer_v<T>, std::remove_pointer_t<T>, T>;
  static constexpr bool isNative = true;
};

template <class T>
struct TypeTraits
    : IF<std::is_arithmetic_v<T> || std::is_pointer_v<T>, NativeTypeTraits<T>, GenericTypeTraits<T>>::Result {
};

template <>
struct TypeTraits<double> : NativeTypeTraits<double> {
  static constexpr double EPSILON = DBL_EPSILON;
};

template <class T>
inline constexpr bool isNativeKind = std::is_base_of_v<NativeTypeTraits<T>, TypeTraits<T>>;

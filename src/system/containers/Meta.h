#pragma once
// Compile-time selectors used by the item routines and the containers.

namespace Meta {
// A one-byte tag that picks an overload by its number.
template <int N>
struct ID {
  enum { Result = N, value = N };
};
}  // namespace Meta

template <bool Condition, class A, class B>
struct IF {
  using Result = A;
};
template <class A, class B>
struct IF<false, A, B> {
  using Result = B;
};

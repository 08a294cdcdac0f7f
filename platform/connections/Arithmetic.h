#pragma once
// The arithmetic of the connections this library makes: conversions between the twelve
// element types that never meet undefined behaviour, and the four modifiers.
//
// - Integer destinations: NaN gives 0, values beyond the range saturate to its limits,
//   fractions are cut toward zero (3.7 gives 3, -3.7 gives -3).
// - Floating destinations: finite values beyond the range saturate to the largest finite
//   value; infinities and NaN pass as they are.
// - Boolean destinations: any non-zero value is true; NaN is false (NaN gives 0).
// - None and Copy convert only. Scale multiplies by the factor, Threshold gives 1 when the
//   value reaches the threshold and 0 otherwise (NaN never reaches it), Saturation clamps to
//   [minimum, maximum], taking the two limits in ascending order when the minimum is above
//   the maximum; a NaN limit limits nothing. These three compute in double.
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "exchange/Modifiers.h"

namespace Connections {

namespace Mod = Vexa::Modifiers;

// The parameters a modifier class reads, copied out of the modifier when a connection is made.
struct ModifierParameters {
  double factor = 1.0;
  double threshold = 0.0;
  double low = 0.0;
  double high = 0.0;
};

// The parameters of the modifier's class (the defaults for None and Copy).
ModifierParameters parametersOf(const Mod::Modifier& modifier);
// A new modifier of the class with these parameters, for a connection's getModifier.
Mod::Modifier* makeModifier(const Descriptor* modifierClass, const ModifierParameters& parameters);

// char is an integer type of its own; its arithmetic is that of its signed or unsigned twin.
template <class T>
using Arith = std::conditional_t<std::is_same_v<T, char>,
                                 std::conditional_t<std::is_signed_v<char>, signed char, unsigned char>, T>;

template <class T>
inline double toDouble(T value) {
  return double(value);
}

template <class D>
inline D fromDouble(double x) {
  if constexpr (std::is_same_v<D, bool>) {
    return x == x && x != 0.0;
  } else if constexpr (std::is_floating_point_v<D>) {
    if constexpr (sizeof(D) < sizeof(double)) {
      // Selects without branches, so that array loops vectorise: NaN passes the two limits
      // (every comparison with it is false), infinities are put back as they were.
      constexpr double top = double(std::numeric_limits<D>::max());
      constexpr double inf = std::numeric_limits<double>::infinity();
      double y = top < x ? top : x;
      y = x < -top ? -top : y;
      x = std::fabs(x) == inf ? x : y;
    }
    return D(x);
  } else {
    using A = Arith<D>;
    // The lowest value and the first one above the range: powers of two, exact in double.
    constexpr double low = double(std::numeric_limits<A>::min());
    constexpr double above =
        std::is_signed_v<A> ? -low : 2.0 * (double(std::numeric_limits<A>::max() / 2) + 1.0);
    if (x != x) return D(0);
    if (x >= above) return D(std::numeric_limits<A>::max());
    if (x <= low) return D(std::numeric_limits<A>::min());
    return D(A(x));
  }
}

template <class D, class S>
inline D convert(S value) {
  if constexpr (std::is_same_v<D, S>) {
    return value;
  } else if constexpr (std::is_same_v<D, bool>) {
    if constexpr (std::is_floating_point_v<S>)
      return fromDouble<bool>(double(value));
    else
      return value != 0;
  } else if constexpr (std::is_floating_point_v<S>) {
    return fromDouble<D>(double(value));
  } else if constexpr (std::is_floating_point_v<D>) {
    return D(value);
  } else {
    using AD = Arith<D>;
    using AS = std::conditional_t<std::is_same_v<S, bool>, unsigned char, Arith<S>>;
    const AS v = AS(value);
    if (std::cmp_less(v, std::numeric_limits<AD>::min())) return D(std::numeric_limits<AD>::min());
    if (std::cmp_greater(v, std::numeric_limits<AD>::max())) return D(std::numeric_limits<AD>::max());
    return D(AD(v));
  }
}

// One value of S through the modifier M into D.
template <class M, class D, class S>
inline D apply(S value, const ModifierParameters& p) {
  if constexpr (std::is_same_v<M, Mod::Scale>) {
    return fromDouble<D>(toDouble(value) * p.factor);
  } else if constexpr (std::is_same_v<M, Mod::Threshold>) {
    return fromDouble<D>(toDouble(value) >= p.threshold ? 1.0 : 0.0);
  } else if constexpr (std::is_same_v<M, Mod::Saturation>) {
    double x = toDouble(value);
    x = x < p.low ? p.low : x;
    x = x > p.high ? p.high : x;
    return fromDouble<D>(x);
  } else {
    return convert<D>(value);
  }
}

// Values in exchanged-data pages are packed without alignment: every access copies bytes.
template <class T>
inline T load(const void* at) {
  T value;
  std::memcpy(&value, at, sizeof(T));
  return value;
}

template <class T>
inline void store(void* at, T value) {
  std::memcpy(at, &value, sizeof(T));
}

}  // namespace Connections

#pragma once
// One call packed for later: a delegate and copies of its arguments, behind exec and
// resultIsFailure, so that a command can decide what to do apart from doing it. A functor
// owns its argument copies, never the delegate's object.
#include <type_traits>

#include "system/containers/Delegate.h"
#include "system/core/Types.h"

namespace Functors {

class FunctorBase {
 public:
  virtual ~FunctorBase() = default;
  // Makes the call once more with the stored arguments and keeps its result.
  virtual void exec() = 0;
  // Whether the last result counts as a failure.
  virtual bool resultIsFailure() const = 0;
};

// Judges a result: a Status fails at -1 only; a bool is information, never a failure.
template <class R>
struct DefaultInterpreter;
template <>
struct DefaultInterpreter<Status> {
  static bool isFailure(const Status& result) { return result == STATUS_FAILURE; }
};
template <>
struct DefaultInterpreter<bool> {
  static bool isFailure(const bool&) { return false; }
};
template <>
struct DefaultInterpreter<void> {};

template <class R, class Interpreter = DefaultInterpreter<R>>
class FunctorN : public FunctorBase, public Interpreter {
 public:
  bool resultIsFailure() const override { return Interpreter::isFailure(result); }

 protected:
  template <class D, class... P>
  void callAndStore(const D& delegate, P&... arguments) {
    result = delegate(arguments...);
  }
  // A Status functor reports failure until it has run.
  R result = initial();

 private:
  static R initial() {
    if constexpr (std::is_same_v<R, Status>)
      return STATUS_FAILURE;
    else
      return R();
  }
};

template <class Interpreter>
class FunctorN<void, Interpreter> : public FunctorBase, public Interpreter {
 public:
  bool resultIsFailure() const override { return false; }

 protected:
  template <class D, class... P>
  void callAndStore(const D& delegate, P&... arguments) {
    delegate(arguments...);
  }
};

template <class T>
using UnreferencedType = std::remove_cv_t<std::remove_reference_t<T>>;

// Reference parameters receive the stored copies themselves, value parameters a copy.
template <class R, class P0>
class Functor1 : public FunctorN<R> {
 public:
  Functor1(const Delegate<R(P0)>& callback, const UnreferencedType<P0>& a0) : callback_(callback), p0(a0) {}
  void exec() override { this->callAndStore(callback_, p0); }

  Delegate<R(P0)> callback_;
  UnreferencedType<P0> p0;
};

template <class R, class P0, class P1>
class Functor2 : public FunctorN<R> {
 public:
  Functor2(const Delegate<R(P0, P1)>& callback, const UnreferencedType<P0>& a0, const UnreferencedType<P1>& a1)
      : callback_(callback), p0(a0), p1(a1) {}
  void exec() override { this->callAndStore(callback_, p0, p1); }

  Delegate<R(P0, P1)> callback_;
  UnreferencedType<P0> p0;
  UnreferencedType<P1> p1;
};

template <class R, class P0, class P1, class P2>
class Functor3 : public FunctorN<R> {
 public:
  Functor3(const Delegate<R(P0, P1, P2)>& callback, const UnreferencedType<P0>& a0, const UnreferencedType<P1>& a1,
           const UnreferencedType<P2>& a2)
      : callback_(callback), p0(a0), p1(a1), p2(a2) {}
  void exec() override { this->callAndStore(callback_, p0, p1, p2); }

  Delegate<R(P0, P1, P2)> callback_;
  UnreferencedType<P0> p0;
  UnreferencedType<P1> p1;
  UnreferencedType<P2> p2;
};

}  // namespace Functors

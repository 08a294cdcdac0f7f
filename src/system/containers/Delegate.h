#pragma once
// A bound callable over a function type: a free function, or an object with one of its
// member functions. Small and copyable by value, it never allocates, so it can be stored in
// queues and called from any thread that may call the bound function.
#include <cstring>
#include <type_traits>

class DelegateBase {
 public:
  // Whether something is bound; calling an unbound delegate is not allowed.
  bool isValid() const { return thunk != nullptr; }
  // Whether it calls a member of target.
  bool isBoundTo(const void* target) const { return thunk && object == target; }

 protected:
  // Member function pointers may be twice a plain pointer; the storage takes the largest.
  static constexpr unsigned storageSize = 2 * sizeof(void*);
  void* object = nullptr;
  alignas(void*) unsigned char callee[storageSize] = {};
  // The typed caller, stored as a generic function pointer (converted back before use).
  void (*thunk)() = nullptr;
};

template <class Signature>
class Delegate;

template <class R, class... A>
class Delegate<R(A...)> : public DelegateBase {
 public:
  using Function = R (*)(A...);

  Delegate() = default;
  Delegate(Function function) {
    if (!function) return;
    store(function);
    thunk = reinterpret_cast<void (*)()>(&callFunction);
  }
  template <class C>
  Delegate(C* target, R (C::*member)(A...)) {
    bind<C, R (C::*)(A...)>(target, member);
  }
  template <class C>
  Delegate(const C* target, R (C::*member)(A...) const) {
    bind<const C, R (C::*)(A...) const>(target, member);
  }

  R operator()(A... arguments) const {
    return reinterpret_cast<Thunk>(thunk)(*this, static_cast<A&&>(arguments)...);
  }

 private:
  using Thunk = R (*)(const Delegate&, A&&...);

  template <class C, class M>
  void bind(C* target, M member) {
    static_assert(sizeof(M) <= storageSize, "a member function pointer fits the storage");
    if (!target || !member) return;
    object = const_cast<std::remove_const_t<C>*>(target);
    store(member);
    thunk = reinterpret_cast<void (*)()>(&callMember<C, M>);
  }
  template <class F>
  void store(F f) {
    std::memcpy(callee, &f, sizeof(F));
  }
  template <class F>
  F load() const {
    F f;
    std::memcpy(&f, callee, sizeof(F));
    return f;
  }

  static R callFunction(const Delegate& d, A&&... arguments) {
    return d.load<Function>()(static_cast<A&&>(arguments)...);
  }
  template <class C, class M>
  static R callMember(const Delegate& d, A&&... arguments) {
    return (static_cast<C*>(d.object)->*d.load<M>())(static_cast<A&&>(arguments)...);
  }
};

#pragma once
// The typed side of method registration: the signature builder that describes a member's
// parameters, the caller that unpacks an argument list into them, and MethodBuilder::create
// which makes both for one member function.
#include <cstddef>
#include <tuple>
#include <utility>

#include "framework/reflection/TypedArguments.h"
#include "system/core/Log.h"

template <class C, class F>
class TypedMethodSignatureBuilder;

template <class C, class... A>
class TypedMethodSignatureBuilder<C, Status(A...)> : public MethodSignatureBuilder {
 public:
  // One signature per parameter, first parameter first, appended to what the list holds.
  void fillArguments(List<const ArgumentSignature*>& arguments) const override {
    (this->template addArgument<A>(arguments), ...);
  }
};

// How an argument's untyped address becomes the parameter the member receives.
// A value parameter: a reference to the argument's value, copied when the member is called.
template <class A>
struct MethodArgument {
  using Type = std::remove_cv_t<A>;
  using DataType = Type&;
  static DataType cast(const Argument& argument) { return *static_cast<Type*>(argument.getData()); }
};
// A const reference: the argument's own value, no copy.
template <class T>
struct MethodArgument<const T&> {
  using Type = T;
  using DataType = const T&;
  static DataType cast(const Argument& argument) { return *static_cast<const T*>(argument.getData()); }
};
// A non-const reference: changes stay in the argument.
template <class T>
struct MethodArgument<T&> {
  using Type = T;
  using DataType = T&;
  static DataType cast(const Argument& argument) { return *static_cast<T*>(argument.getData()); }
};
// A pointer: an output written into the argument's storage.
template <class T>
struct MethodArgument<T*> {
  using Type = T;
  using DataType = T*;
  static DataType cast(const Argument& argument) { return static_cast<T*>(argument.getData()); }
};

template <class C, class F>
class TypedMethodCaller;

template <class C, class... A>
class TypedMethodCaller<C, Status(A...)> : public MethodCaller {
 public:
  using Callback = Status (C::*)(A...);
  explicit TypedMethodCaller(Callback member) : callback(member) {}

  // The member's status, or -1 when object is not a C, when the list holds fewer arguments
  // than the member has parameters or one of them is missing. Ownership of the list and
  // the arguments stays with the caller of call.
  Status call(const Method*, const Object* object, const List<const Argument*>& arguments) const override {
    if (arguments.getCount() < Integer(sizeof...(A))) return STATUS_FAILURE;
    return callWith(object, arguments, std::index_sequence_for<A...>());
  }

 private:
  // Only the four-parameter members log their progress.
  static constexpr bool logs = sizeof...(A) == 4;

  template <std::size_t... I>
  Status callWith(const Object* object, const List<const Argument*>& arguments, std::index_sequence<I...>) const {
    if ((... || !arguments[Integer(I)])) return STATUS_FAILURE;
    // Every argument is read, in order, before the class test.
    std::tuple<typename MethodArgument<A>::DataType...> values{MethodArgument<A>::cast(*arguments[Integer(I)])...};
    if constexpr (logs) Log::dev("TypedMethodCaller - call: Object owner casting");
    Object* self = object ? const_cast<Object*>(object)->editAsObject(C::getClassDescriptor()) : nullptr;
    if (!self) {
      if constexpr (logs) Log::dev("TypedMethodCaller - call: Casting Failed!");
      return STATUS_FAILURE;
    }
    if constexpr (logs) Log::dev("TypedMethodCaller - call: Execute method");
    // Value parameters are copied here, from the references in values.
    return (static_cast<C*>(self)->*callback)(std::get<I>(values)...);
  }

  Callback callback;
};

template <class C, class... A>
void MethodBuilder::create(Status (C::*member)(A...)) {
  static_assert(sizeof...(A) <= 6, "at most six parameters");
  signature = new TypedMethodSignatureBuilder<C, Status(A...)>();
  caller = new TypedMethodCaller<C, Status(A...)>(member);
}

#pragma once
// The concrete arguments of a reflected call and the parameter signatures that make them.
// The calling end wraps its own variables (TypedArgumentValue, TypedArgumentPointer) without
// copying; the executing end, which receives texts, asks each parameter's signature for an
// argument that owns its value (the Instanced forms).
#include <new>
#include <type_traits>

#include "framework/reflection/Descriptor.h"

// An input of a call.
class ArgumentValue : public Argument {
 public:
  bool isValue() const override { return true; }
};

// An output of a call: a variable that the call fills.
class ArgumentPointer : public Argument {
 public:
  bool isValue() const override { return false; }
  // In a request an output carries "__output__" whatever it holds; in a reply, its value.
  void serialize(bool request, String& text) const override {
    if (request)
      text = "__output__";
    else
      Argument::serialize(request, text);
  }
};

// Refers to a value owned elsewhere, which must outlive the argument.
template <class T>
class TypedArgumentValue : public ArgumentValue {
 public:
  explicit TypedArgumentValue(const T& value) : data(&value) {}
  void* getData() const override { return const_cast<T*>(data); }
  const Descriptor* getType() const override { return DescriptorHelper<T>::getDescriptor(); }

 protected:
  TypedArgumentValue() = default;
  const T* data = nullptr;
};

// Owns its value; numbers and bool start at zero.
template <class T>
class TypedArgumentValueInstanced : public TypedArgumentValue<T> {
 public:
  TypedArgumentValueInstanced() : instanceData() { this->data = &instanceData; }
  TypedArgumentValueInstanced(const TypedArgumentValueInstanced&) = delete;
  TypedArgumentValueInstanced& operator=(const TypedArgumentValueInstanced&) = delete;

  T instanceData;
};

// Refers to the caller's output variable, which must outlive the argument.
template <class T>
class TypedArgumentPointer : public ArgumentPointer {
 public:
  explicit TypedArgumentPointer(T* variable) : data(variable) {}
  void* getData() const override { return data; }
  const Descriptor* getType() const override { return DescriptorHelper<T>::getDescriptor(); }

 protected:
  T* data = nullptr;
};

// Owns the output the method fills; the text it is created from is ignored.
template <class T>
class TypedArgumentPointerInstanced : public TypedArgumentPointer<T> {
 public:
  TypedArgumentPointerInstanced() : TypedArgumentPointer<T>(nullptr), instanceData() { this->data = &instanceData; }
  TypedArgumentPointerInstanced(const TypedArgumentPointerInstanced&) = delete;
  TypedArgumentPointerInstanced& operator=(const TypedArgumentPointerInstanced&) = delete;
  Status unserialize(const String&) const override { return STATUS_SUCCESS; }

  T instanceData;
};

// What a declared parameter type A makes: a pointer is an output of the pointed-to type,
// a value or any reference an input of the bare type.
template <class A>
struct ArgumentKind {
  using Value = std::remove_cv_t<std::remove_reference_t<A>>;
  using Instanced = TypedArgumentValueInstanced<Value>;
};
template <class T>
struct ArgumentKind<T*> {
  using Value = std::remove_cv_t<T>;
  using Instanced = TypedArgumentPointerInstanced<Value>;
};

// One parameter, declared as A with its qualifiers.
template <class A>
class TypedArgumentSignature : public ArgumentSignature {
 public:
  using Instanced = typename ArgumentKind<A>::Instanced;
  // Null when memory runs out.
  Argument* createInstance() const override { return new (std::nothrow) Instanced(); }
};

template <class T>
void MethodSignatureBuilder::addArgument(List<const ArgumentSignature*>& arguments) const {
  arguments.pushBackItem(new TypedArgumentSignature<T>());
}

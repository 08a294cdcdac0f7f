#pragma once
// A reflected method: a name, its owner's descriptor and the shared signature builder and
// caller handed over by the method-binding layer. The argument lists and the call path are
// that layer's; this kernel only stores, copies and looks methods up.
#include "framework/reflection/Instance.h"
#include "system/List.h"
#include "system/SharedPtr.h"
#include "system/String.h"

class Argument;
class ArgumentSignature;
class Method;

// Appends one argument signature per parameter of the bound member, in order.
class MethodSignatureBuilder : public Vexa::RefCounted {
 public:
  virtual void fillArguments(List<const ArgumentSignature*>& arguments) const = 0;
};

// Calls the bound member on target with the arguments, by position.
class MethodCaller : public Vexa::RefCounted {
 public:
  virtual Status call(const Method* method, const Object* target, const List<const Argument*>& arguments) const = 0;
};

struct MethodBuilder {
  Vexa::SharedPtr<MethodSignatureBuilder> signature;
  Vexa::SharedPtr<MethodCaller> caller;
};

class Method {
 public:
  Method() = default;
  Method(const String& name, const Vexa::SharedPtr<MethodSignatureBuilder>& signature,
         const Vexa::SharedPtr<MethodCaller>& caller, const Descriptor* parent)
      : name(name), signature(signature), caller(caller), parent(parent) {}

  const String& getName() const { return name; }
  const Descriptor* getParent() const { return parent; }
  const Vexa::SharedPtr<MethodSignatureBuilder>& getSignature() const { return signature; }
  const Vexa::SharedPtr<MethodCaller>& getCaller() const { return caller; }

  // -1 without a caller.
  Status call(const Object* target, const List<const Argument*>& arguments) const {
    return caller ? caller->call(this, target, arguments) : STATUS_FAILURE;
  }

  static const Descriptor* getClassDescriptor();
  const Descriptor* getDescriptor() const { return getClassDescriptor(); }

 private:
  String name;
  Vexa::SharedPtr<MethodSignatureBuilder> signature;
  Vexa::SharedPtr<MethodCaller> caller;
  const Descriptor* parent = nullptr;
};

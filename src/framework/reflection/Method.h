#pragma once
// A reflected method: its name, the descriptor that declares it, one argument signature per
// parameter and the shared caller that invokes the real member. Arguments travel as text in
// commands and remote calls; Argument converts one value to and from that text.
#include "framework/reflection/Instance.h"
#include "system/containers/List.h"
#include "system/containers/SharedPtr.h"
#include "system/text/String.h"

class Argument;
class ArgumentSignature;
class Method;

// Appends one argument signature per parameter of the bound member, in order.
class MethodSignatureBuilder : public Vexa::RefCounted {
 public:
  virtual void fillArguments(List<const ArgumentSignature*>& arguments) const = 0;

 protected:
  // Appends a new signature of the parameter declared as T (qualifiers kept); defined in
  // TypedArguments.h.
  template <class T>
  void addArgument(List<const ArgumentSignature*>& arguments) const;
};

// Calls the bound member on target with the arguments, by position. A caller that does not
// override call refuses every call.
class MethodCaller : public Vexa::RefCounted {
 public:
  virtual Status call(const Method* method, const Object* target, const List<const Argument*>& arguments) const;
};

// What one registration needs: the parameters' description and the caller.
struct MethodBuilder {
  Vexa::SharedPtr<MethodSignatureBuilder> signature;
  Vexa::SharedPtr<MethodCaller> caller;

  // Binds a non-const member of the reflected class C returning Status, with zero to six
  // parameters; replaces what the builder held. Defined in MethodBinding.h.
  template <class C, class... A>
  void create(Status (C::*member)(A...));
};

class Method {
 public:
  Method() = default;
  // Shares caller, then lets signature fill the argument list.
  Method(const String& name, const Vexa::SharedPtr<MethodSignatureBuilder>& signature,
         const Vexa::SharedPtr<MethodCaller>& caller, const Descriptor* parent);
  // Copies share the caller and the signatures (which live as long as the process).
  Method(const Method& other) = default;
  Method& operator=(const Method& other);

  const String& getName() const { return name; }
  const Descriptor* getParent() const { return parent; }
  const List<const ArgumentSignature*>& getArguments() const { return arguments; }
  const Vexa::SharedPtr<MethodCaller>& getCaller() const { return methodCall; }

  // The caller's result; without a caller a developer message and -1. The arguments are
  // neither checked, copied nor deleted here.
  Status call(const Object* target, const List<const Argument*>& arguments) const;

  static const Descriptor* getClassDescriptor();
  const Descriptor* getDescriptor() const { return getClassDescriptor(); }

  // Whether a peer may call this method through a transport ("run", remote calls). The
  // transports check it; calls made in the process itself do not.
  bool remoteCallable = true;

 private:
  const Descriptor* parent = nullptr;
  String name;
  List<const ArgumentSignature*> arguments;
  Vexa::SharedPtr<MethodCaller> methodCall;
};

// One argument value of a call.
class Argument {
 public:
  virtual ~Argument() = default;
  // True for an input value, false for an output (a variable of the caller that the call
  // fills).
  virtual bool isValue() const = 0;
  virtual void* getData() const = 0;
  // The value as text: an object path name for object pointers, a type name for
  // descriptor links, the value's own text conversion otherwise. request is true while the
  // text goes into a call request (outputs then write "__output__").
  virtual void serialize(bool request, String& text) const;
  // Sets the value from text; -1 (value unchanged) when the text does not convert.
  virtual Status unserialize(const String& text) const;
  virtual const Descriptor* getType() const = 0;

  // The text forms of object pointers, installed by the object-pointer layer when it loads;
  // without them an object pointer reads as the empty text and refuses every text.
  struct PointerForms {
    void (*toText)(const void* pointer, String& text) = nullptr;
    Status (*fromText)(void* pointer, const String& text) = nullptr;
  };
  static void installPointerForms(const PointerForms& forms);
  static PointerForms getPointerForms();
};

// One parameter of a method.
class ArgumentSignature {
 public:
  virtual ~ArgumentSignature() = default;
  // A new argument owning storage for one value of the parameter's type; the caller owns it.
  virtual Argument* createInstance() const = 0;
  // createInstance, then unserialize(text) on it; null when no argument could be made. A
  // text that does not convert leaves the argument's default value.
  Argument* createArgument(const String& text) const;
};

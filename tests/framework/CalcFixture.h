#pragma once
// A calculator object whose members are reflected methods with zero to six parameters of
// every kind (value, const reference, non-const reference, pointer), a virtual member that
// a subclass overrides, a name registered twice and a name the subclass registers again.
#include <vector>

#include "framework/object/Objects.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/ListDescriptor.h"
#include "framework/reflection/MethodBinding.h"
#include "framework/reflection/ValueDescriptors.h"

namespace CalcFixture {

// What the registrations left behind, to show that builders go and callers stay.
struct Registration {
  const char* name;
  Vexa::WeakPtr<MethodSignatureBuilder> signature;
  Vexa::WeakPtr<MethodCaller> caller;
};
inline List<Registration>& registrations() {
  static List<Registration> made;
  return made;
}

template <class D, class C, class... A>
void registerMethod(D& builder, const char* name, Status (C::*member)(A...)) {
  MethodBuilder method;
  method.create(member);
  registrations().pushBackItem(Registration{name, method.signature, method.caller});
  builder.descriptor().addMethod(name, method);
}

class Calc : public Object {
 public:
  explicit Calc(const String& name = String()) : Object(name) {}
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }

  int cleared = 0;
  int runs = 0;

  Status clear() {
    ++cleared;
    return STATUS_SUCCESS;
  }
  Status twice(int a, int* out) {
    ++runs;
    *out = 2 * a;
    return STATUS_SUCCESS;
  }
  Status sum(int a, int b, int* out) {
    ++runs;
    *out = a + b;
    return STATUS_SUCCESS;
  }
  Status product(int a, int b, int* out) {
    ++runs;
    *out = a * b;
    return STATUS_SUCCESS;
  }
  // A value parameter of class type: the member's changes stay in its copy.
  Status shout(String text, bool loud, String* out) {
    ++runs;
    if (loud) text.append("!");
    *out = text;
    return STATUS_SUCCESS;
  }
  // Four parameters: the caller logs its progress.
  Status describe(const String& what, const Name& where, bool loud, String* out) {
    ++runs;
    *out = what + " at " + where.getFullName() + (loud ? "!" : "");
    return STATUS_SUCCESS;
  }
  // A non-const reference: the member's changes stay in the argument.
  Status push(List<String>& items, const String& item, unsigned int* count) {
    ++runs;
    items.pushBackItem(item);
    *count = unsigned(items.getCount());
    return STATUS_SUCCESS;
  }
  Status weigh(double a, float b, const unsigned int& c, const unsigned long long& d, const Path& where, String* out) {
    ++runs;
    *out = String::format("%0 in %1", a * b + double(c) + double(d), String(where));
    return STATUS_SUCCESS;
  }
  // Fails on a negative input, as a member may.
  Status root(double x, double* out) {
    ++runs;
    if (x < 0) return STATUS_FAILURE;
    double r = x;
    for (int i = 0; i < 40; ++i) r = 0.5 * (r + x / r);
    *out = x == 0 ? 0 : r;
    return STATUS_SUCCESS;
  }
  virtual Status label(String* out) {
    *out = "calc";
    return STATUS_SUCCESS;
  }

  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Calc, Object>::build("CalcFixture::Calc", [](auto& b) {
      registerMethod(b, "clear", &Calc::clear);
      registerMethod(b, "twice", &Calc::twice);
      registerMethod(b, "sum", &Calc::sum);
      registerMethod(b, "sum", &Calc::product);  // dropped: the first registration stays
      registerMethod(b, "shout", &Calc::shout);
      registerMethod(b, "describe", &Calc::describe);
      registerMethod(b, "push", &Calc::push);
      registerMethod(b, "weigh", &Calc::weigh);
      registerMethod(b, "root", &Calc::root);
      registerMethod(b, "label", &Calc::label);
    });
  }
};

// Overrides the virtual member and registers "sum" again with a member of its own.
class CalcPlus : public Calc {
 public:
  explicit CalcPlus(const String& name = String()) : Calc(name) {}
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }

  Status label(String* out) override {
    *out = "calc plus";
    return STATUS_SUCCESS;
  }
  Status sumPlusOne(int a, int b, int* out) {
    *out = a + b + 1;
    return STATUS_SUCCESS;
  }

  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<CalcPlus, Calc>::build(
        "CalcFixture::CalcPlus", [](auto& b) { registerMethod(b, "sum", &CalcPlus::sumPlusOne); });
  }
};

// An object of the tree that is not a calculator.
class Stone : public Object {
 public:
  explicit Stone(const String& name = String()) : Object(name) {}
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<Stone, Object>::build("CalcFixture::Stone", [](auto&) {});
  }
};

// Calls a method by name with one text per parameter, as the "run" command does: each
// argument made from its signature and text. The made arguments are returned in made (the
// caller deletes them); -1 without such a method or with another number of texts.
inline Status callByName(Object& target, const char* name, const std::vector<const char*>& texts,
                         List<Argument*>& made) {
  const Method* method = target.getDescriptor()->getMethod(name);
  if (!method || Integer(texts.size()) != method->getArguments().getCount()) return STATUS_FAILURE;
  List<const Argument*> arguments;
  for (Integer i = 0; i < Integer(texts.size()); ++i) {
    Argument* argument = method->getArguments()[i]->createArgument(texts[size_t(i)]);
    if (!argument) return STATUS_FAILURE;
    made.pushBackItem(argument);
    arguments.pushBackItem(argument);
  }
  return method->call(&target, arguments);
}

}  // namespace CalcFixture

#pragma once
// What every reflected class owes through its class descriptor, as one typed test suite.
// A bundle of classes specialises ConformanceTraits for each class and instantiates the
// suite over them:
//
//   template <> struct ConformanceTraits<C> {
//     static constexpr const char* name = "C";           // registered name
//     using Base = void;       // a reflected base class (its instances are refused), or void
//     using Derived = void;    // a reflected derived class (its base part is copied), or void
//     static void expectDefault(const C&);               // the state createInstance hands out
//     static void fill(C&);                              // a state unlike the default one
//     static void expectCopied(const C& to, const C& from);
//     static constexpr bool acceptsAnyText = true;       // optional: no text is refused
//     static void expectText(const C&, const String&);   // optional: get's text when it is
//                                                        // not the instance's serialised text
//     static void detach(C&);   // optional: a class whose new instance takes over (and
//                               // destroys) the process's one lets go of each one made here,
//                               // so that several live at once
//   };
//   INSTANTIATE_TYPED_TEST_SUITE_P(Bundle, ReflectedClass, ::testing::Types<C, ...>);
//
// A class whose DescriptorTraits say it is not copyable must refuse its own instances.
#include <gtest/gtest.h>

#include "framework/object/Objects.h"
#include "framework/reflection/GenericDescriptor.h"

template <class T>
struct ConformanceTraits;

// Whether a class takes every non-empty text (a handle set from a name that resolves to
// nothing becomes empty) instead of refusing text that does not decode.
template <class Traits>
constexpr bool acceptsAnyText() {
  if constexpr (requires { Traits::acceptsAnyText; })
    return Traits::acceptsAnyText;
  else
    return false;
}

template <class T>
class ReflectedClass : public ::testing::Test {
 protected:
  using Traits = ConformanceTraits<T>;
  static const Descriptor* type() { return T::getClassDescriptor(); }
  static Instance of(T& value) { return Instance(&value, type()); }
  // The class value's text, as get into a String writes it.
  static String textOf(T& value) {
    String text;
    EXPECT_EQ(type()->get(of(value), Instance(&text, getStringDescriptor())), STATUS_SUCCESS);
    return text;
  }
  // A new instance through the descriptor, deleted through it at the end of the scope.
  static T* make() {
    auto* made = static_cast<T*>(type()->createInstance());
    if constexpr (requires { Traits::detach(*made); })
      if (made) Traits::detach(*made);
    return made;
  }
  struct Made {
    Made() : value(make()) {}
    ~Made() { type()->deleteInstance(value); }
    T* value;
  };
};

TYPED_TEST_SUITE_P(ReflectedClass);

TYPED_TEST_P(ReflectedClass, OneDescriptorUnderItsRegisteredName) {
  const Descriptor* type = TypeParam::getClassDescriptor();
  ASSERT_TRUE(type);
  EXPECT_EQ(TypeParam::getClassDescriptor(), type);
  EXPECT_EQ(Descriptors::get(ConformanceTraits<TypeParam>::name), type);
  EXPECT_EQ(DescriptorHelper<TypeParam>::getDescriptor(), type);
  EXPECT_EQ(type->isGenericDescriptor(), 1);
}

TYPED_TEST_P(ReflectedClass, CreatesTheDefaultStateAndDeletes) {
  typename TestFixture::Made made;
  ASSERT_TRUE(made.value);
  ConformanceTraits<TypeParam>::expectDefault(*made.value);
  TestFixture::type()->deleteInstance(nullptr);
  if constexpr (std::is_base_of_v<Object, TypeParam>) {
    // A registered object leaves its root and every link to it is reset.
    Objects root("conformance");
    auto* object = TestFixture::make();
    ASSERT_TRUE(object);
    object->addToRoot(&root, Name("c"));
    ASSERT_EQ(root.getObject(Name("conformance/c")), object);
    Link<Object> watcher(object);
    TestFixture::type()->deleteInstance(object);
    EXPECT_EQ(root.getObject(Name("conformance/c")), nullptr);
    EXPECT_EQ(watcher.get(), nullptr);
  }
}

TYPED_TEST_P(ReflectedClass, ValueAccess) {
  using Traits = ConformanceTraits<TypeParam>;
  const Descriptor* type = TestFixture::type();
  typename TestFixture::Made source, target;
  Traits::fill(*source.value);
  const String before = TestFixture::textOf(*target.value);

  // get into a String is the instance's text (or the class's own form of it); into anything
  // else it is refused.
  String text;
  ASSERT_EQ(type->get(TestFixture::of(*source.value), Instance(&text, getStringDescriptor())), STATUS_SUCCESS);
  if constexpr (requires { Traits::expectText(*source.value, text); }) {
    Traits::expectText(*source.value, text);
  } else {
    String direct;
    ASSERT_EQ(instanceToString(TestFixture::of(*source.value), direct), STATUS_SUCCESS);
    EXPECT_EQ(text, direct);
  }
  EXPECT_EQ(type->get(TestFixture::of(*source.value), TestFixture::of(*target.value)), STATUS_FAILURE);
  EXPECT_EQ(TestFixture::textOf(*target.value), before);

  // The empty text changes nothing; the value forms of fields are refused.
  String empty;
  EXPECT_EQ(type->set(TestFixture::of(*target.value), Instance(&empty, getStringDescriptor())), STATUS_SUCCESS);
  EXPECT_EQ(TestFixture::textOf(*target.value), before);
  EXPECT_EQ(type->getValue(nullptr, target.value, empty), STATUS_FAILURE);
  EXPECT_EQ(type->setValue(nullptr, target.value, empty), STATUS_FAILURE);
  // Non-empty text into no destination is refused, and so is text that does not decode.
  String some("x {");
  EXPECT_EQ(type->set(Instance(nullptr, type), Instance(&some, getStringDescriptor())), STATUS_FAILURE);
  EXPECT_EQ(type->set(TestFixture::of(*target.value), Instance(&some, getStringDescriptor())),
            acceptsAnyText<Traits>() ? STATUS_SUCCESS : STATUS_FAILURE);

  // Copies from the class itself, from a derived class (its base part), never from a base.
  if constexpr (DescriptorTraits<TypeParam>::copyable) {
    EXPECT_EQ(type->set(TestFixture::of(*target.value), TestFixture::of(*source.value)), STATUS_SUCCESS);
    Traits::expectCopied(*target.value, *source.value);
  } else {
    EXPECT_EQ(type->set(TestFixture::of(*target.value), TestFixture::of(*source.value)), STATUS_FAILURE);
    EXPECT_EQ(TestFixture::textOf(*target.value), before);
  }
  using Derived = typename Traits::Derived;
  if constexpr (!std::is_void_v<Derived>) {
    const Descriptor* derivedType = Derived::getClassDescriptor();
    auto* derived = static_cast<Derived*>(derivedType->createInstance());
    ASSERT_TRUE(derived);
    Traits::fill(*derived);
    typename TestFixture::Made to;
    EXPECT_EQ(type->set(TestFixture::of(*to.value), Instance(derived, derivedType)), STATUS_SUCCESS);
    Traits::expectCopied(*to.value, *derived);
    derivedType->deleteInstance(derived);
  }
  using Base = typename Traits::Base;
  if constexpr (!std::is_void_v<Base>) {
    const Descriptor* baseType = Base::getClassDescriptor();
    void* base = baseType->createInstance();
    ASSERT_TRUE(base);
    typename TestFixture::Made to;
    const String unchanged = TestFixture::textOf(*to.value);
    EXPECT_EQ(type->set(TestFixture::of(*to.value), Instance(base, baseType)), STATUS_FAILURE);
    EXPECT_EQ(TestFixture::textOf(*to.value), unchanged);
    baseType->deleteInstance(base);
  }
}

REGISTER_TYPED_TEST_SUITE_P(ReflectedClass, OneDescriptorUnderItsRegisteredName, CreatesTheDefaultStateAndDeletes,
                            ValueAccess);

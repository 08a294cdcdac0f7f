// The class descriptors of the fixture classes through the conformance kit: a plain record,
// a record owning a polymorphic member, a base and a derived class, an object of the tree,
// a nested class and a class without copy assignment; and an over-aligned class.
#include <cstdint>

#include "framework/ContainerFixtures.h"
#include "framework/ReflectedClassConformance.h"

template <>
struct ConformanceTraits<FixtureRecord> {
  static constexpr const char* name = "FixtureRecord";
  using Base = void;
  using Derived = void;
  static void expectDefault(const FixtureRecord& r) {
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.ratio, 0.0);
    EXPECT_TRUE(r.label.isEmpty());
  }
  static void fill(FixtureRecord& r) {
    r.count = 4;
    r.ratio = 0.5;
    r.label = "four";
  }
  static void expectCopied(const FixtureRecord& to, const FixtureRecord& from) {
    EXPECT_EQ(to.count, from.count);
    EXPECT_EQ(to.ratio, from.ratio);
    EXPECT_EQ(to.label, from.label);
  }
};

template <>
struct ConformanceTraits<FixtureOwner> {
  static constexpr const char* name = "FixtureOwner";
  using Base = void;
  using Derived = void;
  static void expectDefault(const FixtureOwner& o) {
    EXPECT_TRUE(o.label.isEmpty());
    EXPECT_EQ(o.shape.get(), nullptr);
  }
  static void fill(FixtureOwner& o) {
    o.label = "owner";
    auto* circle = new FixtureCircle();
    circle->size = 3;
    circle->radius = 1.5;
    o.shape.reset(circle);
  }
  // The copy owns a shape of its own, of the source's concrete class; the source keeps its.
  static void expectCopied(const FixtureOwner& to, const FixtureOwner& from) {
    EXPECT_EQ(to.label, from.label);
    ASSERT_TRUE(to.shape.get() && from.shape.get());
    EXPECT_NE(to.shape.get(), from.shape.get());
    EXPECT_EQ(to.shape->getDescriptor(), FixtureCircle::getClassDescriptor());
    EXPECT_EQ(static_cast<FixtureCircle*>(to.shape.get())->radius, 1.5);
    EXPECT_EQ(to.shape->size, 3);
  }
};

template <>
struct ConformanceTraits<FixtureBase> {
  static constexpr const char* name = "FixtureBase";
  using Base = void;
  using Derived = FixtureDerived;
  static void expectDefault(const FixtureBase& b) {
    EXPECT_EQ(b.a, 1);
    EXPECT_EQ(b.c, 3);
  }
  static void fill(FixtureBase& b) {
    b.a = 10;
    b.c = 11;
  }
  static void expectCopied(const FixtureBase& to, const FixtureBase& from) {
    EXPECT_EQ(to.a, from.a);
    EXPECT_EQ(to.c, from.c);
  }
};

template <>
struct ConformanceTraits<FixtureDerived> {
  static constexpr const char* name = "FixtureDerived";
  using Base = FixtureBase;
  using Derived = void;
  static void expectDefault(const FixtureDerived& d) {
    EXPECT_EQ(d.a, 1);
    EXPECT_EQ(d.b, 2);
    EXPECT_EQ(d.c, 30);
  }
  static void fill(FixtureDerived& d) {
    d.a = 5;
    d.b = 6;
    d.c = 7;
  }
  static void expectCopied(const FixtureDerived& to, const FixtureDerived& from) {
    EXPECT_EQ(to.a, from.a);
    EXPECT_EQ(to.b, from.b);
    EXPECT_EQ(to.c, from.c);
  }
};

template <>
struct ConformanceTraits<FixtureObject> {
  static constexpr const char* name = "FixtureObject";
  using Base = void;
  using Derived = void;
  static void expectDefault(const FixtureObject& o) {
    EXPECT_EQ(o.value, 0);
    EXPECT_EQ(o.peer.get(), nullptr);
    EXPECT_TRUE(o.getName().toString().isEmpty());
  }
  static void fill(FixtureObject& o) { o.value = 9; }
  static void expectCopied(const FixtureObject& to, const FixtureObject& from) { EXPECT_EQ(to.value, from.value); }
};

template <>
struct ConformanceTraits<FixtureOuter::Inner> {
  static constexpr const char* name = "FixtureOuter::Inner";
  using Base = void;
  using Derived = void;
  static void expectDefault(const FixtureOuter::Inner& i) { EXPECT_EQ(i.code, 0); }
  static void fill(FixtureOuter::Inner& i) { i.code = 65535; }
  static void expectCopied(const FixtureOuter::Inner& to, const FixtureOuter::Inner& from) {
    EXPECT_EQ(to.code, from.code);
  }
};

template <>
struct ConformanceTraits<FixtureNoCopy> {
  static constexpr const char* name = "FixtureNoCopy";
  using Base = void;
  using Derived = void;
  static void expectDefault(const FixtureNoCopy& n) { EXPECT_EQ(n.id, 7); }
  static void fill(FixtureNoCopy& n) { n.id = 8; }
  static void expectCopied(const FixtureNoCopy&, const FixtureNoCopy&) {}
};

using FixtureClasses = ::testing::Types<FixtureRecord, FixtureOwner, FixtureBase, FixtureDerived, FixtureObject,
                                        FixtureOuter::Inner, FixtureNoCopy>;
INSTANTIATE_TYPED_TEST_SUITE_P(Fixtures, ReflectedClass, FixtureClasses);

namespace {

// A class over-aligned for its atomics, as the exchanger manager is.
struct alignas(64) FixtureAligned {
  static const Descriptor* getClassDescriptor() {
    return ClassDescriptorBuilder<FixtureAligned>::build("FixtureAligned",
                                                         [](auto& b) { b.field("value", &FixtureAligned::value); });
  }
  const Descriptor* getDescriptor() const { return getClassDescriptor(); }
  int value = 3;
};

// Its instances lie on its alignment and go back as they came (ASan tells a mismatch).
TEST(ClassConformance, OverAlignedClassesAreCreatedOnTheirAlignment) {
  const Descriptor* type = FixtureAligned::getClassDescriptor();
  for (int i = 0; i < 8; ++i) {
    void* made = type->createInstance();
    ASSERT_TRUE(made);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(made) % alignof(FixtureAligned), 0u);
    EXPECT_EQ(static_cast<FixtureAligned*>(made)->value, 3);
    type->deleteInstance(made);
  }
}

}  // namespace

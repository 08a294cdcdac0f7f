// The push connection classes through the conformance kit: the state their class
// descriptors create, and what a copy takes (the scratch value of a setter connection stays
// each connection's own).
#include "framework/PushFixtures.h"
#include "framework/ReflectedClassConformance.h"

namespace {
using Manager = PushConnectionsManager;

// A sink outside any tree, whose fields the filled connections point at.
PushFixture::Sink& sink() {
  static PushFixture::Sink held;
  return held;
}
FieldInstance fieldOf(const char* path) {
  FieldInstance field(&sink());
  EXPECT_TRUE(field.moveToField(path));
  return field;
}
const Descriptor* sampleType() { return DescriptorHelper<PushFixture::Sample>::getDescriptor(); }

void expectClosedConnection(const Manager::Connection& c) {
  EXPECT_TRUE(c.getName().getFullName().isEmpty());
  EXPECT_EQ(c.getParent(), nullptr);
  EXPECT_FALSE(c.isOpened());
  EXPECT_EQ(c.getId(), 0u);
}
void expectConnectionCopied(const Manager::Connection& to, const Manager::Connection& from) {
  EXPECT_EQ(to.getName(), from.getName());
  EXPECT_EQ(to.isOpened(), from.isOpened());
  EXPECT_EQ(to.getId(), from.getId());
  EXPECT_EQ(to.getTargetDescriptor(), from.getTargetDescriptor());
}
}  // namespace

template <>
struct ConformanceTraits<Manager> {
  static constexpr const char* name = "PushConnectionsManager";
  using Base = void;
  using Derived = void;
  static void expectDefault(const Manager& m) {
    EXPECT_TRUE(m.getName().getFullName().isEmpty());
    EXPECT_EQ(m.getNextId(), 0u);
    EXPECT_EQ(m.getConnectionCount(), 0);
  }
  static void fill(Manager& m) { m.setName(Name("pcm")); }
  static void expectCopied(const Manager& to, const Manager& from) {
    EXPECT_EQ(to.getName(), from.getName());
    EXPECT_EQ(to.getNextId(), from.getNextId());
    EXPECT_EQ(to.getConnectionCount(), from.getConnectionCount());
  }
};

template <>
struct ConformanceTraits<Manager::Connection> {
  static constexpr const char* name = "PushConnectionsManager::Connection";
  using Base = void;
  using Derived = Manager::ConnectionDirect;
  static void expectDefault(const Manager::Connection& c) { expectClosedConnection(c); }
  static void fill(Manager::Connection& c) {
    c = Manager::Connection(7, DescriptorHelper<I32>::getDescriptor());
    c.setName(Name("c7"));
  }
  static void expectCopied(const Manager::Connection& to, const Manager::Connection& from) {
    expectConnectionCopied(to, from);
  }
};

template <>
struct ConformanceTraits<Manager::ConnectionDirect> {
  static constexpr const char* name = "PushConnectionsManager::ConnectionDirect";
  using Base = Manager::Connection;
  using Derived = void;
  static void expectDefault(const Manager::ConnectionDirect& c) {
    expectClosedConnection(c);
    EXPECT_TRUE(c.mTarget.isNull());
    EXPECT_EQ(c.mTarget.descriptor, nullptr);
  }
  static void fill(Manager::ConnectionDirect& c) {
    c = Manager::ConnectionDirect(8, fieldOf("sample"));
    c.setName(Name("d8"));
  }
  static void expectCopied(const Manager::ConnectionDirect& to, const Manager::ConnectionDirect& from) {
    expectConnectionCopied(to, from);
    EXPECT_EQ(to.mTarget.instance, from.mTarget.instance);
    EXPECT_EQ(to.mTarget.descriptor, from.mTarget.descriptor);
  }
};

template <>
struct ConformanceTraits<Manager::ConnectionSet> {
  static constexpr const char* name = "PushConnectionsManager::ConnectionSet";
  using Base = Manager::Connection;
  using Derived = void;
  static void expectDefault(const Manager::ConnectionSet& c) {
    expectClosedConnection(c);
    EXPECT_TRUE(c.mTarget.isNull());
    EXPECT_TRUE(c.mDummyInstance.isNull());
    EXPECT_FALSE(c.hasScratch());
  }
  static void fill(Manager::ConnectionSet& c) {
    c = Manager::ConnectionSet(9, fieldOf("level"));
    c.setName(Name("s9"));
  }
  static void expectCopied(const Manager::ConnectionSet& to, const Manager::ConnectionSet& from) {
    expectConnectionCopied(to, from);
    EXPECT_EQ(to.mTarget.instance, from.mTarget.instance);
    EXPECT_EQ(to.mSetter, from.mSetter);
    // Each connection decodes into a scratch value of its own.
    ASSERT_TRUE(to.hasScratch());
    EXPECT_NE(to.mDummyInstance.instance, from.mDummyInstance.instance);
    EXPECT_EQ(to.mDummyInstance.descriptor, to.getTargetDescriptor());
  }
};

using PushConnectionClasses = ::testing::Types<Manager, Manager::Connection, Manager::ConnectionDirect,
                                               Manager::ConnectionSet>;
INSTANTIATE_TYPED_TEST_SUITE_P(PushConnections, ReflectedClass, PushConnectionClasses);

namespace {

TEST(PushConnectionsCopies, AManagerCopyLinksTheSameConnectionsAndKeepsCounting) {
  PushFixture::Tree t;
  ASSERT_EQ(t.manager->openConnection(Name("r/sink"), "sample", Link<Descriptor>(sampleType()), nullptr, nullptr),
            STATUS_SUCCESS);
  ASSERT_EQ(t.manager->openConnection(Name("r/sink"), "level", Link<Descriptor>(sampleType()), nullptr, nullptr),
            STATUS_SUCCESS);
  Manager copy;
  const Descriptor* type = Manager::getClassDescriptor();
  ASSERT_EQ(type->set(Instance(&copy, type), Instance(t.manager, type)), STATUS_SUCCESS);
  EXPECT_EQ(copy.getNextId(), 2u);
  EXPECT_EQ(copy.findConnection(1), t.manager->findConnection(1));
  EXPECT_EQ(copy.findConnection(2), t.manager->findConnection(2));
}

// A copy onto a connection of another value type makes a scratch value of the new type.
TEST(PushConnectionsCopies, ASetterConnectionCopiedOverAnotherTypeRemakesItsScratchValue) {
  Manager::ConnectionSet narrow(1, fieldOf("narrow"));
  ASSERT_TRUE(narrow.hasScratch());
  // The narrow type makes no instance: the inline buffer is the scratch value.
  EXPECT_EQ(narrow.mDummyInstance.instance, static_cast<void*>(narrow.mNativeBuffer));
  Manager::ConnectionSet level(2, fieldOf("level"));
  narrow = level;
  ASSERT_TRUE(narrow.hasScratch());
  EXPECT_EQ(narrow.mDummyInstance.descriptor, sampleType());
  EXPECT_NE(narrow.mDummyInstance.instance, static_cast<void*>(narrow.mNativeBuffer));
  EXPECT_NE(narrow.mDummyInstance.instance, level.mDummyInstance.instance);
  // And back: never into the other connection's buffer.
  Manager::ConnectionSet other(3, fieldOf("narrow"));
  level = other;
  EXPECT_EQ(level.mDummyInstance.instance, static_cast<void*>(level.mNativeBuffer));
}

}  // namespace

// The signal-block registry: which entry of a name counts, what the owner look-up leaves
// alone, what clearing and copying do to the links, and the classes' descriptors.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/ReflectedClassConformance.h"
#include "framework/reflection/Field.h"
#include "infrastructure/SignalBlocks.h"

namespace {

std::vector<const SignalBlock*> blocksOf(const SignalBlocks& r) {
  std::vector<const SignalBlock*> out;
  for (const Link<SignalBlock>& link : r.items) out.push_back(link.get());
  return out;
}

std::string ownerOf(const SignalBlocks& r, const char* name, const char* before) {
  String owner(before);
  r.getOwner(name, owner);
  return owner.get();
}

TEST(SignalBlocks, TheFirstEntryOfANameStays) {
  SignalBlock a, b, c;
  SignalBlocks r;
  r.addItem("speed", "motor", &a);
  r.addItem("speed", "pump", &b);
  r.addItem("torque", "motor", &c);
  r.addItem("nothing", "motor", nullptr);
  EXPECT_TRUE(r.hasItem("speed"));
  EXPECT_EQ(ownerOf(r, "speed", ""), "motor");
  EXPECT_EQ(blocksOf(r), (std::vector<const SignalBlock*>{&a, &c, nullptr}));
  EXPECT_EQ(r.names.getCount(), 3);
}

TEST(SignalBlocks, OwnerLookUpWritesOnlyForKnownNames) {
  SignalBlock a;
  SignalBlocks r;
  r.addItem("speed", "motor", &a);
  struct Case {
    const char* name;
    const char* before;
    const char* after;
  } cases[] = {
      {"speed", "", "motor"},   {"speed", "old", "motor"}, {"Speed", "", ""},
      {"unknown", "old", "old"}, {"", "kept", "kept"},      {"spee", "old", "old"},
  };
  for (const Case& c : cases) EXPECT_EQ(ownerOf(r, c.name, c.before), c.after) << c.name << " from " << c.before;
}

TEST(SignalBlocks, ClearForgetsEntriesButNotBlocks) {
  auto block = std::make_unique<SignalBlock>();
  block->setName(Name("kept"));
  SignalBlocks r;
  EXPECT_FALSE(r.hasItem("speed"));
  r.addItem("speed", "motor", block.get());
  Link<SignalBlock> watcher(block.get());
  r.clear();
  EXPECT_FALSE(r.hasItem("speed"));
  EXPECT_TRUE(r.items.isEmpty());
  EXPECT_EQ(ownerOf(r, "speed", "none"), "none");
  EXPECT_EQ(watcher.get(), block.get());
  EXPECT_EQ(block->getName(), Name("kept"));
  // The name may be entered anew, with another owner.
  r.addItem("speed", "pump", block.get());
  EXPECT_EQ(ownerOf(r, "speed", ""), "pump");
}

TEST(SignalBlocks, ADestroyedBlockLeavesAnEmptyLinkAndItsNames) {
  auto block = std::make_unique<SignalBlock>();
  SignalBlock other;
  SignalBlocks r;
  r.addItem("speed", "motor", block.get());
  r.addItem("torque", "motor", &other);
  block.reset();
  EXPECT_EQ(blocksOf(r), (std::vector<const SignalBlock*>{nullptr, &other}));
  EXPECT_TRUE(r.hasItem("speed"));
  EXPECT_EQ(ownerOf(r, "speed", ""), "motor");
}

TEST(SignalBlocks, CopiesShareBlocksButNotEntries) {
  auto doomed = std::make_unique<SignalBlock>();
  SignalBlock kept;
  SignalBlocks source;
  source.addItem("speed", "motor", doomed.get());
  source.addItem("torque", "pump", &kept);

  SignalBlocks copy;
  copy.addItem("stale", "old", &kept);
  copy = source;
  EXPECT_FALSE(copy.hasItem("stale"));
  EXPECT_EQ(blocksOf(copy), blocksOf(source));
  EXPECT_EQ(ownerOf(copy, "torque", ""), "pump");

  // Later changes of one registry leave the other alone.
  source.addItem("flow", "valve", &kept);
  copy.addItem("level", "tank", &kept);
  EXPECT_FALSE(copy.hasItem("flow"));
  EXPECT_FALSE(source.hasItem("level"));
  EXPECT_EQ(copy.items.getCount(), 3);
  EXPECT_EQ(source.items.getCount(), 3);
  source.clear();
  EXPECT_TRUE(copy.hasItem("speed"));
  EXPECT_EQ(copy.items.getCount(), 3);

  // A block that dies resets its link in every registry.
  SignalBlocks second = copy;
  doomed.reset();
  EXPECT_EQ(copy.items[0].get(), nullptr);
  EXPECT_EQ(second.items[0].get(), nullptr);

  // Assigning a registry to itself, directly or through its descriptor, changes nothing.
  const std::vector<const SignalBlock*> before = blocksOf(copy);
  SignalBlocks& alias = copy;
  copy = alias;
  const Descriptor* type = SignalBlocks::getClassDescriptor();
  EXPECT_EQ(type->set(Instance(&copy, type), Instance(&copy, type)), STATUS_SUCCESS);
  EXPECT_EQ(blocksOf(copy), before);
  EXPECT_EQ(ownerOf(copy, "level", ""), "tank");
  EXPECT_EQ(copy.names.getCount(), 3);
}

TEST(SignalBlocks, ReflectsOnlyItsItemsAsATransientListOfLinks) {
  const Descriptor* type = SignalBlocks::getClassDescriptor();
  ASSERT_TRUE(type);
  EXPECT_EQ(type->getClassName(), "SignalBlocks");
  EXPECT_EQ(type->getSuperclass(), nullptr);
  EXPECT_EQ(type->getFields().getCount(), 1);
  EXPECT_EQ(type->getField("names"), nullptr);
  const Field* items = type->getField("items");
  ASSERT_TRUE(items);
  EXPECT_TRUE(items->transient);
  ASSERT_TRUE(items->getType());
  EXPECT_EQ(items->getType()->getClassName(), "List<Link<SignalBlock>>");

  const Descriptor* block = SignalBlock::getClassDescriptor();
  EXPECT_EQ(block->getSuperclass(), Object::getClassDescriptor());
  EXPECT_EQ(block->getFields().getCount(), 0);
}

}  // namespace

template <>
struct ConformanceTraits<SignalBlock> {
  static constexpr const char* name = "SignalBlock";
  using Base = Object;
  using Derived = void;
  static void expectDefault(const SignalBlock& b) {
    EXPECT_TRUE(b.getName().getFullName().isEmpty());
    EXPECT_EQ(b.getParent(), nullptr);
    EXPECT_FALSE(b.transient || b.notPersistent || b.isPlaceHolder());
  }
  static void fill(SignalBlock& b) { b.setName(Name("block")); }
  static void expectCopied(const SignalBlock& to, const SignalBlock& from) { EXPECT_EQ(to.getName(), from.getName()); }
};

template <>
struct ConformanceTraits<SignalBlocks> {
  static constexpr const char* name = "SignalBlocks";
  using Base = void;
  using Derived = void;
  static SignalBlock& block() {
    static SignalBlock held;
    return held;
  }
  static void expectDefault(const SignalBlocks& r) {
    EXPECT_TRUE(r.items.isEmpty());
    EXPECT_EQ(r.names.getCount(), 0);
  }
  static void fill(SignalBlocks& r) {
    r.addItem("speed", "motor", &block());
    r.addItem("gap", "motor", nullptr);
  }
  static void expectCopied(const SignalBlocks& to, const SignalBlocks& from) {
    EXPECT_EQ(blocksOf(to), blocksOf(from));
    EXPECT_EQ(ownerOf(to, "speed", ""), "motor");
    EXPECT_EQ(to.names.getCount(), from.names.getCount());
  }
};

using SignalBlockClasses = ::testing::Types<SignalBlock, SignalBlocks>;
INSTANTIATE_TYPED_TEST_SUITE_P(SignalBlocks, ReflectedClass, SignalBlockClasses);

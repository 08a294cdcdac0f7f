#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/LogCapture.h"
#include "framework/ReflectionFixtures.h"
#include "framework/reflection/BitsetDescriptor.h"
#include "system/core/Memory.h"

namespace {

struct Registry : ::testing::Test {
  static void SetUpTestSuite() { Descriptors::registerBaseTypes(); }
};

std::vector<std::string> walk(const Descriptor* d) {
  std::vector<std::string> names;
  for (Descriptor::Accessor a = d->getBegin(); a != d->getEnd(); ++a) names.push_back((*a)->getName().get());
  return names;
}

TEST_F(Registry, FieldLookupHidingAndWalk) {
  const Descriptor* derived = FixtureDerived::getClassDescriptor();
  const Descriptor* base = FixtureBase::getClassDescriptor();
  ASSERT_EQ(derived->getSuperclass(), base);
  // The own field hides the base's; a base-only field is found through the superclass.
  EXPECT_EQ(derived->getField("c")->getParent(), derived);
  EXPECT_EQ(derived->getField("c")->getOffset(), memberOffset<FixtureDerived>(&FixtureDerived::c));
  EXPECT_EQ(derived->getField("a")->getParent(), base);
  EXPECT_EQ(derived->getField("zz"), nullptr);
  EXPECT_EQ(walk(derived), (std::vector<std::string>{"b", "c", "oldB", "a", "c"}));
  // The legacy name is a transient, confidential alias with the current field's type and offset.
  const Field* alias = derived->getField("oldB");
  ASSERT_TRUE(alias);
  EXPECT_TRUE(alias->transient && alias->confidential && alias->expendable);
  EXPECT_EQ(alias->getOffset(), derived->getField("b")->getOffset());
  EXPECT_EQ(alias->getType(), derived->getField("b")->getType());
  EXPECT_EQ(derived->getField("b")->getFlags(), Field::EXPENDABLE);
}

TEST_F(Registry, IsAByNameUpTheChain) {
  const Descriptor* derived = FixtureDerived::getClassDescriptor();
  const Descriptor* base = FixtureBase::getClassDescriptor();
  EXPECT_TRUE(derived->isADescriptor(base));
  EXPECT_FALSE(base->isADescriptor(derived));
  // A distinct, unregistered object bearing the same name is the same type.
  Descriptor twin;
  twin.setName(Name("FixtureBase"));
  EXPECT_TRUE(derived->isADescriptor(&twin));
  EXPECT_TRUE(Descriptor::getClassDescriptor()->isA<Object>());
  EXPECT_EQ((Descriptor::makeName<int, int>("Pair")), "Pair<I32,I32>");
  EXPECT_EQ(Descriptor::makeName<Link<Object>>("List"), "List<Link<Object>>");
}

TEST_F(Registry, BuildingRules) {
  Descriptor scratch;  // unnamed: not registered
  Field* first = scratch.addFieldOfType("x", DescriptorHelper<int>::getDescriptor(), 4);
  first->uiName = "kept";
  scratch.addField("x", reinterpret_cast<const double*>(16));
  ASSERT_EQ(scratch.getFields().getCount(), 1);
  EXPECT_EQ(scratch.getField("x")->getType(), DescriptorHelper<double>::getDescriptor());
  EXPECT_EQ(scratch.getField("x")->getOffset(), 16);
  EXPECT_EQ(scratch.getField("x")->uiName, "kept");
  // Legacy entries: to a missing field nothing; onto an existing field it gains the flags.
  scratch.addFieldOfType("y", DescriptorHelper<int>::getDescriptor(), 8);
  scratch.addLegacyField("ghost", "missing");
  scratch.addLegacyField("y", "x");
  scratch.consolidateFields();
  EXPECT_EQ(scratch.getField("ghost"), nullptr);
  EXPECT_EQ(scratch.getField("y")->getOffset(), 8);
  EXPECT_TRUE(scratch.getField("y")->transient && scratch.getField("y")->confidential);
  // getHaveFields: structure without fields, fields in a superclass, neither.
  Descriptor plain, structure, child;
  structure.structureType = true;
  EXPECT_FALSE(plain.getHaveFields());
  EXPECT_TRUE(structure.getHaveFields());
  EXPECT_TRUE(FixtureDerived::getClassDescriptor()->getHaveFields());
  // A change callback of a superclass field does not count.
  auto* parent = new Descriptor("ReflTestParentCb");
  parent->addFieldOfType("p", DescriptorHelper<int>::getDescriptor(), 0)->setChangedCallback([](const Instance&, const Field*) {});
  auto* derivedCb = new Descriptor("ReflTestChildCb", parent);
  derivedCb->addFieldOfType("q", DescriptorHelper<int>::getDescriptor(), 0);
  EXPECT_TRUE(parent->hasFieldWithChangeCallback());
  EXPECT_FALSE(derivedCb->hasFieldWithChangeCallback());
  // Methods: the first of a name stays.
  MethodBuilder builder;
  Method* m = scratch.addMethod("run", builder);
  EXPECT_EQ(scratch.addMethod("run", builder), m);
  EXPECT_EQ(m->call(nullptr, List<const Argument*>()), STATUS_FAILURE);
  EXPECT_EQ(derivedCb->getMethod("run"), nullptr);
  // The base defaults.
  Instance value(&scratch, nullptr), candidate;
  plain.getSerializableCandidate(value, candidate);
  EXPECT_EQ(candidate.instance, value.instance);
  EXPECT_EQ(plain.createInstance(), nullptr);
  plain.deleteInstance(&scratch);
  Descriptors::remove("ReflTestChildCb");
  Descriptors::remove("ReflTestParentCb");
}

TEST_F(Registry, AliasesAndReplacement) {
  Descriptor* first = new Descriptor("ReflTestA");
  EXPECT_EQ(Descriptors::get("ReflTestA"), first);
  // Pending aliases: the first one for a target wins and resolves when the target registers.
  Descriptors::addAliasTemplate("ReflTestAlias1", "ReflTestB");
  Descriptors::addAliasTemplate("ReflTestAlias2", "ReflTestB");
  EXPECT_EQ(Descriptors::get("ReflTestAlias1"), nullptr);
  Descriptor* b = new Descriptor("ReflTestB");
  EXPECT_EQ(Descriptors::get("ReflTestAlias1"), b);
  EXPECT_EQ(Descriptors::get("ReflTestAlias2"), nullptr);
  // A later add under a used name wins; aliases of the first stay with it.
  Descriptors::addAliasTemplate("ReflTestAliasA", "ReflTestA");
  Descriptor* second = new Descriptor("ReflTestA");
  EXPECT_EQ(Descriptors::get("ReflTestA"), second);
  EXPECT_EQ(Descriptors::get("ReflTestAliasA"), first);
  {
    LogCapture log;
    EXPECT_EQ(Descriptors::add("ReflTestNull", nullptr), STATUS_FAILURE);
    EXPECT_EQ(log.count("A null descriptor has been prevented to be associated with name [ReflTestNull]"), 1);
  }
  EXPECT_EQ(Descriptors::get("ReflTestNull"), nullptr);
  EXPECT_EQ(Descriptors::remove("ReflTestNeverThere"), STATUS_SUCCESS);
  EXPECT_EQ(Descriptors::remove("ReflTestAliasA"), STATUS_SUCCESS);  // deletes first, all its names
  EXPECT_EQ(Descriptors::get("ReflTestAliasA"), nullptr);
  EXPECT_EQ(Descriptors::get("ReflTestA"), second);
  Descriptors::remove("ReflTestA");
  Descriptors::remove("ReflTestB");
  EXPECT_EQ(Descriptors::get("ReflTestAlias1"), nullptr);
}

// Lookups of a quiet registry search a published copy of the names: every kind of change
// must be seen by the very next lookup, and names on either side of a key must not match.
TEST_F(Registry, ChangesSeenByLookupsAfterAQuietSpell) {
  auto quiet = [] {
    for (int i = 0; i < 200; ++i) ASSERT_NE(Descriptors::get("I32"), nullptr);
  };
  quiet();
  EXPECT_EQ(Descriptors::get("ReflQuietA"), nullptr);
  Descriptor* a = new Descriptor("ReflQuietA");
  EXPECT_EQ(Descriptors::get("ReflQuietA"), a);
  quiet();
  EXPECT_EQ(Descriptors::get("ReflQuietA"), a);
  EXPECT_EQ(Descriptors::get("ReflQuiet"), nullptr);    // a prefix of a name
  EXPECT_EQ(Descriptors::get("ReflQuietAB"), nullptr);  // a name as prefix
  EXPECT_EQ(Descriptors::get(""), nullptr);
  Descriptors::addAliasTemplate("ReflQuietAlias", "ReflQuietA");
  EXPECT_EQ(Descriptors::get("ReflQuietAlias"), a);
  quiet();
  Descriptors::addAliasTemplate("ReflQuietLate", "ReflQuietB");
  quiet();
  Descriptor* b = new Descriptor("ReflQuietB");  // resolves the pending alias
  EXPECT_EQ(Descriptors::get("ReflQuietLate"), b);
  quiet();
  Descriptor* a2 = new Descriptor("ReflQuietA");
  EXPECT_EQ(Descriptors::get("ReflQuietA"), a2);
  quiet();
  EXPECT_EQ(Descriptors::remove("ReflQuietAlias"), STATUS_SUCCESS);
  EXPECT_EQ(Descriptors::get("ReflQuietAlias"), nullptr);
  EXPECT_EQ(Descriptors::get("ReflQuietA"), a2);
  quiet();
  Descriptors::remove("ReflQuietA");
  Descriptors::remove("ReflQuietB");
  EXPECT_EQ(Descriptors::get("ReflQuietA"), nullptr);
  EXPECT_EQ(Descriptors::get("ReflQuietLate"), nullptr);
  // The whole registry reads the same through the copy as through the lock.
  quiet();
  for (const auto& entry : Descriptors::getEntries()) EXPECT_EQ(Descriptors::get(entry.index), entry.value) << entry.index.get();
}

TEST_F(Registry, RemoveResetsSuperclassAndFieldTypeLinks) {
  Descriptor* gone = new Descriptor("ReflTestGone");
  Descriptors::addAliasTemplate("ReflTestGoneAlias", "ReflTestGone");
  auto* sub = new Descriptor("ReflTestSub", gone);
  Field* f = sub->addFieldOfType("v", gone, 0);
  ASSERT_EQ(sub->getSuperclass(), gone);
  EXPECT_EQ(Descriptors::remove("ReflTestGone"), STATUS_SUCCESS);
  EXPECT_EQ(sub->getSuperclass(), nullptr);
  EXPECT_EQ(f->getType(), nullptr);
  EXPECT_EQ(Descriptors::get("ReflTestGoneAlias"), nullptr);
  int x = 0;
  EXPECT_EQ(f->setInstance(Instance(&x, nullptr), Instance(&x, DescriptorHelper<int>::getDescriptor())), STATUS_FAILURE);
  Descriptors::remove("ReflTestSub");
}

TEST_F(Registry, BaseTypesAndBitsets) {
  const char* natives[] = {"Boolean", "I8", "U8", "I16", "U16", "I32", "U32", "I64", "U64", "F32", "F64", "Char",
                           "String", "Name", "DateTime", "Pair<I32,I32>", "Integer"};
  for (const char* n : natives) EXPECT_TRUE(Descriptors::get(n)) << n;
  const Descriptor* pair = Descriptors::get("Pair<I32,I32>");
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->getField("key")->getOffset(), 0);
  EXPECT_EQ(pair->getField("value")->getOffset(), 4);
  EXPECT_EQ(pair->getChildType("value"), Descriptors::get("I32"));
  // Bitset<1> .. Bitset<64>, each a bare named descriptor.
  for (int n = 1; n <= 64; ++n) {
    const Descriptor* d = Descriptors::get(bitsetName(n));
    ASSERT_TRUE(d) << n;
    EXPECT_EQ(d->getClassName(), String::format("Bitset<%0>", n));
    EXPECT_EQ(d->getSuperclass(), nullptr);
    EXPECT_TRUE(d->getFields().isEmpty());
    EXPECT_EQ(d->createInstance(), nullptr);
    EXPECT_EQ(d->get(Instance(), Instance()), STATUS_FAILURE);
  }
  EXPECT_EQ(DescriptorHelper<Bitset<8>>::getDescriptor(), Descriptors::get("Bitset<8>"));
  EXPECT_EQ(Descriptors::get("Bitset<65>"), nullptr);
}

// The create-once lookup: a cache per descriptor class, the registry first, then creation;
// a refused allocation is retried by the next call.
struct ProbeA : Descriptor {
  explicit ProbeA(const String& n) : Descriptor(n) {}
};
struct ProbeB : Descriptor {
  explicit ProbeB(const String& n) : Descriptor(n) {}
};
struct ProbeC : Descriptor {
  explicit ProbeC(const String& n) : Descriptor(n) {}
};

TEST_F(Registry, CreateOnceLookup) {
  const Descriptor* a = getUniqueDescriptor<ProbeA>("ReflProbeA");
  ASSERT_TRUE(a);
  EXPECT_EQ(getUniqueDescriptor<ProbeA>("ReflProbeOther"), a);
  EXPECT_EQ(Descriptors::get("ReflProbeOther"), nullptr);
  // A descriptor registered elsewhere under the name is adopted, whatever its class.
  Descriptor* elsewhere = new Descriptor("ReflProbeB");
  EXPECT_EQ(getUniqueDescriptor<ProbeB>("ReflProbeB"), elsewhere);
  setCreateNewFailures(1);
  EXPECT_EQ(getUniqueDescriptor<ProbeC>("ReflProbeC"), nullptr);
  EXPECT_EQ(Descriptors::get("ReflProbeC"), nullptr);
  const Descriptor* c = getUniqueDescriptor<ProbeC>("ReflProbeC");
  ASSERT_TRUE(c);
  EXPECT_EQ(Descriptors::get("ReflProbeC"), c);
}

// Link<Object> fields: followed to their target with its own descriptor, null once the
// target is deleted; the descriptor gets into a link or a target pointer and sets from a target only.
TEST_F(Registry, LinkFieldFollowedThenNullAfterDelete) {
  const Descriptor* linkType = DescriptorHelper<Link<Object>>::getDescriptor();
  ASSERT_TRUE(linkType);
  EXPECT_EQ(linkType->getClassName(), "Link<Object>");
  EXPECT_TRUE(linkType->isLink());
  EXPECT_EQ(linkType->getChildType("link"), Object::getClassDescriptor());
  EXPECT_EQ(FixtureObject::getClassDescriptor()->getField("peer")->getType(), linkType);
  auto* links = static_cast<const LinkDescriptor<Object>*>(linkType);

  FixtureObject holder("holder");
  auto* target = new FixtureObject("target");
  const Field* peer = holder.getDescriptor()->getField("peer");
  Instance field(&holder, peer);
  EXPECT_EQ(peer->setInstance(Instance(&holder, holder.getDescriptor()), Instance(target, target->getDescriptor())),
            STATUS_SUCCESS);
  Instance followed = links->getReferencedItem(field.instance);
  EXPECT_EQ(followed.instance, target);
  EXPECT_EQ(followed.descriptor, FixtureObject::getClassDescriptor());
  // Into another link (target taken) and into a typed pointer.
  Link<Object> copy;
  EXPECT_EQ(linkType->get(field, Instance(&copy, linkType)), STATUS_SUCCESS);
  EXPECT_EQ(copy.get(), target);
  Object* typed = nullptr;
  EXPECT_EQ(linkType->get(field, Instance(&typed, Object::getClassDescriptor())), STATUS_SUCCESS);
  EXPECT_EQ(typed, target);
  String text("x");
  EXPECT_EQ(linkType->get(field, Instance(&text, getStringDescriptor())), STATUS_FAILURE);
  EXPECT_EQ(linkType->set(field, Instance(&text, getStringDescriptor())), STATUS_FAILURE);
  EXPECT_EQ(linkType->set(field, Instance(&copy, linkType)), STATUS_FAILURE);
  EXPECT_EQ(text, "x");

  Object::getClassDescriptor()->deleteInstance(target);
  EXPECT_EQ(links->getReferencedItem(field.instance).instance, nullptr);
  EXPECT_EQ(copy.get(), nullptr);
  // A placeholder target reads as empty.
  PlaceHolder placeholder("p");
  links->setInstance(field.instance, &placeholder);
  EXPECT_EQ(links->getReferencedItem(field.instance).descriptor, nullptr);
  links->setInstance(field.instance, nullptr);
  void* fresh = linkType->createInstance();
  EXPECT_EQ(links->getReferencedItem(fresh).instance, nullptr);
  linkType->deleteInstance(fresh);
}

}  // namespace

#include <gtest/gtest.h>

#include "framework/LogCapture.h"
#include "framework/ReflectionFixtures.h"
#include "system/io/Reader.h"
#include "system/io/Writer.h"

namespace {

struct Classes : ::testing::Test {
  static void SetUpTestSuite() { Descriptors::registerBaseTypes(); }
};

TEST_F(Classes, OneDescriptorPerClassRegisteredUnderItsName) {
  struct Case {
    const Descriptor* first;
    const Descriptor* second;
    const char* name;
    const Descriptor* super;
  } cases[] = {
      {FixtureRecord::getClassDescriptor(), FixtureRecord::getClassDescriptor(), "FixtureRecord", nullptr},
      {FixtureObject::getClassDescriptor(), FixtureObject::getClassDescriptor(), "FixtureObject",
       Object::getClassDescriptor()},
      {FixtureOuter::Inner::getClassDescriptor(), FixtureOuter::Inner::getClassDescriptor(), "FixtureOuter::Inner",
       nullptr},
      {Descriptor::getClassDescriptor(), Descriptor::getClassDescriptor(), "Descriptor", Object::getClassDescriptor()},
      {Field::getClassDescriptor(), Field::getClassDescriptor(), "Field", nullptr},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.first) << c.name;
    EXPECT_EQ(c.first, c.second) << c.name;
    EXPECT_EQ(Descriptors::get(c.name), c.first) << c.name;
    EXPECT_EQ(c.first->getSuperclass(), c.super) << c.name;
    EXPECT_TRUE(c.first->isGenericDescriptor() && c.first->structureType) << c.name;
  }
  // Object's own descriptor is not a structure; its name field renames through setName.
  const Descriptor* object = Object::getClassDescriptor();
  EXPECT_FALSE(object->structureType);
  EXPECT_TRUE(object->getField("name")->hasSetter());
  EXPECT_FALSE(object->getField("parent")->expendable);
  // A field whose type refers back to its class found the descriptor being built.
  EXPECT_EQ(Descriptor::getClassDescriptor()->getField("superclass")->getType()->getChildType("link"),
            Descriptor::getClassDescriptor());
  EXPECT_EQ(Descriptors::get("Link<Descriptor>"), DescriptorHelper<Link<Descriptor>>::getDescriptor());
}

TEST_F(Classes, CreateValueInitialisesAndDeleteByKind) {
  const Descriptor* record = FixtureRecord::getClassDescriptor();
  auto* r = static_cast<FixtureRecord*>(record->createInstance());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->count, 0);
  EXPECT_EQ(r->ratio, 0.0);
  EXPECT_TRUE(r->label.isEmpty());
  record->deleteInstance(r);
  record->deleteInstance(nullptr);

  const Descriptor* derived = FixtureDerived::getClassDescriptor();
  FixtureBase* polymorphic = static_cast<FixtureDerived*>(derived->createInstance());
  EXPECT_EQ(polymorphic->getDescriptor(), derived);
  derived->deleteInstance(polymorphic);

  // An object of the tree leaves its root and its links are reset; no safeDelete warning.
  LogCapture log;
  Objects root("r");
  const Descriptor* type = FixtureObject::getClassDescriptor();
  auto* child = static_cast<FixtureObject*>(type->createInstance());
  ASSERT_TRUE(child);
  child->addToRoot(&root, Name("c"));
  ASSERT_EQ(root.getObject(Name("r/c")), child);
  FixtureObject watcher;
  watcher.peer = child;
  Link<FixtureObject> typed(child);
  type->deleteInstance(child);
  EXPECT_EQ(root.getObject(Name("r/c")), nullptr);
  EXPECT_EQ(watcher.peer.get(), nullptr);
  EXPECT_EQ(typed.get(), nullptr);
  EXPECT_EQ(log.count("without safeDelete"), 0);
  // Without a parent nothing is looked up.
  type->deleteInstance(type->createInstance());
}

TEST_F(Classes, CopiesFromSameAndDerivedClassesOnly) {
  const Descriptor* baseType = FixtureBase::getClassDescriptor();
  const Descriptor* derivedType = FixtureDerived::getClassDescriptor();
  FixtureBase base;
  FixtureDerived derived;
  derived.a = 10;
  derived.FixtureBase::c = 11;
  derived.b = 12;
  // Derived into base: the base part is copied.
  EXPECT_EQ(baseType->set(Instance(&base, baseType), Instance(&derived, derivedType)), STATUS_SUCCESS);
  EXPECT_EQ(base.a, 10);
  EXPECT_EQ(base.c, 11);
  // Base into derived: refused, unchanged.
  FixtureDerived target;
  EXPECT_EQ(derivedType->set(Instance(&target, derivedType), Instance(&base, baseType)), STATUS_FAILURE);
  EXPECT_EQ(target.b, 2);
  // Same class.
  EXPECT_EQ(derivedType->set(Instance(&target, derivedType), Instance(&derived, derivedType)), STATUS_SUCCESS);
  EXPECT_EQ(target.b, 12);
  // get never copies into another instance of the class.
  FixtureBase other;
  EXPECT_EQ(baseType->get(Instance(&base, baseType), Instance(&other, baseType)), STATUS_FAILURE);
  EXPECT_EQ(other.a, 1);
  // Unrelated sources and missing descriptors are refused.
  FixtureRecord record{};
  EXPECT_EQ(baseType->set(Instance(&base, baseType), Instance(&record, FixtureRecord::getClassDescriptor())),
            STATUS_FAILURE);
  EXPECT_EQ(baseType->set(Instance(&base, baseType), Instance(&record, nullptr)), STATUS_FAILURE);
  String ignored;
  EXPECT_EQ(baseType->getValue(nullptr, &base, ignored), STATUS_FAILURE);
}

TEST_F(Classes, TextFormsOfClassValues) {
  const Descriptor* type = FixtureRecord::getClassDescriptor();
  FixtureRecord record{};
  record.count = 3;
  record.label = "x";
  String text;
  ASSERT_EQ(type->get(Instance(&record, type), Instance(&text, getStringDescriptor())), STATUS_SUCCESS);
  EXPECT_EQ(text, "[  {\"version\":2},  {\"FixtureRecord\":{\"count\":3,\"label\":\"x\",\"ratio\":0}  }]");
  // Through the String hub as well.
  String viaHub;
  EXPECT_EQ(getStringDescriptor()->set(Instance(&viaHub, getStringDescriptor()), Instance(&record, type)), STATUS_SUCCESS);
  EXPECT_EQ(viaHub, text);
  // Empty text changes nothing; text that cannot be decoded is refused, not reported as done.
  String empty, json("{\"count\": 9}");
  EXPECT_EQ(type->set(Instance(&record, type), Instance(&empty, getStringDescriptor())), STATUS_SUCCESS);
  EXPECT_EQ(type->set(Instance(&record, type), Instance(&json, getStringDescriptor())), STATUS_FAILURE);
  EXPECT_EQ(record.count, 3);
  EXPECT_EQ(type->set(Instance(nullptr, type), Instance(&json, getStringDescriptor())), STATUS_FAILURE);
}

// Field access: callbacks, virtual fields and the change notification.
struct Counting : Setter {
  Status result;
  int* calls;
  Counting(Status result, int* calls) : result(result), calls(calls) {}
  Status set(const Instance&, const Instance&) const override {
    ++*calls;
    return result;
  }

 protected:
  Setter* do_clone() const override { return new Counting(*this); }
};

int changes = 0;
void onChange(const Instance&, const Field*) { ++changes; }

TEST_F(Classes, FieldWritesNotifyOnlyOnSuccess) {
  Field field("count", FixtureRecord::getClassDescriptor());
  field.setFieldValues(DescriptorHelper<int>::getDescriptor(), memberOffset<FixtureRecord>(&FixtureRecord::count));
  field.setChangedCallback(&onChange);
  FixtureRecord record{};
  Instance object(&record, FixtureRecord::getClassDescriptor());
  changes = 0;
  EXPECT_EQ(field.set(object, String("41")), STATUS_SUCCESS);
  EXPECT_EQ(record.count, 41);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(field.set(object, String("forty")), STATUS_FAILURE);  // undecodable text
  EXPECT_EQ(record.count, 41);
  EXPECT_EQ(changes, 1);
  String out;
  EXPECT_EQ(field.get(object, out), STATUS_SUCCESS);
  EXPECT_EQ(out, "41");

  int calls = 0;
  field.setCustomSetter(new Counting(STATUS_FAILURE, &calls));
  EXPECT_EQ(field.set(object, 5.0), STATUS_FAILURE);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(changes, 1);
  // Copies clone callbacks; assignment keeps the target's callback when the source has none.
  Field copy(field);
  EXPECT_NE(copy.getSetCallback(), field.getSetCallback());
  Field plain("plain", nullptr);
  copy = plain;
  EXPECT_TRUE(copy.hasSetter());
  EXPECT_EQ(copy.getName(), "plain");
  { Field doomed(field); }
  EXPECT_EQ(field.set(object, 5.0), STATUS_FAILURE);
  EXPECT_EQ(calls, 2);  // the first field still has its own after a copy died

  // A virtual field without callbacks refuses both ways.
  Field virtualField("v", nullptr);
  virtualField.isVirtual = true;
  EXPECT_EQ(virtualField.set(object, 1.0), STATUS_FAILURE);
  EXPECT_EQ(virtualField.get(object, out), STATUS_FAILURE);
  // The reflected "hasSetter" reads the field's own answer.
  const Descriptor* fieldType = Field::getClassDescriptor();
  bool hasSetter = false;
  EXPECT_EQ(fieldType->getField("hasSetter")->getInstance(Instance(&field, fieldType), Instance(&hasSetter)),
            STATUS_SUCCESS);
  EXPECT_TRUE(hasSetter);
  EXPECT_EQ(fieldType->getField("hasSetter")->setInstance(Instance(&field, fieldType), Instance(&hasSetter)),
            STATUS_FAILURE);
  // Defaults of a new field.
  Field fresh("f", nullptr);
  EXPECT_EQ(fresh.getFlags(), Field::EXPENDABLE);
  EXPECT_EQ(fresh.uiDescription, "No description");
  EXPECT_TRUE(fresh.uiName.isEmpty());
  EXPECT_EQ(fresh.uiParameters, 0);
  EXPECT_EQ(Field::ICON_IEC61850_RCB, 167772160);
}

TEST_F(Classes, ObjectNameFieldRenamesAndRegisters) {
  Objects root("r");
  FixtureObject child;
  child.parent = &root;
  const Field* name = Object::getClassDescriptor()->getField("name");
  EXPECT_EQ(name->set(Instance(&child, child.getDescriptor()), String("kid")), STATUS_SUCCESS);
  EXPECT_EQ(child.getName().toString(), "r/kid");
  EXPECT_EQ(root.getObject(Name("r/kid")), &child);
  String text;
  EXPECT_EQ(name->get(Instance(&child, child.getDescriptor()), text), STATUS_SUCCESS);
  EXPECT_EQ(text, "r/kid");
  child.unregisterFromRoot();
}

TEST_F(Classes, TextValueDescriptors) {
  const Descriptor* path = DescriptorHelper<Path>::getDescriptor();
  const Descriptor* guid = DescriptorHelper<Guid>::getDescriptor();
  const Descriptor* name = DescriptorHelper<Name>::getDescriptor();
  const Descriptor* date = DescriptorHelper<DateTime>::getDescriptor();
  const Descriptor* text = getStringDescriptor();
  EXPECT_EQ(Descriptors::get("Path"), path);
  EXPECT_EQ(Descriptors::get("Guid"), guid);
  EXPECT_TRUE(path->isNative() && text->isNative() && !name->isNative() && !guid->isNative());
  EXPECT_TRUE(text->canBinarize() && !path->canBinarize());

  Path p;
  String in("a\\b\\c"), out;
  EXPECT_EQ(path->set(Instance(&p, path), Instance(&in, text)), STATUS_SUCCESS);
  EXPECT_EQ(p, "a/b/c");
  EXPECT_EQ(path->get(Instance(&p, path), Instance(&out, text)), STATUS_SUCCESS);
  EXPECT_EQ(out, "a/b/c");

  Guid g;
  String lower("ab-cd");
  EXPECT_EQ(guid->set(Instance(&g, guid), Instance(&lower, text)), STATUS_SUCCESS);
  EXPECT_EQ(g.toString(), "AB-CD");
  EXPECT_FALSE(g.isNull());

  Name n("keep");
  DateTime when(86400);
  EXPECT_EQ(name->set(Instance(&n, name), Instance(&when, date)), STATUS_FAILURE);
  EXPECT_EQ(n.toString(), "keep");
  EXPECT_EQ(date->get(Instance(&when, date), Instance(&out, text)), STATUS_SUCCESS);
  EXPECT_EQ(out, "1970-01-02 00:00:00");
  String bad("yesterday");
  EXPECT_EQ(date->set(Instance(&when, date), Instance(&bad, text)), STATUS_FAILURE);
  EXPECT_EQ(when.time, 86400);

  // A String from an integer through the integer's own text; not the other way through get.
  int value = -7;
  String s;
  EXPECT_EQ(text->set(Instance(&s, text), Instance(&value)), STATUS_SUCCESS);
  EXPECT_EQ(s, "-7");
  EXPECT_EQ(text->get(Instance(&s, text), Instance(&value)), STATUS_FAILURE);
}

TEST_F(Classes, StringBinaryFormRefusesHostileCounts) {
  const Descriptor* text = getStringDescriptor();
  String empty;
  Writer writer;
  EXPECT_EQ(text->binarize(Instance(&empty, text), &writer), STATUS_SUCCESS);
  EXPECT_EQ(writer.getCount(), 4);
  struct Case {
    std::vector<unsigned char> bytes;
    Status status;
    const char* result;
  } cases[] = {
      {{0, 0, 0, 0}, STATUS_SUCCESS, ""},
      {{2, 0, 0, 0, 'o', 'k'}, STATUS_SUCCESS, "ok"},
      {{0xff, 0xff, 0xff, 0xff, 'x'}, STATUS_FAILURE, "keep"},   // negative
      {{3, 0, 0, 0, 'a', 'b'}, STATUS_FAILURE, "keep"},          // beyond the data
      {{0xff, 0xff, 0xff, 0x7f}, STATUS_FAILURE, "keep"},        // huge
      {{1, 0}, STATUS_FAILURE, "keep"},                          // short count
  };
  for (const Case& c : cases) {
    String value("keep");
    Reader reader(reinterpret_cast<const char*>(c.bytes.data()), Integer(c.bytes.size()));
    EXPECT_EQ(text->unbinarize(&reader, Instance(&value, text)), c.status);
    EXPECT_EQ(value, c.result);
    if (c.status == STATUS_FAILURE) {
      EXPECT_EQ(reader.getPosition(), 0);
    }
  }
}

}  // namespace

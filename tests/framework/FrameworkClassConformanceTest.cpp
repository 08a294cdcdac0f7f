// The framework's own reflected classes through the conformance kit: the state their class
// descriptors create, and their copies. The value types, described by value descriptors,
// are checked for their created state in a table of their own; object handles, which use the
// template's members, go through the kit.
#include "framework/CalcFixture.h"
#include "framework/ReflectedClassConformance.h"
#include "framework/object/ObjectPtr.h"
#include "framework/object/RootObjects.h"
#include "framework/reflection/EnumDescriptor.h"
#include "framework/reflection/MethodBinding.h"
#include "framework/reflection/TypedFieldCallbacks.h"
#include "framework/reflection/ValueDescriptors.h"
#include "framework/serialization/SerializableInstance.h"

namespace {
struct Flag {
  Status read(bool& out) {
    out = true;
    return STATUS_SUCCESS;
  }
};
}  // namespace

template <>
struct ConformanceTraits<Field> {
  static constexpr const char* name = "Field";
  using Base = void;
  using Derived = void;
  static void expectDefault(const Field& f) {
    EXPECT_EQ(f.uiDescription, "No description");
    EXPECT_TRUE(f.uiName.isEmpty());
    EXPECT_TRUE(f.expendable);
    EXPECT_FALSE(f.transient || f.confidential || f.isVirtual);
    EXPECT_EQ(f.getOffset(), 0);
    EXPECT_EQ(f.getType(), nullptr);
    EXPECT_FALSE(f.hasSetter() || f.hasGetter() || f.isRouting());
    EXPECT_EQ(f.getFieldValidationCallback(), nullptr);
    EXPECT_EQ(f.getInsertCallback(), nullptr);
  }
  static void fill(Field& f) {
    f.uiName = "Level";
    f.uiParameters = Field::READ_ONLY;
    f.refreshLevel = 2;
    f.setFieldValues(DescriptorHelper<int>::getDescriptor(), 8);
    f.setCustomGetter(new TypedGetter<bool, Flag>(&Flag::read));
  }
  static void expectCopied(const Field& to, const Field& from) {
    EXPECT_EQ(to.uiName, from.uiName);
    EXPECT_EQ(to.uiParameters, from.uiParameters);
    EXPECT_EQ(to.refreshLevel, from.refreshLevel);
    EXPECT_EQ(to.getType(), from.getType());
    EXPECT_EQ(to.getOffset(), from.getOffset());
    // The copy owns a getter of its own.
    ASSERT_TRUE(to.hasGetter());
    EXPECT_NE(to.getGetCallback(), from.getGetCallback());
  }
};

template <>
struct ConformanceTraits<DynamicFieldProperties> {
  static constexpr const char* name = "DynamicFieldProperties";
  using Base = void;
  using Derived = void;
  static void expectDefault(const DynamicFieldProperties& p) {
    EXPECT_TRUE(p.visible);
    EXPECT_FALSE(p.readOnly);
    EXPECT_FALSE(p.mergeWithParent);
    EXPECT_TRUE(p.uiName.isEmpty());
    EXPECT_TRUE(p.editable);
  }
  static void fill(DynamicFieldProperties& p) {
    p.visible = false;
    p.readOnly = true;
    p.mergeWithParent = true;
    p.uiName = "shown";
    p.editable = false;
  }
  static void expectCopied(const DynamicFieldProperties& to, const DynamicFieldProperties& from) {
    EXPECT_EQ(to.visible, from.visible);
    EXPECT_EQ(to.readOnly, from.readOnly);
    EXPECT_EQ(to.mergeWithParent, from.mergeWithParent);
    EXPECT_EQ(to.uiName, from.uiName);
    EXPECT_EQ(to.editable, from.editable);
  }
};

template <>
struct ConformanceTraits<Method> {
  static constexpr const char* name = "Method";
  using Base = void;
  using Derived = void;
  static void expectDefault(const Method& m) {
    EXPECT_EQ(m.getParent(), nullptr);
    EXPECT_TRUE(m.getName().isEmpty());
    EXPECT_EQ(m.getArguments().getCount(), 0);
    EXPECT_FALSE(m.getCaller());
  }
  static void fill(Method& m) { m = *CalcFixture::Calc::getClassDescriptor()->getMethod("sum"); }
  static void expectCopied(const Method& to, const Method& from) {
    EXPECT_EQ(to.getName(), from.getName());
    EXPECT_EQ(to.getParent(), from.getParent());
    EXPECT_EQ(to.getCaller(), from.getCaller());
    ASSERT_EQ(to.getArguments().getCount(), from.getArguments().getCount());
    for (Integer i = 0; i < to.getArguments().getCount(); ++i) EXPECT_EQ(to.getArguments()[i], from.getArguments()[i]);
  }
};

template <>
struct ConformanceTraits<BaseEnumDescriptor::EnumItem> {
  using Item = BaseEnumDescriptor::EnumItem;
  static constexpr const char* name = "BaseEnumDescriptor::EnumItem";
  using Base = void;
  using Derived = void;
  static void expectDefault(const Item& i) {
    EXPECT_TRUE(i.text.isEmpty());
    EXPECT_FALSE(i.hasRefCountedData());
  }
  static void fill(Item& i) {
    i.value = 7;
    i.text = "SEVEN";
  }
  static void expectCopied(const Item& to, const Item& from) {
    EXPECT_EQ(to.value, from.value);
    EXPECT_EQ(to.text, from.text);
  }
};

template <>
struct ConformanceTraits<Descriptor> {
  static constexpr const char* name = "Descriptor";
  using Base = void;
  using Derived = BaseEnumDescriptor;
  static void expectDefault(const Descriptor& d) {
    EXPECT_TRUE(d.getName().getFullName().isEmpty());
    EXPECT_EQ(d.getFields().getCount(), 0);
    EXPECT_EQ(d.getMethods().getCount(), 0);
    EXPECT_EQ(d.getSuperclass(), nullptr);
    // Without a name it is not in the registry.
    EXPECT_EQ(Descriptors::get(d.getName().getFullName()), nullptr);
    if (d.getDescriptor() == Descriptor::getClassDescriptor()) {
      EXPECT_EQ(d.createInstance(), nullptr);
    }
  }
  static void fill(Descriptor& d) {
    d.addFieldOfType("level", DescriptorHelper<int>::getDescriptor(), 0);
    d.addChildType("item", DescriptorHelper<int>::getDescriptor());
  }
  static void expectCopied(const Descriptor& to, const Descriptor& from) {
    EXPECT_EQ(to.getFields().getCount(), from.getFields().getCount());
    ASSERT_TRUE(to.getField("level"));
    EXPECT_NE(to.getField("level"), from.getField("level"));
    EXPECT_EQ(to.getChildType("item"), from.getChildType("item"));
  }
};

template <>
struct ConformanceTraits<BaseEnumDescriptor> {
  static constexpr const char* name = "BaseEnumDescriptor";
  using Base = Descriptor;
  using Derived = void;
  static void expectDefault(const BaseEnumDescriptor& d) {
    ConformanceTraits<Descriptor>::expectDefault(d);
    EXPECT_EQ(d.getItems().getCount(), 0);
  }
  static void fill(BaseEnumDescriptor& d) {
    ConformanceTraits<Descriptor>::fill(d);
    d.mItems.pushBackItem(BaseEnumDescriptor::EnumItem(3, "THREE"));
  }
  static void expectCopied(const BaseEnumDescriptor& to, const BaseEnumDescriptor& from) {
    ConformanceTraits<Descriptor>::expectCopied(to, from);
    ASSERT_EQ(to.getItems().getCount(), from.getItems().getCount());
    for (Integer i = 0; i < to.getItems().getCount(); ++i) {
      EXPECT_EQ(to.getItems()[i].value, from.getItems()[i].value);
      EXPECT_EQ(to.getItems()[i].text, from.getItems()[i].text);
    }
  }
};

template <>
struct ConformanceTraits<Object> {
  static constexpr const char* name = "Object";
  using Base = void;
  using Derived = PlaceHolder;
  static void expectDefault(const Object& o) {
    EXPECT_TRUE(o.getName().getFullName().isEmpty());
    EXPECT_EQ(o.getParent(), nullptr);
    EXPECT_FALSE(o.transient || o.notPersistent || o.isPlaceHolder());
  }
  static void fill(Object& o) {
    o.notPersistent = true;
    o.setName(Name("filled"));
  }
  static void expectCopied(const Object& to, const Object& from) {
    EXPECT_EQ(to.getName(), from.getName());
    EXPECT_EQ(to.notPersistent, from.notPersistent);
  }
};

template <>
struct ConformanceTraits<PlaceHolder> {
  static constexpr const char* name = "PlaceHolder";
  using Base = void;
  using Derived = void;
  static void expectDefault(const PlaceHolder& p) {
    EXPECT_TRUE(p.isPlaceHolder());
    EXPECT_EQ(p.type, nullptr);
    EXPECT_FALSE(p.transient || p.notPersistent);
  }
  static void fill(PlaceHolder& p) {
    p.type = DescriptorHelper<int>::getDescriptor();
    p.setName(Name("stand-in"));
  }
  static void expectCopied(const PlaceHolder& to, const PlaceHolder& from) {
    EXPECT_EQ(to.type, from.type);
    EXPECT_EQ(to.getName(), from.getName());
    EXPECT_TRUE(to.isPlaceHolder());
  }
};

template <>
struct ConformanceTraits<Objects> {
  static constexpr const char* name = "Objects";
  using Base = void;
  using Derived = void;
  static void expectDefault(const Objects& o) {
    EXPECT_EQ(o.getItems().getCount(), 0);
    EXPECT_FALSE(o.isDeleting());
    EXPECT_EQ(o.getRoot(), &o);
  }
  static void fill(Objects& o) { o.setName(Name("store")); }
  static void expectCopied(const Objects& to, const Objects& from) {
    EXPECT_EQ(to.getName(), from.getName());
    EXPECT_EQ(to.getRoot(), &to);
    // The destination's own lock is usable as before.
    to.getLock().acquire();
    to.getLock().release();
  }
};

template <>
struct ConformanceTraits<RootObjects> {
  static constexpr const char* name = "RootObjects";
  using Base = void;
  using Derived = void;
  // Live at once: the commands and the local search belong to the newest root.
  static void expectDefault(const RootObjects& o) {
    EXPECT_EQ(o.getItems().getCount(), 0);
    EXPECT_EQ(o.getRoot(), &o);
    EXPECT_TRUE(ObjectPtrsManager::hasCallback(ObjectPtrsManager::Protocol::LOCAL));
    for (const char* word : {"root", "get", "set", "create", "delete", "search", "run", "type", "type_search"})
      EXPECT_TRUE(Commands::getCommands().find(word)) << word;
  }
  static void fill(RootObjects& o) { o.setName(Name("rootcopy")); }
  static void expectCopied(const RootObjects& to, const RootObjects& from) {
    EXPECT_EQ(to.getName(), from.getName());
    EXPECT_EQ(to.getRoot(), &to);
    // The copy's commands were not taken from the source: the registered ones still answer.
    List<String> words;
    words.pushBackItem("search");
    words.pushBackItem("type");
    words.pushBackItem("RootObjects");
    String reply;
    EXPECT_EQ(Commands::run(words, reply), STATUS_SUCCESS);
  }
};

template <>
struct ConformanceTraits<ObjectsInternal::ObjectsList> {
  using List_ = ObjectsInternal::ObjectsList;
  static constexpr const char* name = "ObjectsInternal::ObjectsList";
  using Base = void;
  using Derived = void;
  static void expectDefault(const List_& l) {
    EXPECT_EQ(l.getCount(), 0);
    EXPECT_EQ(l.getOrderedCount(), 0);
  }
  static void fill(List_&) {}
  static void expectCopied(const List_& to, const List_& from) { EXPECT_EQ(to.getCount(), from.getCount()); }
};

// The wrapper owns its object, so it is never copied (DescriptorTraits: not copyable).
template <>
struct ConformanceTraits<SerializableInstance> {
  static constexpr const char* name = "SerializableInstance";
  using Base = void;
  using Derived = void;
  static void expectDefault(const SerializableInstance& w) { EXPECT_EQ(w.object, nullptr); }
  static void fill(SerializableInstance& w) { w.reset(new Object("held")); }
  static void expectCopied(const SerializableInstance&, const SerializableInstance&) {}
};

// A handle reads as its target's name and is set from one; a copy shares the interface and
// counts one more handle on it.
template <>
struct ConformanceTraits<ObjectPtr> {
  static constexpr const char* name = "ObjectPtr";
  using Base = void;
  using Derived = void;
  // Text naming no object empties the handle, as a link set to an unknown name does.
  static constexpr bool acceptsAnyText = true;
  static const Object& target() {
    static const Object held("conformance-target");
    return held;
  }
  static void expectDefault(const ObjectPtr& p) {
    EXPECT_FALSE(p.getInterface());
    EXPECT_TRUE(p.getName().isEmpty());
  }
  static void fill(ObjectPtr& p) { p = ObjectPtr(&target()); }
  // The target's name only: the serialised text of a handle is made from this text, so it
  // cannot be made from the serialised text.
  static void expectText(const ObjectPtr&, const String& text) { EXPECT_EQ(text, "conformance-target"); }
  static void expectCopied(const ObjectPtr& to, const ObjectPtr& from) {
    ASSERT_TRUE(from.getInterface());
    EXPECT_EQ(to.getInterface(), from.getInterface());
    EXPECT_EQ(to.getInterface()->getRefCountedData()->getDataRefCount(), 2);
    EXPECT_EQ(to.getName(), target().getName());
  }
};

using FrameworkClasses = ::testing::Types<Field, DynamicFieldProperties, Method, BaseEnumDescriptor::EnumItem,
                                          Descriptor, BaseEnumDescriptor, Object, PlaceHolder, Objects,
                                          RootObjects, ObjectsInternal::ObjectsList, SerializableInstance, ObjectPtr>;
INSTANTIATE_TYPED_TEST_SUITE_P(Framework, ReflectedClass, FrameworkClasses);

namespace {

TEST(FrameworkCopies, FieldKeepsItsOwnCallbackWhereTheSourceHasNone) {
  Field withSetter("a", nullptr), plain("b", nullptr);
  struct Tank {
    int level = 0;
    Status setLevel(const int& v) {
      level = v;
      return STATUS_SUCCESS;
    }
  } tank;
  withSetter.setCustomSetter(new TypedSetter<int, Tank>(&Tank::setLevel));
  const Setter* own = withSetter.getSetCallback();
  withSetter = plain;
  EXPECT_EQ(withSetter.getSetCallback(), own);
  EXPECT_EQ(withSetter.getName(), "b");
  EXPECT_EQ(withSetter.set(Instance(&tank, nullptr), String("4")), STATUS_SUCCESS);
  EXPECT_EQ(tank.level, 4);
}

TEST(FrameworkCopies, EnumItemsCountTheirReferencesApart) {
  using Item = BaseEnumDescriptor::EnumItem;
  Vexa::SharedPtr<Item> source(new Item(1, "ONE"));
  Vexa::SharedPtr<Item> target(new Item());
  Vexa::SharedPtr<Item> second(source);
  const Descriptor* type = Item::getClassDescriptor();
  ASSERT_EQ(type->set(Instance(target.get(), type), Instance(source.get(), type)), STATUS_SUCCESS);
  EXPECT_EQ(target->text, "ONE");
  EXPECT_EQ(source->getRefCountedData()->getDataRefCount(), 2);
  EXPECT_EQ(target->getRefCountedData()->getDataRefCount(), 1);
  EXPECT_NE(source->getRefCountedData().get(), target->getRefCountedData().get());
}

TEST(FrameworkCopies, DescriptorFromItselfIsUnchanged) {
  const Descriptor* type = Descriptor::getClassDescriptor();
  auto* d = static_cast<Descriptor*>(type->createInstance());
  ASSERT_TRUE(d);
  d->addFieldOfType("level", DescriptorHelper<int>::getDescriptor(), 4);
  d->addChildType("item", DescriptorHelper<int>::getDescriptor());
  const Field* field = d->getField("level");
  ASSERT_EQ(type->set(Instance(d, type), Instance(d, type)), STATUS_SUCCESS);
  EXPECT_EQ(d->getField("level"), field);
  EXPECT_EQ(d->getField("level")->getOffset(), 4);
  EXPECT_EQ(d->getChildType("item"), DescriptorHelper<int>::getDescriptor());
  type->deleteInstance(d);
}

TEST(FrameworkCopies, ObjectsListCopyLinksTheSameObjectsAndKeepsItsOwner) {
  Objects root("copyroot"), other("otherroot");
  Object a, b;
  a.addToRoot(&root, Name("a"));
  b.addToRoot(&root, Name("b"));
  const Descriptor* type = ObjectsInternal::ObjectsList::getClassDescriptor();
  ASSERT_EQ(type->set(Instance(&other.getItems(), type), Instance(&root.getItems(), type)), STATUS_SUCCESS);
  EXPECT_EQ(other.getItems().getCount(), root.getItems().getCount());
  const ObjectsInternal::ObjectLink* entry = other.getItems().findItem(a.getName());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->getTarget(), &a);
  // The copy belongs to its own container: the other root finds the objects by name.
  EXPECT_EQ(other.getObject(a.getName()), &a);
  EXPECT_EQ(root.getObject(b.getName()), &b);
  other.getItems().clear();
  EXPECT_EQ(root.getObject(a.getName()), &a);
  a.unregisterFromRoot();
  b.unregisterFromRoot();
}

// The copy answers for its own container, also once the container it came from is gone.
TEST(FrameworkCopies, AnObjectsListCopyOutlivesItsSource) {
  Objects other("otherroot");
  auto* source = new Objects("goneroot");
  const Descriptor* type = ObjectsInternal::ObjectsList::getClassDescriptor();
  ASSERT_EQ(type->set(Instance(&other.getItems(), type), Instance(&source->getItems(), type)), STATUS_SUCCESS);
  delete source;
  Object a;
  a.addToRoot(&other, Name("a"));
  EXPECT_EQ(other.getObject(a.getName()), &a);
  a.unregisterFromRoot();
}

TEST(FrameworkCopies, AnObjectCopyKeepsItsOwnRegistration) {
  Objects root("selfroot");
  Object original;
  original.addToRoot(&root, Name("original"));
  const Name name = original.getName();
  const Descriptor* type = Object::getClassDescriptor();
  auto* copy = static_cast<Object*>(type->createInstance());
  ASSERT_EQ(type->set(Instance(copy, type), Instance(&original, type)), STATUS_SUCCESS);
  EXPECT_EQ(copy->getName(), name);
  copy->unregisterFromRoot();
  type->deleteInstance(copy);
  EXPECT_EQ(root.getObject(name), &original);
  Link<Object> link(&original);
  EXPECT_EQ(link.get(), &original);
  original.unregisterFromRoot();
}

// The value types, described by value descriptors: the state their descriptors create.
TEST(FrameworkValues, CreatedStateOfTheValueTypes) {
  struct Row {
    const Descriptor* type;
    const char* text;
  } rows[] = {
      {DescriptorHelper<String>::getDescriptor(), ""},
      {DescriptorHelper<Name>::getDescriptor(), ""},
      {DescriptorHelper<Guid>::getDescriptor(), "00000000-0000-0000-0000-000000000000"},
      {DescriptorHelper<Path>::getDescriptor(), ""},
  };
  for (const Row& r : rows) {
    ASSERT_TRUE(r.type);
    SCOPED_TRACE(r.type->getClassName().c_str());
    void* made = r.type->createInstance();
    ASSERT_TRUE(made);
    String text("stale");
    EXPECT_EQ(r.type->get(Instance(made, r.type), Instance(&text, getStringDescriptor())), STATUS_SUCCESS);
    EXPECT_STREQ(text.c_str(), r.text);
    r.type->deleteInstance(made);
  }
  const Descriptor* guidType = DescriptorHelper<Guid>::getDescriptor();
  auto* guid = static_cast<Guid*>(guidType->createInstance());
  EXPECT_TRUE(guid->isNull());
  guidType->deleteInstance(guid);
  const Descriptor* dateType = DescriptorHelper<DateTime>::getDescriptor();
  auto* date = static_cast<DateTime*>(dateType->createInstance());
  ASSERT_TRUE(date);
  EXPECT_EQ(*date, DateTime());
  dateType->deleteInstance(date);
}

}  // namespace

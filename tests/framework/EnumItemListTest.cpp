// An enum descriptor's items as the generic code sees them: the field "mItems" of every enum
// descriptor, a list of enum items, enumerated, written, copied with fresh reference
// counts; the list enumerables of the text lists; the registered List<U32>.
#include <gtest/gtest.h>

#include "framework/reflection/EnumDescriptor.h"
#include "framework/reflection/SystemEnums.h"

namespace {

using EnumItem = BaseEnumDescriptor::EnumItem;
using Items = List<EnumItem>;

struct EnumItems : ::testing::Test {
  const BaseEnumDescriptor* enumType = static_cast<const BaseEnumDescriptor*>(getSystemEnumDescriptors()[0]);
  const Field* field = BaseEnumDescriptor::getClassDescriptor()->getField("mItems");
  const ListBasedDescriptor* type = static_cast<const ListBasedDescriptor*>(field->getType());
  Instance items() {
    return Instance(field->getInstance(const_cast<BaseEnumDescriptor*>(enumType)), type);
  }
};

TEST_F(EnumItems, EveryEnumDescriptorsItemsAreEnumeratedAndWritten) {
  ASSERT_TRUE(enumType->getDescriptor()->isADescriptor(BaseEnumDescriptor::getClassDescriptor()));
  EXPECT_EQ(type, DescriptorHelper<Items>::getDescriptor());
  EXPECT_EQ(type->child, EnumItem::getClassDescriptor());
  EXPECT_EQ(Descriptors::get("List<" + EnumItem::getClassDescriptor()->getClassName() + ">"), type);
  const Items& own = enumType->getItems();
  ASSERT_GT(own.getCount(), 1);
  EXPECT_EQ(items().instance, &own);

  StoredEnumerator<Instance> walk;
  type->getEnumerable(walk, items());
  Instance item;
  for (const EnumItem& expected : own) {
    ASSERT_TRUE(walk->getNext(item));
    EXPECT_EQ(item.instance, &expected);
    EXPECT_EQ(item.descriptor, EnumItem::getClassDescriptor());
  }
  EXPECT_FALSE(walk->getNext(item));

  // Each item is written by its class descriptor, one blank between items.
  String text;
  ASSERT_EQ(type->get(items(), Instance(&text, getStringDescriptor())), STATUS_SUCCESS);
  String expected("[");
  for (const EnumItem& i : own) {
    if (&i != own.get()) expected.append(" ");
    String one;
    ASSERT_EQ(EnumItem::getClassDescriptor()->get(Instance(const_cast<EnumItem*>(&i), EnumItem::getClassDescriptor()),
                                                  Instance(&one, getStringDescriptor())),
              STATUS_SUCCESS);
    EXPECT_NE(std::string(one.get()).find(i.text.get()), std::string::npos);
    expected.append(one);
  }
  expected.append("]");
  EXPECT_STREQ(text.get(), expected.get());
}

TEST_F(EnumItems, CopiesKeepValueAndTextWithCountsOfTheirOwn) {
  Items source;
  source.pushBackItem(EnumItem(3, "three"));
  source.pushBackItem(EnumItem(-1, "minus"));
  for (EnumItem& i : source) i.getRefCountedData();  // the source items have count blocks
  Instance from(&source, type);

  Items viaGet, viaSet, appended;
  EXPECT_EQ(type->get(from, Instance(&viaGet, type)), STATUS_SUCCESS);
  EXPECT_EQ(type->set(Instance(&viaSet, type), from), STATUS_SUCCESS);
  Instance second(&source[1], EnumItem::getClassDescriptor());
  EXPECT_TRUE(type->addListItemInstance(Instance(&appended, type), second));
  for (const Items* copy : {&viaGet, &viaSet}) {
    ASSERT_EQ(copy->getCount(), 2);
    EXPECT_EQ((*copy)[0].value, 3);
    EXPECT_STREQ((*copy)[1].text.get(), "minus");
    for (const EnumItem& i : *copy) EXPECT_FALSE(i.hasRefCountedData());
  }
  ASSERT_EQ(appended.getCount(), 1);
  EXPECT_EQ(appended[0].value, -1);
  EXPECT_FALSE(appended[0].hasRefCountedData());

  // A move inside the list (removal at the front) copies too.
  viaGet.removeItemAt(0);
  EXPECT_EQ(viaGet[0].value, -1);
  EXPECT_FALSE(viaGet[0].hasRefCountedData());
}

TEST_F(EnumItems, TextListsAreAnotherTypeBothWays) {
  Items mine;
  mine.pushBackItem(EnumItem(1, "one"));
  List<String> strings;
  strings.pushBackItem(String("one"));
  Instance foreign(&strings, DescriptorHelper<List<String>>::getDescriptor());
  EXPECT_EQ(type->get(Instance(&mine, type), foreign), STATUS_FAILURE);
  EXPECT_EQ(type->set(Instance(&mine, type), foreign), STATUS_FAILURE);
  EXPECT_EQ(strings.getCount(), 1);
  EXPECT_EQ(mine.getCount(), 1);
  EXPECT_EQ(mine[0].value, 1);
}

TEST(ListEnumerables, TextListsAreWalkedFromTheirInstanceAndForeignInstancesGiveNothing) {
  List<String> strings;
  strings.pushBackItem(String("a"));
  strings.pushBackItem(String("b"));
  List<Name> names;
  names.pushBackItem(Name("x"));
  Instance item;

  ListDescriptor<String>::ListEnumerable overStrings(
      Instance(&strings, DescriptorHelper<List<String>>::getDescriptor()));
  ASSERT_TRUE(overStrings.getNext(item));
  EXPECT_EQ(item.instance, &strings[0]);
  EXPECT_EQ(item.descriptor, Descriptors::get("String"));
  ASSERT_TRUE(overStrings.getNext(item));
  EXPECT_EQ(item.instance, &strings[1]);
  EXPECT_FALSE(overStrings.getNext(item));

  ListDescriptor<Name>::ListEnumerable overNames(Instance(&names, DescriptorHelper<List<Name>>::getDescriptor()));
  ASSERT_TRUE(overNames.getNext(item));
  EXPECT_EQ(item.instance, &names[0]);
  EXPECT_EQ(item.descriptor, Descriptors::get("Name"));
  EXPECT_FALSE(overNames.getNext(item));
  EXPECT_EQ(Descriptors::get("List<Name>"), DescriptorHelper<List<Name>>::getDescriptor());

  // A list of another type, or no list, is not walked.
  ListDescriptor<Name>::ListEnumerable wrong(Instance(&strings, DescriptorHelper<List<String>>::getDescriptor()));
  EXPECT_FALSE(wrong.getNext(item));
  ListDescriptor<String>::ListEnumerable none{Instance()};
  EXPECT_FALSE(none.getNext(item));
}

TEST(ListOfU32, IsRegisteredWithItsNativeItem) {
  const Descriptor* list = Descriptors::get("List<U32>");
  ASSERT_TRUE(list);
  EXPECT_EQ(list, DescriptorHelper<List<U32>>::getDescriptor());
  EXPECT_EQ(list->getChildType("item"), Descriptors::get("U32"));
}

}  // namespace

// Value modifiers: the keys of their parameters, and lists combined into one modifier by the
// process's factory.
#include <gtest/gtest.h>

#include <cstring>

#include "exchange/Modifiers.h"
#include "system/text/Hashing.h"

using namespace Vexa::Modifiers;
using Vexa::SharedPtr;

namespace {

template <class M>
SharedPtr<Modifier> make(double a = 0, double b = 0) {
  auto* m = new M();
  if constexpr (std::is_same_v<M, Scale>) m->factor = a;
  if constexpr (std::is_same_v<M, Threshold>) m->threshold = a;
  if constexpr (std::is_same_v<M, Saturation>) {
    m->minimum = a;
    m->maximum = b;
  }
  return SharedPtr<Modifier>(m);
}

U32 crcOf(std::initializer_list<double> values) {
  unsigned char bytes[16];
  std::memcpy(bytes, values.begin(), values.size() * 8);
  return Hashing::computeCRC32(bytes, values.size() * 8);
}

TEST(ModifierKeys, KeysOfTheParametersWithinOneClass) {
  EXPECT_EQ(make<Scale>(2.0)->getUniqueKey(), make<Scale>(2.0)->getUniqueKey());
  EXPECT_NE(make<Scale>(2.0)->getUniqueKey(), make<Scale>(-2.0)->getUniqueKey());
  EXPECT_EQ(make<Scale>(2.0)->getUniqueKey(), crcOf({2.0}));
  EXPECT_EQ(make<Threshold>(0.5)->getUniqueKey(), crcOf({0.5}));
  // Only unique within a class: a threshold of 2 has the key of a factor of 2.
  EXPECT_EQ(make<Threshold>(2.0)->getUniqueKey(), make<Scale>(2.0)->getUniqueKey());
  EXPECT_EQ(make<Saturation>(-10, 10)->getUniqueKey(), crcOf({-10.0, 10.0}));
  EXPECT_NE(make<Saturation>(-10, 10)->getUniqueKey(), make<Saturation>(10, -10)->getUniqueKey());
  for (const auto& m : {make<Modifier>(), make<None>(), make<Copy>(), make<ModifierList>()}) EXPECT_EQ(m->getUniqueKey(), 0u);
}

TEST(ModifierKeys, GroupKeyKeepsTheClassOrder) {
  List<SharedPtr<Modifier>> scaleThenThreshold, thresholdThenScale;
  scaleThenThreshold.pushBackItem(make<Scale>(2));
  scaleThenThreshold.pushBackItem(make<Threshold>(1));
  thresholdThenScale.pushBackItem(make<Threshold>(1));
  thresholdThenScale.pushBackItem(make<Scale>(2));
  EXPECT_EQ(ModifiersFactory::getGroupKey(scaleThenThreshold),
            String("Vexa::Modifiers::Scale,Vexa::Modifiers::Threshold"));
  EXPECT_EQ(ModifiersFactory::getGroupKey(thresholdThenScale),
            String("Vexa::Modifiers::Threshold,Vexa::Modifiers::Scale"));
  scaleThenThreshold.pushBackItem(make<Saturation>());
  EXPECT_EQ(ModifiersFactory::getGroupKey(scaleThenThreshold),
            String("Vexa::Modifiers::Scale,Vexa::Modifiers::Threshold,Vexa::Modifiers::Saturation"));
}

// A group that a test registers, for "Scale,Saturation" only; it declines a factor of 0.
class ScaleThenLimit : public BaseModifierGroup {
 public:
  Modifier* createModifier(const List<SharedPtr<Modifier>>& modifiers) override {
    ++calls;
    auto* scale = static_cast<Scale*>(modifiers[0].get());
    if (scale->factor == 0) return nullptr;
    auto* made = new Scale();
    made->factor = scale->factor * 10;
    return made;
  }
  int calls = 0;
};

TEST(ModifierFactory, CombinesNoneOneOrAGroupOfModifiers) {
  ModifiersFactory* factory = ModifiersFactory::getFactory();
  ASSERT_TRUE(factory);
  EXPECT_EQ(Globals::getInstance()->get("ModifiersFactory"), factory);

  ModifierList list;
  SharedPtr<Modifier> none = list.convert();
  ASSERT_TRUE(none);
  EXPECT_EQ(none->getDescriptor(), None::getClassDescriptor());
  EXPECT_NE(list.convert().get(), none.get());

  SharedPtr<Modifier> scale = make<Scale>(3);
  list.insert(scale);
  EXPECT_EQ(list.convert().get(), scale.get());

  // No group for the key: an empty pointer, which callers take as no connection.
  list.insert(make<Saturation>(-1, 1));
  EXPECT_FALSE(list.convert());

  ScaleThenLimit group;
  factory->groups.insertItem("Vexa::Modifiers::Scale,Vexa::Modifiers::Saturation", &group);
  SharedPtr<Modifier> combined = list.convert();
  ASSERT_TRUE(combined);
  EXPECT_EQ(static_cast<Scale*>(combined.get())->factor, 30);
  static_cast<Scale*>(scale.get())->factor = 0;
  EXPECT_FALSE(list.convert());
  EXPECT_EQ(group.calls, 2);
  factory->groups.removeItem(String("Vexa::Modifiers::Scale,Vexa::Modifiers::Saturation"));
}

TEST(ModifierFactory, ListsHoldReferencesNotCopies) {
  SharedPtr<Modifier> scale = make<Scale>(2);
  {
    ModifierList list;
    list.insert(scale);
    list.insert(scale);
    EXPECT_EQ(scale->getRefCountedData()->getDataRefCount(), 3);
  }
  EXPECT_EQ(scale->getRefCountedData()->getDataRefCount(), 1);
  // Held as the base, an object tells its own class.
  for (const auto& m : {make<Copy>(), make<Saturation>(), make<ModifierList>()})
    EXPECT_NE(m->getDescriptor(), Modifier::getClassDescriptor());
}

}  // namespace

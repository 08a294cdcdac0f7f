#include "framework/reflection/EnumDescriptor.h"

#include "framework/reflection/NativeDescriptor.h"
#include "framework/reflection/ValueDescriptors.h"

void BaseEnumDescriptor::SerializeEnumCodeParser::addItem(const String& text, Integer value) {
  mItems.pushBackItem(EnumItem(value, text));
  // Wraps instead of overflowing after the largest value.
  mValue = Integer(U32(value) + 1u);
}

void BaseEnumDescriptor::serializeEnum(const String&, const String& code, List<EnumItem>& items) {
  SerializeEnumCodeParser parser(items);
  parser.parse(code);
}

void BaseEnumDescriptor::indexItems() {
  mIndexSize = 0;
  const Integer n = mItems.getCount();
  if (n == 0) return;
  Integer lo = mItems[0].value, hi = lo;
  for (const EnumItem& item : mItems) {
    if (item.value < lo) lo = item.value;
    if (item.value > hi) hi = item.value;
  }
  if (I64(hi) - I64(lo) >= kIndexSpan) return;
  for (const EnumItem*& first : mFirstOfValue) first = nullptr;
  for (Integer k = n - 1; k >= 0; --k) mFirstOfValue[mItems[k].value - lo] = mItems.get() + k;
  mIndexBase = lo;
  mIndexSize = hi - lo + 1;
  mIndexedItems = mItems.get();
  mIndexedCount = n;
}

void* BaseEnumDescriptor::createInstance() const { return new (std::nothrow) Integer(0); }

void BaseEnumDescriptor::deleteInstance(void* instance) const { delete static_cast<Integer*>(instance); }

const Descriptor* BaseEnumDescriptor::getClassDescriptor() {
  return ClassDescriptorBuilder<BaseEnumDescriptor, Descriptor>::build("BaseEnumDescriptor", [](auto& b) {
    b.field("mItems", &BaseEnumDescriptor::mItems);
  });
}

const Descriptor* BaseEnumDescriptor::EnumItem::getClassDescriptor() {
  return ClassDescriptorBuilder<EnumItem, Empty, BaseEnumDescriptor>::build("BaseEnumDescriptor::EnumItem", [](auto& b) {
    b.field("value", &EnumItem::value);
    b.field("text", &EnumItem::text);
  });
}

namespace {
// The enum item list comes with the enum descriptor's class; List<U32> is made here too.
bool registrator = BaseEnumDescriptor::getClassDescriptor() && BaseEnumDescriptor::EnumItem::getClassDescriptor() &&
                   DescriptorHelper<List<U32>>::getDescriptor();
}  // namespace

#pragma once
// Enum types described from their declaration text. An enum type E is a class holding one
// 32-bit item value; its getClassDescriptor makes a GenericEnumDescriptor<E> once, from the
// registered name and the declaration text, and from then on the descriptor converts values
// to and from item texts, copies values between instances of E, lists its items and writes
// an item text into a caller's buffer without allocating (for real-time threads).
#include "framework/reflection/EnumCodeParser.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/ListDescriptor.h"

class BaseEnumDescriptor : public Descriptor {
 public:
  class EnumItem : public Vexa::RefCounted {
   public:
    EnumItem() = default;
    EnumItem(Integer value, const String& text) : value(value), text(text) {}
    EnumItem(const EnumItem& other) : Vexa::RefCounted(other), value(other.value), text(other.text) {}
    EnumItem& operator=(const EnumItem& other) {
      value = other.value;
      text = other.text;
      return *this;
    }
    ~EnumItem() override = default;
    static const Descriptor* getClassDescriptor();
    const Descriptor* getDescriptor() const { return getClassDescriptor(); }

    Integer value = 0;
    String text;
  };

  // Numbers the parsed items into a list: values count up from 0 and an explicit value
  // restarts the count after it.
  class SerializeEnumCodeParser : public EnumCodeParser {
   public:
    explicit SerializeEnumCodeParser(List<EnumItem>& items) : mItems(items) {}
    void onItem(const String& name) override { addItem(name, mValue); }
    void onItem(const String& name, Integer value) override { addItem(name, value); }
    void onItem(const String&, const String& text) override { addItem(text, mValue); }
    void onItem(const String&, Integer value, const String& text) override { addItem(text, value); }
    void addItem(const String& text, Integer value);

    Integer mValue = 0;
    List<EnumItem>& mItems;
  };

  BaseEnumDescriptor() = default;
  explicit BaseEnumDescriptor(const String& name) : Descriptor(name) {}
  BaseEnumDescriptor& operator=(const BaseEnumDescriptor& other) {
    Descriptor::operator=(other);
    mItems = other.mItems;
    indexItems();
    return *this;
  }
  const Descriptor* getDescriptor() const override { return getClassDescriptor(); }
  ~BaseEnumDescriptor() override = default;
  // A zeroed 32-bit value; null when the storage is refused.
  void* createInstance() const override;
  void deleteInstance(void* instance) const override;
  bool isEnum() const override { return true; }

  const List<EnumItem>& getItems() const { return mItems; }
  // Parses code into items; name is not used.
  static void serializeEnum(const String& name, const String& code, List<EnumItem>& items);
  static const Descriptor* getClassDescriptor();

  List<EnumItem> mItems;

  // Indexes the items by value when their values lie within a span of kIndexSpan; done once
  // the items are made, and to be done again by whoever edits them later (they are fixed
  // once parsed). Without an index, values are found by a scan of the items; so are they when
  // the number of items, their storage or the value of the item the index points at changed.
  void indexItems();

 protected:
  // The first item of value, or null. Inline: the real-time text of a value is built on it.
  const EnumItem* findValue(Integer value) const {
    // Without an index its size is 0 and no value is within it.
    const Natural at = Natural(value) - Natural(mIndexBase);
    if (at < Natural(mIndexSize) && mItems.get() == mIndexedItems && mItems.getCount() == mIndexedCount) [[likely]] {
      const EnumItem* item = mFirstOfValue[at];
      // The item is checked, so an item edited since the index was made is found by the scan.
      if (item && item->value == value) [[likely]] return item;
    }
    for (const EnumItem& item : mItems)
      if (item.value == value) return &item;
    return nullptr;
  }

 private:
  static constexpr Integer kIndexSpan = 64;
  // The item list, item count and smallest value the index was made for; 0 values: none.
  const EnumItem* mIndexedItems = nullptr;
  Integer mIndexedCount = 0;
  Integer mIndexBase = 0;
  Integer mIndexSize = 0;
  // Per value from mIndexBase on, its first item in mIndexedItems, or null.
  const EnumItem* mFirstOfValue[kIndexSpan] = {};
};

// The descriptor of one enum type E (whose instances are one 32-bit value).
template <class E>
class GenericEnumDescriptor : public BaseEnumDescriptor {
 public:
  static_assert(sizeof(E) == sizeof(Integer), "an enum value is one 32-bit integer");
  explicit GenericEnumDescriptor(const String& name) : BaseEnumDescriptor(name) {}

  // Into an E (copy) or a String (the first item of the value; an unknown value leaves the
  // String unchanged).
  Status get(const Instance& source, const Instance& target) const override {
    if (!source.instance || !target.instance || !target.descriptor) return STATUS_FAILURE;
    Integer value = *static_cast<const Integer*>(source.instance);
    if (target.descriptor->isADescriptor(E::getClassDescriptor())) {
      *static_cast<Integer*>(target.instance) = value;
      return STATUS_SUCCESS;
    }
    if (target.descriptor->isADescriptor(getStringDescriptor())) {
      if (const EnumItem* item = findValue(value)) *target.get<String>() = item->text;
      return STATUS_SUCCESS;
    }
    return STATUS_FAILURE;
  }
  // From a String only: the first item whose text equals it, else the first item. Without
  // items nothing is stored (-1).
  Status set(const Instance& target, const Instance& source) const override {
    if (!target.instance || !source.instance || !source.descriptor ||
        !source.descriptor->isADescriptor(getStringDescriptor()) || mItems.isEmpty())
      return STATUS_FAILURE;
    const String& text = *source.get<String>();
    Integer value = mItems[0].value;
    for (const EnumItem& item : mItems)
      if (item.text == text) {
        value = item.value;
        break;
      }
    *static_cast<Integer*>(target.instance) = value;
    return STATUS_SUCCESS;
  }
  // The text of the first item of the value, within bufferSize (NUL included); an unknown
  // value writes the empty text. Allocates nothing and takes no lock.
  Status getAsStringRT(const Instance& instance, Integer bufferSize, char* buffer, Integer& length) const override {
    if (!instance.instance) return STATUS_FAILURE;
    length = 0;
    if (!buffer || bufferSize <= 0) return STATUS_SUCCESS;
    const EnumItem* item = findValue(*static_cast<const Integer*>(instance.instance));
    if (!item) {
      buffer[0] = 0;
      return STATUS_SUCCESS;
    }
    // RTvalueToString's "%s" with the text's length already known.
    length = RTtextToString(item->text.get(), size_t(item->text.getCount()), size_t(bufferSize), buffer);
    return STATUS_SUCCESS;
  }
};

// The create-once steps of an enum type's getClassDescriptor: the cached descriptor, else
// the one registered under the name, else a new GenericEnumDescriptor<E> filled from the
// declaration text. Null when the storage is refused; the next call tries again.
template <class E>
const Descriptor* getEnumDescriptor(const char* registeredName, const char* shortName, const char* code) {
  using D = GenericEnumDescriptor<E>;
  const Descriptor* found = UniqueDescriptorCache<D>::instance.load(std::memory_order_acquire);
  if (found) return found;
  ScopedLock hold(Descriptors::getLock());
  found = UniqueDescriptorCache<D>::instance.load(std::memory_order_relaxed);
  if (found) return found;
  String name(registeredName);
  found = Descriptors::get(name);
  if (!found) {
    void* storage = createNew(sizeof(D), 1, "GenericEnumDescriptor", __FILE__, __LINE__);
    if (!storage) return nullptr;
    D* made = new (storage) D(name);
    BaseEnumDescriptor::serializeEnum(String(shortName), String(code), made->mItems);
    made->indexItems();
    found = made;
  }
  UniqueDescriptorCache<D>::instance.store(found, std::memory_order_release);
  return found;
}

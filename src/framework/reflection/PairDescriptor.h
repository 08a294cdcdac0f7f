#pragma once
// The descriptor of Pair<K,V>: two reflected fields "key" (the index member) and "value",
// the same two child types, a one-line text form "key value", value transfer with other
// pairs of its type and with text, and a binary form (the key's, then the value's, no
// header) for the push connections.
#include <algorithm>
#include <cstring>
#include <new>

#include "framework/reflection/InstanceList.h"
#include "framework/reflection/ValueText.h"
#include "system/io/Reader.h"
#include "system/io/Writer.h"

class PairBaseDescriptor : public Descriptor {
 public:
  explicit PairBaseDescriptor(const String& name) : Descriptor(name) {}
  // out := {the pair's key member, key_descriptor}; false for the base or a null pair.
  virtual bool getKeyInstance(const Instance&, Instance&) const { return false; }
  // out := {the pair's value member, value_descriptor}; false for the base or a null pair.
  virtual bool getValueInstance(const Instance&, Instance&) const { return false; }

  // Borrowed registered descriptors of the two parts, and the two fields in this
  // descriptor's own fields map.
  const Descriptor* key_descriptor = nullptr;
  const Descriptor* value_descriptor = nullptr;
  const Field* field_key = nullptr;
  const Field* field_value = nullptr;
};

template <class K, class V>
class PairDescriptor : public PairBaseDescriptor {
 public:
  using PairType = Pair<K, V>;

  explicit PairDescriptor(const String& name) : PairBaseDescriptor(name) {
    // Room for both fields first: the stored "key" field must not move when "value" comes.
    fields.setCapacity(std::max<Integer>(fields.getCount(), 2));
    addFieldOfType("key", DescriptorHelper<K>::getDescriptor(), memberOffset<PairType>(&PairType::index));
    addFieldOfType("value", DescriptorHelper<V>::getDescriptor(), memberOffset<PairType>(&PairType::value));
    field_key = getField("key");
    field_value = getField("value");
    addChildType("key", DescriptorHelper<K>::getDescriptor());
    addChildType("value", DescriptorHelper<V>::getDescriptor());
    key_descriptor = getChildType("key");
    value_descriptor = getChildType("value");
    if constexpr (std::is_arithmetic_v<K> && std::is_arithmetic_v<V>)
      nativeParts = isNativePart<K>(key_descriptor) && isNativePart<V>(value_descriptor);
  }

  // A default pair owned by the caller; native parts start at zero.
  void* createInstance() const override {
    PairType* pair = new (std::nothrow) PairType();
    if (!pair) return nullptr;
    if constexpr (std::is_arithmetic_v<K>) pair->index = K();
    if constexpr (std::is_arithmetic_v<V>) pair->value = V();
    return pair;
  }
  void deleteInstance(void* pair) const override { delete static_cast<PairType*>(pair); }
  MemSize getTypeSize() const override { return sizeof(PairType); }

  // Appends "key value"; a part without text shows as "[" + its class name + "]".
  Status getValue(const Field*, void* pair, String& text) const override {
    if (!pair) return STATUS_FAILURE;
    const PairType& p = *static_cast<const PairType*>(pair);
    appendValueText(p.index, text);
    text.append(" ");
    appendValueText(p.value, text);
    return STATUS_SUCCESS;
  }
  // Exactly two blank-separated parts, else -1 and the pair is unchanged; a part that does
  // not convert keeps what the conversion left.
  Status setValue(const Field*, void* pair, const String& text) const override {
    if (!pair) return STATUS_FAILURE;
    List<String> tokens;
    text.splitString(' ', tokens);
    if (tokens.getCount() != 2) return STATUS_FAILURE;
    PairType& p = *static_cast<PairType*>(pair);
    readValueText(tokens[0], p.index);
    readValueText(tokens[1], p.value);
    return STATUS_SUCCESS;
  }

  bool canBinarize() const override {
    return value_descriptor && value_descriptor->canBinarize() && key_descriptor && key_descriptor->canBinarize();
  }

  // Into a pair of this type (both parts assigned) or appended to a String as the text form;
  // any other destination is left alone (0).
  Status get(const Instance& source, const Instance& destination) const override {
    if (!source.instance || !destination.instance || !destination.descriptor) return STATUS_FAILURE;
    if (destination.descriptor->isADescriptor(this)) {
      assign(*destination.get<PairType>(), *source.get<PairType>());
      return STATUS_SUCCESS;
    }
    if (destination.descriptor->isADescriptor(getStringDescriptor()))
      return getValue(nullptr, source.instance, *destination.get<String>());
    return STATUS_SUCCESS;
  }
  // From a pair of this type or from the text form; anything else is refused (-1).
  Status set(const Instance& destination, const Instance& source) const override {
    if (!destination.instance || !source.instance || !source.descriptor) return STATUS_FAILURE;
    if (source.descriptor->isADescriptor(this)) {
      assign(*destination.get<PairType>(), *source.get<PairType>());
      return STATUS_SUCCESS;
    }
    if (source.descriptor->isADescriptor(getStringDescriptor()))
      return setValue(nullptr, destination.instance, *source.get<String>());
    return STATUS_FAILURE;
  }

  // The key's binary form, then the value's; a part without one adds nothing.
  Status binarize(const Instance& pair, Writer* writer) const override {
    if (!pair.instance || !writer) return STATUS_FAILURE;
    PairType& p = *pair.get<PairType>();
    if constexpr (std::is_arithmetic_v<K> && std::is_arithmetic_v<V>) {
      if (nativeParts) {
        writer->writeItem(p.index);
        writer->writeItem(p.value);
        return STATUS_SUCCESS;
      }
    }
    key_descriptor->binarize(Instance(&p.index, key_descriptor), writer);
    value_descriptor->binarize(Instance(&p.value, value_descriptor), writer);
    return STATUS_SUCCESS;
  }
  // Reads what binarize wrote. The bytes come from a peer: when a part with a binary form
  // cannot be read (short input, a string count out of range), nothing is consumed and the
  // pair is unchanged (-1). A part without a binary form reads nothing and keeps its value.
  Status unbinarize(Reader* reader, const Instance& pair) const override {
    if (!pair.instance || !reader) return STATUS_FAILURE;
    PairType& p = *pair.get<PairType>();
    if constexpr (std::is_arithmetic_v<K> && std::is_arithmetic_v<V>) {
      if (nativeParts) {
        if (reader->getRemaining() < Integer(sizeof(K) + sizeof(V))) return STATUS_FAILURE;
        reader->readItem(p.index);
        reader->readItem(p.value);
        return STATUS_SUCCESS;
      }
    }
    Reader probe(*reader);
    const bool keyRead = key_descriptor->canBinarize(), valueRead = value_descriptor->canBinarize();
    K key{};
    V value{};
    if (keyRead && key_descriptor->unbinarize(&probe, Instance(&key, key_descriptor)) == STATUS_FAILURE)
      return STATUS_FAILURE;
    if (valueRead && value_descriptor->unbinarize(&probe, Instance(&value, value_descriptor)) == STATUS_FAILURE)
      return STATUS_FAILURE;
    if (keyRead) p.index = key;
    if (valueRead) p.value = value;
    *reader = probe;
    return STATUS_SUCCESS;
  }
  // Native parts: every complete value of the run is read in one loop; stray bytes after
  // the last one are refused, as a single read of them would be.
  Status unbinarizeRun(Reader* reader, const Instance& pair) const override {
    if constexpr (std::is_arithmetic_v<K> && std::is_arithmetic_v<V>) {
      if (nativeParts && reader && pair.instance) {
        PairType& p = *pair.get<PairType>();
        constexpr Integer size = Integer(sizeof(K) + sizeof(V));
        Integer left = reader->getRemaining();
        for (; left >= size; left -= size) {
          reader->readItem(p.index);
          reader->readItem(p.value);
        }
        return left == 0 ? STATUS_SUCCESS : STATUS_FAILURE;
      }
    }
    return PairBaseDescriptor::unbinarizeRun(reader, pair);
  }
  // Native parts: the key and value items of every pair of the run, written in a few large
  // pieces. A pair without padding, in a list without gaps, is its own binary form, and the
  // list's memory goes out as it is; other pairs are packed item by item into a buffer first.
  bool binarizeRun(const InstanceList& values, Writer* writer) const override {
    if constexpr (std::is_arithmetic_v<K> && std::is_arithmetic_v<V>) {
      if (!nativeParts || !writer) return false;
      // No item to enumerate: nothing to write, as value by value.
      if (values.mCount <= 0 || values.mSize <= 0) return true;
      // A null pair fails in binarize: left to the caller, which reports it.
      if (!values.mFirst) return false;
      constexpr size_t form = sizeof(K) + sizeof(V);
      const char* at = static_cast<const char*>(values.mFirst);
      const size_t stride = size_t(values.mSize);
      size_t left = size_t(values.mCount);
      if constexpr (sizeof(PairType) == form) {
        if (stride == form) {
          // Pieces of a megabyte: a write takes an Integer count of bytes.
          constexpr size_t piece = (size_t(1) << 20) / form;
          while (left > 0) {
            const size_t n = std::min(left, piece);
            writer->writeItems(at, Integer(n * form));
            at += n * form;
            left -= n;
          }
          return true;
        }
      }
      char packed[4096 / form * form];
      while (left > 0) {
        const size_t n = std::min(left, sizeof packed / form);
        char* out = packed;
        for (size_t i = 0; i < n; ++i, at += stride, out += form) {
          const PairType* p = reinterpret_cast<const PairType*>(at);
          std::memcpy(out, &p->index, sizeof(K));
          std::memcpy(out + sizeof(K), &p->value, sizeof(V));
        }
        writer->writeItems(packed, Integer(out - packed));
        left -= n;
      }
      return true;
    }
    return false;
  }
  // The key decides whether a pair may be saved, never the value.
  void getSerializableCandidate(const Instance& pair, Instance& candidate) const override {
    candidate.set(pair.instance ? field_key->getInstance(pair.instance) : nullptr, key_descriptor);
  }

  bool getKeyInstance(const Instance& pair, Instance& out) const override {
    if (!pair.instance) return false;
    out.set(&pair.get<PairType>()->index, key_descriptor);
    return true;
  }
  bool getValueInstance(const Instance& pair, Instance& out) const override {
    if (!pair.instance) return false;
    out.set(&pair.get<PairType>()->value, value_descriptor);
    return true;
  }

 private:
  // A part whose descriptor is the native one of its type: its binary form is one item of
  // that type, so a pair of two such parts is read and written without asking them, once
  // per pushed value.
  template <class T>
  static bool isNativePart(const Descriptor* part) {
    return part && part == DescriptorHelper<T>::getDescriptor() && part->isNative() && part->canBinarize() &&
           part->getTypeSize() == MemSize(sizeof(T));
  }
  bool nativeParts = false;

  static void assign(PairType& to, const PairType& from) {
    if (&to == &from) return;
    to.index = from.index;
    to.value = from.value;
  }
};

// "Pair<" + key class name + "," + value class name + ">", the key's descriptor made first.
// Null, and nothing made, while an element cannot be made.
template <class K, class V>
struct DescriptorHelper<Pair<K, V>> {
  static const Descriptor* getDescriptor() {
    using D = PairDescriptor<K, V>;
    const Descriptor* cached = UniqueDescriptorCache<D>::instance.load(std::memory_order_acquire);
    if (cached) return cached;
    const Descriptor* key = DescriptorHelper<K>::getDescriptor();
    const Descriptor* value = DescriptorHelper<V>::getDescriptor();
    if (!key || !value) return nullptr;
    return getUniqueDescriptor<D>(Descriptor::makeName("Pair", key, value));
  }
};

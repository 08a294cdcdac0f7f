#pragma once
// Decodes a document into one given instance instead of creating new ones: either one
// structure named by the value's type (or a base of it), or named values at the top, each
// converted from the type it names. A class value's set from JSON text goes through it.
#include <type_traits>

#include "framework/reflection/Descriptor.h"
#include "framework/serialization/InstanceDecoderTranslator.h"

class SingleValueTranslatorBase : public InstanceDecoderTranslator {
 public:
  explicit SingleValueTranslatorBase(const Instance& value) : valueInstance(value) {}

  void onCompleted() override {}
  // The value itself for the top structure; instances nested in it (inline links and
  // polymorphic items) are new ones of their named types.
  void* getNewTopInstance(const Descriptor* type) override;
  bool checkTopInstanceType(const Descriptor* type) override;
  void prepareToDecodeInstance(const Descriptor* type, void*& targetArray,
                               const ListBasedDescriptor*& arrayDescriptor) override;
  bool onValueProcessing(const Descriptor* type) override { return type != nullptr; }
  Status postOnValue(DecoderContext& context, const String& name, const String& value) override;
  Status onValueImpl(DecoderContext& context, const Descriptor* type, const String& text, const Instance& target);

 protected:
  bool isNewInstance(const void* instance) const override { return instance != valueInstance.instance; }

  Instance valueInstance;
};

// The descriptor a value of T is decoded under: the value's own (most derived) descriptor
// for an object of the tree, else T's registered one.
template <class T>
const Descriptor* singleValueDescriptor(const T& value) {
  if constexpr (std::is_polymorphic_v<T> && std::is_base_of_v<Object, T>)
    return value.getDescriptor();
  else
    return DescriptorHelper<T>::getDescriptor();
}

template <class T>
class SingleValueTranslator : public SingleValueTranslatorBase {
 public:
  explicit SingleValueTranslator(T& value)
      : SingleValueTranslatorBase(Instance(&value, singleValueDescriptor(value))) {}
};

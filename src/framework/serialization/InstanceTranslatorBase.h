#pragma once
// The translators that make new instances from a document: InstanceTranslatorBase creates the
// types the document names, collects the decoded objects and tells them, and its Context, when
// the document is complete; InstanceTranslator over T keeps the first top-level instance of
// type T as the result of a load.
#include "framework/reflection/Descriptor.h"
#include "framework/serialization/InstanceDecoderTranslator.h"

class InstanceTranslatorBase : public InstanceDecoderTranslator {
 public:
  explicit InstanceTranslatorBase(Context* context);
  // The document's top structures and values are the fields of instance.
  InstanceTranslatorBase(Instance& instance, Context* context);
  // The document's top structures are the content of field of instance.
  InstanceTranslatorBase(Instance& instance, const Field* field, Context* context);

  void onCompleted() override;
  void* getNewTopInstance(const Descriptor* type) override;
  void afterTopInstanceDecoded(bool isTop, void* instance, const Descriptor* type) override;
  virtual void onTopInstanceCreated(void* instance, const Descriptor* type) = 0;
  // onDeserialized of every collected object, in order, without telling the Context.
  void onAllObjectsDeserialized();

 protected:
  // Not owned: the objects belong to the tree or to the caller.
  List<Object*> objects;
};

template <class T>
class InstanceTranslator : public InstanceTranslatorBase {
 public:
  using InstanceTranslatorBase::InstanceTranslatorBase;

  // The first top-level instance whose type is T's (or derives from it) wins.
  void onTopInstanceCreated(void* instance, const Descriptor* type) override {
    if (created || !instance || !type) return;
    const Descriptor* target = DescriptorHelper<T>::getDescriptor();
    if (target && type->isADescriptor(target)) created = static_cast<T*>(instance);
  }
  const T* getCreatedInstance() const { return created; }

 protected:
  T* created = nullptr;
};

#pragma once
// An object of the tree is copied by writing it out and reading it back under another name:
// CloneSerializer is the writing half (tiny binary, linked objects as names), CloneTranslator
// the reading half, which renames the copy while it builds it.
#include "framework/serialization/InstanceTranslatorBase.h"
#include "framework/serialization/Serializer.h"

class CloneSerializer : public Serializer {
 public:
  CloneSerializer();

  // A copy of source named newName under source's root, built by Object::clone; null when
  // the copy could not be written or read back. The copy travels in tiny binary; the other
  // formats are there to compare with.
  static Object* clone(const Object& source, const Name& newName, Format::Type format = Format::TINY_BINARY);
};

class CloneTranslator : public InstanceTranslator<Object> {
 public:
  CloneTranslator(Context* context, const Name& newName, const Name& oldName)
      : InstanceTranslator<Object>(context), newName(newName), oldName(oldName) {}

  // The source's name becomes the copy's. Any other name stays as it is and takes nothing
  // from the object that holds it: a copy must not change the tree around it.
  void onFieldName(Name& name) override;

 private:
  Name newName;
  Name oldName;
};

#pragma once
// Decodes one new object into a link field of an existing owner (the "create" command's
// object given as a document for a link field).
#include "framework/serialization/InstanceTranslatorBase.h"

class LinkObjectTranslator : public InstanceTranslator<Object> {
 public:
  LinkObjectTranslator(Instance& owner, const Field* linkField, Context* context)
      : InstanceTranslator<Object>(owner, linkField, context) {}
  Status onStructureBegin(DecoderContext& context, const String& name) override;
};

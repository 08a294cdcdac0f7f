#pragma once
// Decodes one new item into a list field of an existing owner, at a given position (the
// "create" command's item given as a document for a list field).
#include "framework/serialization/InstanceTranslatorBase.h"

class ListItemObjectTranslator : public InstanceTranslator<Object> {
 public:
  ListItemObjectTranslator(Instance& owner, const Field* listField, Context* context, int index)
      : InstanceTranslator<Object>(owner, listField, context) {
    listItemIndex = index;
  }
  Status onStructureBegin(DecoderContext& context, const String& name) override;
};

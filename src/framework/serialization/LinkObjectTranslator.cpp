#include "framework/serialization/LinkObjectTranslator.h"

#include "framework/reflection/Field.h"
#include "system/core/Log.h"

Status LinkObjectTranslator::onStructureBegin(DecoderContext& context, const String& name) {
  // Structures inside the new object are the base's business alone.
  bool top = context.dataContext == &firstState;
  if (InstanceTranslator<Object>::onStructureBegin(context, name) == STATUS_FAILURE)
    return Log::report(STATUS_FAILURE, "ObjectTranslator::onStructureBegin(context, name)",
                       "Status LinkObjectTranslator::onStructureBegin(DecoderContext &, const String &)",
                       "ComponentCommon/Framework/LinkObjectTranslator", 6);
  if (!top) return STATUS_SUCCESS;
  const Field* field = firstState.field;
  if (!field || !field->getType() || !field->getType()->isLink()) return STATUS_FAILURE;
  if (firstState.createdInstance) {
    Object* object = static_cast<Object*>(firstState.createdInstance);
    field->setInstance(Instance(firstState.instance, firstState.instanceDescriptor),
                       Instance(object, object->getDescriptor()));
    placed(object);
  }
  onTopInstanceCreated(firstState.createdInstance, firstState.createdInstanceDescriptor);
  return STATUS_SUCCESS;
}

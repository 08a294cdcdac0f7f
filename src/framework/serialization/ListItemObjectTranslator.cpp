#include "framework/serialization/ListItemObjectTranslator.h"

#include "system/core/Log.h"

Status ListItemObjectTranslator::onStructureBegin(DecoderContext& context, const String& name) {
  bool top = context.dataContext == &firstState;
  if (InstanceTranslator<Object>::onStructureBegin(context, name) == STATUS_FAILURE)
    return Log::report(STATUS_FAILURE, "ObjectTranslator::onStructureBegin(context, name)",
                       "Status ListItemObjectTranslator::onStructureBegin(DecoderContext &, const String &)",
                       "ComponentCommon/Framework/ListItemObjectTranslator", 7);
  if (top) onTopInstanceCreated(firstState.createdInstance, firstState.createdInstanceDescriptor);
  return STATUS_SUCCESS;
}

#include "framework/serialization/SingleValueTranslator.h"

#include "framework/reflection/ListBasedDescriptor.h"
#include "system/core/Log.h"

namespace {
const char* const kFunction =
    "Status SingleValueTranslatorBase::onValueImpl(DecoderContext &, const Descriptor *, const String &, Instance &)";
const char* const kFile = "ComponentCommon/Framework/SingleValueTranslator";
}  // namespace

void* SingleValueTranslatorBase::getNewTopInstance(const Descriptor* type) {
  // Handing the value out below the top would make it its own link target or owned item.
  if (getDepth() == 0) return valueInstance.instance;
  return type ? type->createInstance() : nullptr;
}

bool SingleValueTranslatorBase::checkTopInstanceType(const Descriptor* type) {
  if (!type || !valueInstance.descriptor) return false;
  return type->hasSameName(valueInstance.descriptor) || valueInstance.descriptor->isADescriptor(type);
}

void SingleValueTranslatorBase::prepareToDecodeInstance(const Descriptor* type, void*& targetArray,
                                                        const ListBasedDescriptor*& arrayDescriptor) {
  targetArray = valueInstance.instance;
  arrayDescriptor = type && type->isArray() ? static_cast<const ListBasedDescriptor*>(type) : nullptr;
}

Status SingleValueTranslatorBase::postOnValue(DecoderContext& context, const String& name, const String& value) {
  const Descriptor* type = Descriptors::get(name);
  if (!type) return STATUS_FAILURE;
  return onValueImpl(context, type, value, valueInstance);
}

Status SingleValueTranslatorBase::onValueImpl(DecoderContext&, const Descriptor* type, const String& text,
                                              const Instance& target) {
  if (!type || !target.instance || !target.descriptor) return STATUS_FAILURE;
  String value = text;
  Instance source(&value, getStringDescriptor());
  if (type == target.descriptor || target.descriptor->isADescriptor(type)) return type->set(target, source);
  // Another type named: the text is read as that type, then converted into the target.
  void* temporary = type->createInstance();
  if (!temporary) return STATUS_FAILURE;
  Instance i(temporary, type);
  Status s = STATUS_SUCCESS;
  if (type->set(i, source) == STATUS_FAILURE)
    s = Log::report(STATUS_FAILURE, "descriptor->set(i, Instance(&value))", kFunction, kFile, 47);
  else if (target.descriptor->set(target, i) == STATUS_FAILURE)
    s = Log::report(STATUS_FAILURE, "target.getType()->set(target, i)", kFunction, kFile, 48);
  type->deleteInstance(temporary);
  return s;
}

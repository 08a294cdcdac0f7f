// Reading, writing and calling an object's reflected members by name, through its class
// descriptor. Missing members are a normal answer for callers that probe (commands, peers),
// so they give -1 without a log line; a member that exists and fails is reported.
#include "framework/object/Object.h"
#include "framework/reflection/Descriptor.h"
#include "framework/reflection/Field.h"
#include "framework/reflection/FieldInstance.h"
#include "framework/reflection/Method.h"
#include "framework/reflection/ValueDescriptors.h"
#include "system/core/Commands.h"
#include "system/core/Log.h"

namespace {
Status reportFailure(const char* expression, const char* signature, int line) {
  return Log::report(STATUS_FAILURE, expression, signature, __FILE__, line);
}

// The cursor ended on an item of a list field without callbacks of its own.
bool isListItem(const FieldInstance& cursor) {
  const Field* field = cursor.getField();
  return cursor.getListItemIndex() >= 0 && !field->hasGetter() && !field->hasSetter();
}

Status readItem(const FieldInstance& cursor, const Instance& data) {
  const Instance& item = cursor.getInstance();
  return item.instance && item.descriptor ? item.descriptor->get(item, data) : STATUS_FAILURE;
}

Status writeItem(const FieldInstance& cursor, const Instance& data) {
  const Instance& item = cursor.getInstance();
  return item.instance && item.descriptor ? item.descriptor->set(item, data) : STATUS_FAILURE;
}
}  // namespace

Status Object::setProperty(const String& fieldName, const String& value) {
  const Descriptor* type = getDescriptor();
  const Field* field = type ? type->getField(fieldName) : nullptr;
  if (!field) return STATUS_FAILURE;
  if (field->set(Instance(this, type), value) == STATUS_FAILURE)
    return reportFailure("field->set(instance, value)", "Status Object::setProperty(const String &, const String &)",
                         __LINE__);
  return STATUS_SUCCESS;
}

Status Object::getFieldInstance(const String& path, const Instance& data) const {
  FieldInstance cursor(this);
  if (!cursor.moveToField(path) || !cursor.getField()) return STATUS_FAILURE;
  const Field* field = cursor.getField();
  // A list item is read as the item, not as the whole list that holds it.
  Status status = isListItem(cursor) ? readItem(cursor, data) : field->getInstance(cursor.getParent(), data);
  if (status == STATUS_FAILURE)
    return reportFailure("field->getInstance(obj, data)",
                         "Status Object::getFieldInstance(const String &, const Instance &) const", __LINE__);
  return status;
}

Status Object::setFieldInstance(const String& path, const Instance& data) {
  FieldInstance cursor(this);
  if (!cursor.moveToField(path) || !cursor.getField()) return STATUS_FAILURE;
  const Field* field = cursor.getField();
  Status status;
  if (isListItem(cursor)) {
    status = writeItem(cursor, data);
    if (status != STATUS_FAILURE && field->getChangedCallback()) field->getChangedCallback()(cursor.getParent(), field);
  } else {
    status = field->setInstance(cursor.getParent(), data);
  }
  if (status == STATUS_FAILURE)
    return reportFailure("field->setInstance(obj, data)", "Status Object::setFieldInstance(const String &, const Instance &)",
                         __LINE__);
  return status;
}

Status Object::callMethod(const String& methodName, const List<const Argument*>& args) const {
  const Descriptor* type = getDescriptor();
  const Method* method = type ? type->getMethod(methodName) : nullptr;
  if (!method) return STATUS_FAILURE;
  return method->call(this, args);
}

Status Object::callMethodInner(const String& methodName, List<const Argument*>& args) const {
  Status status = callMethod(methodName, args);
  for (const Argument* argument : args) delete argument;
  args.clear();
  return status;
}

void Object::debug() const {
  const Descriptor* type = getDescriptor();
  Log::logFormat(Log::DEBUG, "%0=%1", type ? type->getClassName() : String(), getName().getFullName());
}

Status Object::save() const {
  List<String> words;
  words.pushBackItem("save");
  words.pushBackItem(getName().getFullName());
  String reply;
  return Commands::run(words, reply);
}

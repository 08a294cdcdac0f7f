#include "framework/object/PushConnection.h"

#include "framework/reflection/Field.h"
#include "system/core/Memory.h"
#include "system/io/Reader.h"
#include "system/io/Writer.h"

// ---- PushHeader

void PushHeader::write(Writer& writer) const {
  writer.writeItem(U32(messageType));
  writer.writeItem(U32(pushId));
  writer.writeItem(U32(size));
}

Status PushHeader::read(Reader& reader) {
  if (reader.getRemaining() < SIZE) return STATUS_FAILURE;
  U32 type = 0, id = 0, bytes = 0;
  reader.readItem(type);
  reader.readItem(id);
  reader.readItem(bytes);
  messageType = type;
  pushId = id;
  size = bytes;
  return STATUS_SUCCESS;
}

namespace {
// Every value of the run through write, in order; stops at the first failed write.
template <class Write>
Status forEachValue(const InstanceList& values, Write write) {
  StoredEnumerator<Instance> items;
  values.getEnumerable(items);
  Instance value;
  while (items->getNext(value))
    if (write(value) == STATUS_FAILURE) return STATUS_FAILURE;
  return STATUS_SUCCESS;
}
}  // namespace

// ---- local kinds

PushConnectionLocalDirect::PushConnectionLocalDirect(const FieldInstance& field)
    : mTarget(field.getInstance()), mTargetObject(field.getObject()) {}

void* PushConnectionLocalDirect::operator new(std::size_t size) noexcept {
  return createNew(size, 1, "Local connection", __FILE__, __LINE__);
}
void PushConnectionLocalDirect::operator delete(void* memory) noexcept { Memory::release(memory); }

Status PushConnectionLocalDirect::pushData(const InstanceList& values) {
  if (values.mCount <= 0) return STATUS_SUCCESS;
  const Descriptor* type = mTarget.descriptor;
  if (!type || !mTargetObject.get()) return STATUS_FAILURE;
  return forEachValue(values, [&](const Instance& value) { return type->set(mTarget, value); });
}

PushConnectionLocalSet::PushConnectionLocalSet(const FieldInstance& field)
    : mTarget(field.getParent()),
      mSetter(field.getField() ? field.getField()->getSetCallback() : nullptr),
      mTargetObject(field.getObject()) {}

void* PushConnectionLocalSet::operator new(std::size_t size) noexcept {
  return createNew(size, 1, "Local connection", __FILE__, __LINE__);
}
void PushConnectionLocalSet::operator delete(void* memory) noexcept { Memory::release(memory); }

Status PushConnectionLocalSet::pushData(const InstanceList& values) {
  if (values.mCount <= 0) return STATUS_SUCCESS;
  if (!mSetter || !mTargetObject.get()) return STATUS_FAILURE;
  return forEachValue(values, [&](const Instance& value) { return mSetter->set(mTarget, value); });
}

// ---- opening a local connection

PushConnection* ObjectPtrLocal::openPushConnection(const String& path, const Descriptor* type) {
  const Object* target = object.get();
  if (!target || !type) return nullptr;
  FieldInstance field(target);
  if (!field.moveToField(path) || !field.getField() || field.getField()->getType() != type) return nullptr;
  const Field* reached = field.getField();
  if (reached->hasSetter()) return new PushConnectionLocalSet(field);
  // A virtual field has no storage of its own to write into.
  if (reached->isVirtualField()) return nullptr;
  return new PushConnectionLocalDirect(field);
}

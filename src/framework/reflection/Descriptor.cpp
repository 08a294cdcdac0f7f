#include "framework/reflection/Descriptor.h"

#include <cstring>

#include "framework/reflection/Descriptors.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/LinkDescriptor.h"
#include "framework/reflection/ListMapDescriptor.h"
#include "system/io/Reader.h"

Descriptor::Accessor::Accessor(const Descriptor* descriptor) : item(descriptor) {
  if (item) i = item->fields.getBegin();
  moveNext();
}

void Descriptor::Accessor::moveNext() {
  while (item && i == item->fields.getEnd()) {
    item = item->getSuperclass();
    if (item) i = item->fields.getBegin();
  }
}

Descriptor::Descriptor() = default;

Descriptor::Descriptor(const String& typeName) : Object(typeName) { Descriptors::add(typeName, this); }

Descriptor::Descriptor(const String& typeName, const Descriptor* super) : Object(typeName) {
  superclass = super;
  Descriptors::add(typeName, this);
}

Descriptor& Descriptor::operator=(const Descriptor& other) {
  Object::operator=(other);
  if (&other != this) {
    fields = other.fields;
    legacyFields = other.legacyFields;
    methods = other.methods;
    childTypes = other.childTypes;
    superclass = other.superclass;
    deprecatedFieldNames = other.deprecatedFieldNames;
  }
  classVersion = other.classVersion;
  hasFieldWithValidationCallBack = other.hasFieldWithValidationCallBack;
  structureType = other.structureType;
  return *this;
}

Descriptor::~Descriptor() {
  deprecatedFieldNames.clear();
  superclass = nullptr;
  childTypes.clear();
  methods.clear();
  legacyFields.clear();
  fields.clear();
}

const Descriptor* Descriptor::getDescriptor() const { return getClassDescriptor(); }

Status Descriptor::getAsStringRT(const void* value, size_t size, char* buffer, Integer& count) const {
  Integer capacity = size > size_t(0x7fffffff) ? 0x7fffffff : Integer(size);
  return getAsStringRT(Instance(const_cast<void*>(value), this), capacity, buffer, count);
}

const Descriptor* Descriptor::getChildType(const String& role) const {
  auto found = childTypes.findItem(role);
  return found != childTypes.getEnd() ? found->value.get() : nullptr;
}

const Field* Descriptor::getField(const String& fieldName) const {
  for (const Descriptor* d = this; d; d = d->getSuperclass()) {
    auto found = d->fields.findItem(fieldName);
    if (found != d->fields.getEnd()) return &found->value;
  }
  return nullptr;
}

const Method* Descriptor::getMethod(const String& methodName) const {
  for (const Descriptor* d = this; d; d = d->getSuperclass()) {
    auto found = d->methods.findItem(methodName);
    if (found != d->methods.getEnd()) return &found->value;
  }
  return nullptr;
}

Status Descriptor::unbinarizeRun(Reader* reader, const Instance& value) const {
  if (!reader) return STATUS_FAILURE;
  while (reader->getRemaining() > 0) {
    const Integer before = reader->getPosition();
    if (unbinarize(reader, value) == STATUS_FAILURE) return STATUS_FAILURE;
    // A value that reads no byte would be read again for ever.
    if (reader->getPosition() == before) return STATUS_FAILURE;
  }
  return STATUS_SUCCESS;
}

bool Descriptor::getHaveFields() const {
  if (structureType) return true;
  for (const Descriptor* d = this; d; d = d->getSuperclass())
    if (!d->fields.isEmpty()) return true;
  return false;
}

bool Descriptor::hasFieldWithChangeCallback() const {
  for (const auto& entry : fields)
    if (entry.value.getChangedCallback()) return true;
  return false;
}

namespace {
// Names equal as Name does (by full path): each name keeps its full path and its hash, so
// two different type names are told apart by the hashes alone.
bool sameTypeName(const Name& a, const Name& b) { return a == b; }
}  // namespace

bool Descriptor::hasSameName(const Descriptor* other) const {
  return other && (other == this || sameTypeName(name, other->name));
}

bool Descriptor::isADescriptor(const Descriptor* other) const {
  if (!other) return false;
  for (const Descriptor* d = this; d; d = d->getSuperclass())
    if (d->hasSameName(other)) return true;
  return false;
}

bool Descriptor::isFieldDeprecated(const String& fieldName) const {
  for (const String& s : deprecatedFieldNames)
    if (s == fieldName) return true;
  return false;
}

Field* Descriptor::addFieldOfType(const String& fieldName, const Descriptor* type, Integer offset) {
  Field* field = &fields.insertItem(fieldName, Field(fieldName, this))->value;
  field->setFieldValues(type, offset);
  return field;
}

Method* Descriptor::addMethod(const String& methodName, const MethodBuilder& builder) {
  // A name registered twice keeps its first method; the second makes no signatures at all.
  auto existing = methods.findItem(methodName);
  if (existing != methods.getEnd()) return &existing->value;
  return &methods.insertItem(methodName, Method(methodName, builder.signature, builder.caller, this))->value;
}

void Descriptor::addChildType(const String& role, const Descriptor* type) { childTypes[role] = type; }

void Descriptor::consolidateFields() {
  for (const auto& legacy : legacyFields) {
    auto current = fields.findItem(legacy.value);
    if (current == fields.getEnd()) continue;
    // The copy is taken before the insertion, which may move the map's pairs.
    Field alias(legacy.index, current->value);
    Field* stored = &fields.insertItem(legacy.index, alias)->value;
    stored->transient = true;
    stored->confidential = true;
  }
}

String Descriptor::makeName(const String& base, const Descriptor* a, const Descriptor* b) {
  String text(base);
  text.append("<");
  if (a) text.append(a->getClassName());
  if (b) {
    text.append(",");
    text.append(b->getClassName());
  }
  text.append(">");
  return text;
}

const Descriptor* Descriptor::getClassDescriptor() {
  return ClassDescriptorBuilder<Descriptor, Object>::build("Descriptor", [](ClassDescriptorBuilder<Descriptor, Object>& b) {
    b.field("classVersion", &Descriptor::classVersion);
    b.field("fields", &Descriptor::fields);
    b.field("methods", &Descriptor::methods);
    b.field("childTypes", &Descriptor::childTypes);
    b.field("superclass", &Descriptor::superclass);
  });
}

bool Descriptor::registrator = Descriptor::getClassDescriptor() != nullptr;

Status Instance::setValue(const Instance& value) const {
  return descriptor ? descriptor->set(*this, value) : STATUS_FAILURE;
}

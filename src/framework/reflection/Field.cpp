#include "framework/reflection/Field.h"

#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/LinkDescriptor.h"
#include "framework/reflection/NativeDescriptor.h"
#include "framework/reflection/TypedFieldCallbacks.h"
#include "framework/reflection/ValueDescriptors.h"

Instance::Instance(Object* object, const Field* field)
    : instance(object && field ? field->getInstance(object) : nullptr), descriptor(field ? field->getType() : nullptr) {}

Field::Field() : expendable(true), transient(false), confidential(false), isVirtual(false), uiDescription("No description") {}

Field::Field(const String& fieldName, const Descriptor* owner) : Field() {
  name = fieldName;
  parent = owner;
}

Field::Field(const String& fieldName, const Field& other) : Field() {
  *this = other;
  name = fieldName;
}

Field::Field(const Field& other) : Field() { *this = other; }

template <class C>
void Field::replace(C*& slot, const C* with) {
  if (!with) return;
  C* copy = with->clone();
  delete slot;
  slot = copy;
}

Field& Field::operator=(const Field& other) {
  if (&other == this) return *this;
  expendable = other.expendable;
  transient = other.transient;
  confidential = other.confidential;
  isVirtual = other.isVirtual;
  hasValidator = other.hasValidator;
  hasDynamicProperties = other.hasDynamicProperties;
  propertyTreeModifier = other.propertyTreeModifier;
  refreshLevel = other.refreshLevel;
  uiName = other.uiName;
  uiDescription = other.uiDescription;
  uiParameters = other.uiParameters;
  remoteWritable = other.remoteWritable;
  replace(setCallback, other.setCallback);
  replace(insertCallback, other.insertCallback);
  replace(getCallback, other.getCallback);
  replace(router, other.router);
  replace(fieldValidationCallback, other.fieldValidationCallback);
  parent = other.parent;
  type = other.type;
  name = other.name;
  offset = other.offset;
  changedCallback = other.changedCallback;
  return *this;
}

Field::~Field() {
  delete fieldValidationCallback;
  delete router;
  delete getCallback;
  delete insertCallback;
  delete setCallback;
}

U8 Field::getFlags() const {
  return U8((expendable ? EXPENDABLE : 0) | (transient ? TRANSIENT : 0) | (confidential ? CONFIDENTIAL : 0) |
            (isVirtual ? VIRTUAL : 0));
}

void Field::setFlags(U8 flags) {
  expendable = flags & EXPENDABLE;
  transient = flags & TRANSIENT;
  confidential = flags & CONFIDENTIAL;
  isVirtual = flags & VIRTUAL;
}

bool Field::isArray() const { return type.get() && type.get()->isArray(); }
bool Field::isLink() const { return type.get() && type.get()->isLink(); }
bool Field::isPolymorphicItem() const { return type.get() && type.get()->isPolymorphicItem(); }
bool isReferencedItem(const Field* field) { return field && (field->isLink() || field->isPolymorphicItem()); }
bool isReferencedItem(const Descriptor* d) { return d && (d->isLink() || d->isPolymorphicItem()); }

namespace {
template <class C>
void install(C*& slot, C* with) {
  if (slot == with) return;
  delete slot;
  slot = with;
}
}  // namespace

void Field::setCustomGetter(Getter* getter) { install(getCallback, getter); }
void Field::setCustomSetter(Setter* setter) { install(setCallback, setter); }
void Field::setInsertCallback(Setter* setter) { install(insertCallback, setter); }
void Field::setValidator(Validator* validator) { install(fieldValidationCallback, validator); }
void Field::setRouter(Router* r) { install(router, r); }

void Field::setFieldValues(const Descriptor* fieldType, Integer fieldOffset) {
  offset = fieldOffset;
  type = fieldType;
}

Status Field::getInstance(const Instance& object, const Instance& destination) const {
  if (getCallback) return getCallback->get(object, destination);
  if (isVirtual || !type.get() || !object.instance) return STATUS_FAILURE;
  return type.get()->get(Instance(getInstance(object.instance), type.get()), destination);
}

Status Field::setInstance(const Instance& object, const Instance& value) const {
  Status status;
  if (setCallback) {
    status = setCallback->set(object, value);
  } else {
    if (isVirtual || !type.get() || !object.instance) return STATUS_FAILURE;
    status = type.get()->set(Instance(getInstance(object.instance), type.get()), value);
  }
  if (status != STATUS_FAILURE && changedCallback) changedCallback(object, this);
  return status;
}

Status Field::set(const Instance& object, const String& value) const {
  return setInstance(object, Instance(const_cast<String*>(&value), getStringDescriptor()));
}
Status Field::set(const Instance& object, const Name& value) const {
  return setInstance(object, Instance(&value));
}
Status Field::set(const Instance& object, const double& value) const {
  return setInstance(object, Instance(&value));
}
Status Field::get(const Instance& object, String& value) const {
  return getInstance(object, Instance(&value, getStringDescriptor()));
}
Status Field::get(const Instance& object, Name& value) const { return getInstance(object, Instance(&value)); }

void Field::onInsert(const Instance& container, const Instance& item) const {
  if (insertCallback) insertCallback->set(container, item);
}

const Descriptor* Field::getClassDescriptor() {
  return ClassDescriptorBuilder<Field>::build("Field", [](ClassDescriptorBuilder<Field>& b) {
    b.field("type", &Field::type);
    b.field("uiName", &Field::uiName);
    b.field("uiDescription", &Field::uiDescription);
    b.field("refreshLevel", &Field::refreshLevel);
    b.field("uiParameters", &Field::uiParameters);
    b.field("hasValidator", &Field::hasValidator);
    b.virtualField<bool>("hasSetter")->setCustomGetter(&Field::getHasSetter);
    b.field("hasDynamicProperties", &Field::hasDynamicProperties);
    b.field("propertyTreeModifier", &Field::propertyTreeModifier);
  });
}

const Descriptor* DynamicFieldProperties::getClassDescriptor() {
  using Self = DynamicFieldProperties;
  return ClassDescriptorBuilder<Self>::build("DynamicFieldProperties", [](ClassDescriptorBuilder<Self>& b) {
    auto visible = [&](Field* f, const char* label) {
      f->uiParameters = Field::VISIBLE;
      f->uiName = label;
    };
    visible(b.field("visible", &Self::visible), "visible__hidden");
    visible(b.field("readOnly", &Self::readOnly), "readOnly__hidden");
    visible(b.field("mergeWithParent", &Self::mergeWithParent), "mergeWithParent__hidden");
    visible(b.field("uiName", &Self::uiName), "uiName__hidden");
    visible(b.field("editable", &Self::editable), "editable__hidden");
  });
}

const Descriptor* Method::getClassDescriptor() {
  return ClassDescriptorBuilder<Method>::build("Method", [](ClassDescriptorBuilder<Method>& b) {
    b.field("name", &Method::name);
  });
}

namespace {
// Start-up registration in the order the framework fixes: Descriptor first (Descriptor.cpp),
// then these.
bool registrator = Field::getClassDescriptor() && DynamicFieldProperties::getClassDescriptor() &&
                   Method::getClassDescriptor();
}  // namespace

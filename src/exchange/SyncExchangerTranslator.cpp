#include "exchange/SyncExchangerTranslator.h"

#include "exchange/DataPointInfo.h"
#include "exchange/ExchangeReflection.h"
#include "exchange/SyncExchanger.h"
#include "framework/reflection/GenericDescriptor.h"
#include "framework/reflection/ListDescriptor.h"
#include "framework/reflection/ListMapDescriptor.h"
#include "framework/reflection/TypedFieldCallbacks.h"
#include "system/core/Log.h"

namespace Vexa {

namespace {
// The value under key, or null when the map does not hold it.
const String* valueOf(const MementoData& memento, const char* key) {
  auto found = memento.findItem(String(key));
  return found == memento.getEnd() ? nullptr : &found->value;
}
String textOf(const MementoData& memento, const char* key) {
  const String* value = valueOf(memento, key);
  return value ? *value : String();
}
}  // namespace

SyncExchangerTranslator::SyncExchangerTranslator(const SyncExchangerTranslator& other)
    : Object(other), exchanger(other.exchanger), dataPointTranslators(other.dataPointTranslators) {}

SyncExchangerTranslator& SyncExchangerTranslator::operator=(const SyncExchangerTranslator& other) {
  if (&other == this) return *this;
  Object::operator=(other);
  exchanger = other.exchanger;
  dataPointTranslators = other.dataPointTranslators;
  return *this;
}

SyncExchangerTranslator::~SyncExchangerTranslator() {
  for (auto& entry : dataPointTranslators) {
    DataPointTranslator* child = entry.value.edit();
    if (!child) continue;
    child->unregisterFromRoot();
    delete child;
  }
}

const Descriptor* SyncExchangerTranslator::getDescriptor() const { return getClassDescriptor(); }

const Descriptor* SyncExchangerTranslator::getClassDescriptor() {
  return ClassDescriptorBuilder<SyncExchangerTranslator, Object>::build("Vexa::SyncExchangerTranslator", [](auto& b) {
    b.template virtualField<MementoData>("memento")->setCustomGetter(&SyncExchangerTranslator::getMemento);
    Reflection::addMethod(b, "restoreObject", &SyncExchangerTranslator::restoreObject);
    Reflection::addMethod(b, "restoreAllObjects", &SyncExchangerTranslator::restoreAllObjects);
  });
}

Status SyncExchangerTranslator::getMemento(MementoData& memento) {
  if (!exchanger) return VX_REPORT(STATUS_FAILURE, "exchanger");
  const ExchangerId& id = exchanger->getId();
  if (id.getCount() != 3) return VX_REPORT(STATUS_FAILURE, "exchanger->getId().getCount() == 3");
  memento.insertItem("id", SyncExchanger::getUniqueID(id));
  memento.insertItem("type", "driver");
  memento.insertItem("path", getName().toString());
  memento.insertItem("driverType", id[0]);
  memento.insertItem("driverName", id[1]);
  memento.insertItem("uiName", id[2]);
  return STATUS_SUCCESS;
}

bool SyncExchangerTranslator::isChildKey(const String& key) {
  const char* text = key.get();
  const Integer n = key.getCount();
  Integer segmentStart = 0;
  for (Integer i = 0; i <= n; ++i) {
    if (i < n && (unsigned char)text[i] < 0x20) return false;
    if (i < n && text[i] != '/') continue;
    const Integer length = i - segmentStart;
    if (length == 0) return false;
    if (text[segmentStart] == '.' && (length == 1 || (length == 2 && text[segmentStart + 1] == '.'))) return false;
    segmentStart = i + 1;
  }
  return true;
}

Status SyncExchangerTranslator::restoreObject(const MementoData& memento, ObjectPtr* object) {
  if (!object) return STATUS_FAILURE;
  *object = ObjectPtr();
  const String* idText = valueOf(memento, "id");
  if (!idText) idText = valueOf(memento, "path");
  if (!idText) return STATUS_FAILURE;
  const String key = DataPointInfo(*idText, String()).name;
  // The key becomes a child name: it must stay below this translator, as one child.
  if (!isChildKey(key)) return STATUS_FAILURE;

  if (auto found = dataPointTranslators.findItem(key); found != dataPointTranslators.getEnd()) {
    if (const DataPointTranslator* existing = found->value.get()) {
      *object = ObjectPtr(existing);
      return STATUS_SUCCESS;
    }
    // Deleted through the tree meanwhile: the entry is stale, the translator is made again.
    dataPointTranslators.removeItem(found);
  }

  const String* given = valueOf(memento, "direction");
  const String direction = given ? *given : getDirection(key);
  if (direction.isEmpty()) return STATUS_FAILURE;
  const String type = direction == "in" ? "parameter" : "acquisition source";
  auto* made = new (std::nothrow) DataPointTranslator(key, ObjectPtr(this), direction, type, textOf(memento, "uiName"),
                                                      textOf(memento, "label"), textOf(memento, "simulinkId"));
  if (!made) return STATUS_FAILURE;
  if (addNamedChild(*this, *made, key) == STATUS_FAILURE) {
    Log::error("%0: a child named %1 exists already", getName().toString(), key);
    delete made;
    return STATUS_FAILURE;
  }
  dataPointTranslators.insertItem(key, Link<DataPointTranslator>(made));
  *object = ObjectPtr(made);
  return STATUS_SUCCESS;
}

Status SyncExchangerTranslator::restoreAllObjects(const List<MementoData>& mementos, List<Name>* objects) {
  if (!objects) return VX_REPORT(STATUS_FAILURE, "objects");
  objects->setCapacity(objects->getCount() + mementos.getCount());
  for (const MementoData& memento : mementos) {
    ObjectPtr pointer;
    if (restoreObject(memento, &pointer) == STATUS_FAILURE)
      objects->pushBackItem(Name::getEmptyName());
    else
      objects->pushBackItem(pointer.getName());
  }
  return STATUS_SUCCESS;
}

String SyncExchangerTranslator::getDirection(const String& id) {
  if (!exchanger) return String();
  const bool in = exchanger->getDataPoint(id, InOrOut::INPUT).isFound();
  const bool out = exchanger->getDataPoint(id, InOrOut::OUTPUT).isFound();
  if (in && out) return "in_out";
  if (in) return "in";
  if (out) return "out";
  return String();
}

}  // namespace Vexa

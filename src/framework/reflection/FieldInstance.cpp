#include "framework/reflection/FieldInstance.h"

#include <climits>

#include "framework/reflection/LinkDescriptor.h"
#include "framework/reflection/ListMapDescriptor.h"

namespace {
bool isTreeObject(const Instance& value) {
  const Descriptor* objectType = Object::getClassDescriptor();
  return value.instance && value.descriptor && value.descriptor->isADescriptor(objectType);
}

// The leading decimal integer at text (an optional '-', then digits); false when there is
// none or it does not fit an Integer.
bool parseIndex(const char* text, int count, Integer& value) {
  int i = 0;
  bool negative = count > 0 && text[0] == '-';
  if (negative) ++i;
  if (i >= count || text[i] < '0' || text[i] > '9') return false;
  long long v = 0;
  for (; i < count && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    if (v > (long long)INT_MAX + 1) return false;
  }
  if (negative) v = -v;
  if (v > INT_MAX || v < INT_MIN) return false;
  value = Integer(v);
  return true;
}

// Characters of the canonical decimal form of v.
int decimalLength(Integer v) {
  long long x = v;
  int n = x < 0 ? 2 : 1;
  for (x = x < 0 ? -x : x; x >= 10; x /= 10) ++n;
  return n;
}

// The position of the first '/' at or after from, or -1.
int findSlash(const String& path, int from) { return path.findIndexOfFirst('/', from); }
}  // namespace

FieldInstance::FieldInstance(const Object* start) { set(start); }

FieldInstance::FieldInstance(const Object* start, const String& path) {
  set(start);
  moveToField(path);
}

FieldInstance::FieldInstance(const Instance& start) { set(start); }

FieldInstance::FieldInstance(const Instance& start, const String& path) {
  set(start);
  moveToField(path);
}

bool FieldInstance::set(const Object* start) {
  object = start;
  instance.set(const_cast<Object*>(start), start ? start->getDescriptor() : nullptr);
  field = nullptr;
  listItemIndex = -1;
  return true;
}

bool FieldInstance::set(const Object* start, const String& path) {
  set(start);
  return moveToField(path);
}

bool FieldInstance::set(const Instance& start) {
  object = nullptr;
  instance = start;
  field = nullptr;
  if (start.descriptor && start.descriptor->isGenericDescriptor()) genericParent = start;
  if (isTreeObject(start)) object = static_cast<const Object*>(start.instance);
  return true;
}

// The walk is a loop over the steps, not a recursion, so that a long path from outside
// cannot exhaust the stack; every step consumes at least one character. The validable rest
// is copied once, when the walk ends, not at every step.
bool FieldInstance::moveToField(const String& path) {
  int validableFrom = -1;
  bool reached = walk(path, validableFrom);
  if (validableFrom >= 0 && !routed) validableInstancePath = String(path.get() + validableFrom, path.getCount() - validableFrom);
  return reached;
}

bool FieldInstance::walk(const String& path, int& validableFrom) {
  routed = false;
  int pos = 0;
  const int count = path.getCount();
  const char* text = path.get();
  for (;;) {
    if (pos >= count) return false;
    const Descriptor* type = instance.descriptor;
    if (!type) return false;

    if (type->isMapArray()) {
      auto map = static_cast<const ListMapBaseDescriptor*>(type);
      const PairBaseDescriptor* pairType = map->getPairDescriptor();
      if (!pairType || pairType->getChildType("key") != getStringDescriptor()) return false;
      int slash = findSlash(path, pos);
      int end = slash > pos ? slash : count;
      String key(text + pos, end - pos);
      int next = slash > pos ? slash + 1 : count;
      if (!instanceField.instance || !map->getInstanceItem(instanceField, &key, instance)) return false;
      parent = instance;
      if (instance.descriptor != pairType || !pairType->getValueInstance(parent, instance)) return false;
      field = pairType->field_value;
      instanceField = instance;
      if (next >= count) return true;
      pos = next;
      continue;
    }

    if (type->isArray()) {
      listItemIndex = -1;
      Integer index = -1;
      if (!parseIndex(text + pos, count - pos, index)) return false;
      listItemIndex = index;
      auto list = static_cast<const ListBasedDescriptor*>(type);
      if (!instanceField.instance || !list->getListItemInstance(instanceField, listItemIndex, instance)) return false;
      int n = decimalLength(listItemIndex);
      if (n >= count - pos) return true;
      instanceField = instance;
      pos += n;
      if (text[pos] == '/') ++pos;
      continue;
    }

    int slash = findSlash(path, pos);
    int end = slash >= 0 ? slash : count;
    String name(text + pos, end - pos);
    int next = slash >= 0 ? slash + 1 : count;
    bool restEmpty = next >= count;
    listItemIndex = -1;
    const Field* found = type->getField(name);
    if (!found && type->isPolymorphicItem()) {
      Instance item = static_cast<const ReferencedItemBaseDescriptor*>(type)->getReferencedItem(instance.instance);
      if (!item.instance || !item.descriptor) return false;
      instance = item;
      type = item.descriptor;
      found = type->getField(name);
    }
    if (type->isGenericDescriptor()) {
      genericParent = instance;
      validableField = found;
      validableFrom = restEmpty ? count : next;
    }
    if (!found || !instance.instance) return false;
    const Descriptor* fieldType = found->getType();
    if (!restEmpty && found->isVirtualField()) return false;
    if (!restEmpty && isReferencedItem(fieldType)) {
      Instance target =
          static_cast<const ReferencedItemBaseDescriptor*>(fieldType)->getReferencedItem(found->getInstance(instance.instance));
      if (!target.instance) return false;
      set(target);
      pos = next;
      continue;
    }
    parent = instance;
    if (isTreeObject(parent)) object = static_cast<const Object*>(parent.instance);
    field = found;
    if (const Router* router = found->getRouter()) {
      if (validableFrom >= 0) validableInstancePath = String(text + validableFrom, count - validableFrom);
      routed = true;
      return router->route(restEmpty ? String() : String(text + next, count - next), *this);
    }
    instance.set(found->getInstance(instance.instance), fieldType);
    instanceField = instance;
    if (restEmpty) return true;
    pos = next;
  }
}

bool Field::getFieldInstance(const String& path, FieldInstance& cursor) const {
  if (router) return router->route(path, cursor);
  if (!cursor.instance.instance) return false;
  cursor.instance.set(getInstance(cursor.instance.instance), type.get());
  cursor.instanceField = cursor.instance;
  return path.isEmpty() || cursor.moveToField(path);
}

Instance Instance::getSubInstance(const String& path) const {
  FieldInstance cursor(*this);
  return cursor.moveToField(path) ? cursor.instance : Instance();
}

#include "framework/object/ObjectLink.h"

#include "framework/object/Object.h"

namespace ObjectsInternal {

Natural ObjectLink::hashOf(const Object* target) {
  return target->getName().getHash();
}

ObjectLink& ObjectLink::operator=(const ObjectLink& other) {
  if (&other == this || (data && data == other.data)) return *this;
  clear();
  set(other);
  return *this;
}

void ObjectLink::leaveRing() {
  if (!next) return;
  previous->next = next;
  next->previous = previous;
  // An anchor left alone is on no ring again.
  if (next->next == next) next->next = next->previous = nullptr;
  previous = next = nullptr;
}

void ObjectLink::clear() {
  leaveRing();
  data = nullptr;
}

void ObjectLink::joinRing(ObjectLink& anchor) {
  ObjectLink* a = &anchor;
  if (!a->next) a->next = a->previous = a;
  previous = a->previous;
  next = a;
  a->previous->next = this;
  a->previous = this;
}

void ObjectLink::set(Object* target) {
  if (next) clear();
  if (!target) {
    if (!data) hashCode = 0;
    data = nullptr;
    return;
  }
  data = target;
  hashCode = hashOf(target);
  joinRing(target->mSelfLink);
}

void ObjectLink::set(const ObjectLink& other) {
  if (other.data) {
    set(other.data);
    return;
  }
  if (next) clear();
  data = nullptr;
  hashCode = other.hashCode;
}

const Name& ObjectLink::getName() const { return data ? data->getName() : Name::getEmptyName(); }

bool ObjectLink::isPlaceHolder() const { return data && data->isPlaceHolder(); }

void ObjectLink::emptyRing() {
  while (next && next != this) {
    ObjectLink* entry = next;
    entry->clear();
  }
}

void ObjectLink::replacePlaceHolder(const Object* object) const {
  Object* p = data;
  if (!p || !p->isPlaceHolder()) return;
  Object* real = const_cast<Object*>(object);
  ObjectLink* self = const_cast<ObjectLink*>(this);
  auto move = [real](ObjectLink* entry) {
    bool wasEmpty = entry->data == nullptr;
    entry->clear();
    if (real) {
      entry->set(real);
    } else if (wasEmpty) {
      entry->hashCode = 0;
    }
  };
  ObjectLink* anchor = &p->mSelfLink;
  for (ObjectLink* entry = anchor->next; entry && entry != anchor;) {
    ObjectLink* following = entry->next;
    if (entry != self) move(entry);
    entry = following;
  }
  move(self);
}

}  // namespace ObjectsInternal

using ObjectsInternal::ObjectLink;

bool HashSetTraits<ObjectLink>::isSameTarget(const ObjectLink& link, const ObjectLink& other) {
  return link.getTarget() && other.getTarget() && link.getName() == other.getName();
}

// With or without owners, names are equal when their full paths are.
bool HashSetTraits<ObjectLink>::hasName(const ObjectLink& link, const Name& name) {
  return link.getTarget() && link.getName() == name;
}

bool HashSetTraits<ObjectLink>::hasPath(const ObjectLink& link, const Name::PathKey& key) {
  return link.getTarget() && key.matches(link.getName());
}

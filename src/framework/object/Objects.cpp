#include "framework/object/Objects.h"

#include <atomic>

namespace ObjectsInternal {

void ObjectsList::insertItem(const ObjectLink& entry) {
  ObjectLink& stored = mItems.insertItem(entry);
  Link<Object> link(stored.getTarget());
  // An object already in the history keeps its first number and place.
  mOrderedItems.insertItem(link);
}

bool ObjectsList::isOwned(const Name& name) const { return !mOwner || mOwner->getIsOwner(name); }

const ObjectLink* ObjectsList::findItem(const Name& name) const {
  if (!isOwned(name)) return mItems.getEnd();
  return mItems.findItem(name);
}

ObjectLink* ObjectsList::editItem(const Name& name) {
  if (!isOwned(name)) return nullptr;
  ObjectLink* entry = mItems.findItem(name);
  return entry == mItems.getEnd() ? nullptr : entry;
}

void ObjectsList::removeAt(const ObjectLink* entry) {
  if (Object* target = entry->getTarget()) mOrderedItems.remove(target);
  mItems.removeItem(entry);
}

void ObjectsList::removeItem(const Name& name) {
  if (ObjectLink* entry = editItem(name)) removeAt(entry);
}

void ObjectsList::removeItem(const Name& name, const Object* object) {
  ObjectLink* entry = editItem(name);
  if (entry && entry->getTarget() == object) removeAt(entry);
}

void ObjectsList::removeItem(const ObjectLink* entry) {
  if (entry >= mItems.getBegin() && entry < mItems.getEnd()) removeAt(entry);
}

void ObjectsList::clear() {
  mOrderedItems.clear();
  mItems.clear();
}

ObjectsList& ObjectsList::operator=(const ObjectsList& other) {
  if (&other == this) return *this;
  mOrderedItems.bimap = other.mOrderedItems.bimap;
  mOrderedItems.index = other.mOrderedItems.index;
  mOrderedItems.indexNeedsUpdate = other.mOrderedItems.indexNeedsUpdate;
  mItems = other.mItems;
  // The owner stays this list's container: the source's may be gone before this list is.
  return *this;
}

}  // namespace ObjectsInternal

namespace {
std::atomic<Natural> idCounter{0};
std::atomic<Objects::PublicAddressTest> publicAddressTest{nullptr};

class ScopedRegistryLock {
 public:
  explicit ScopedRegistryLock(Lock& lock) : lock(lock) { lock.acquire(); }
  ~ScopedRegistryLock() { lock.release(); }

 private:
  Lock& lock;
};
}  // namespace

Objects::Objects() {
  rootOfItsOwn = true;
  items.initialize(this);
}

Objects::Objects(const String& text) : Object(text) {
  rootOfItsOwn = true;
  items.initialize(this);
  addObject(this);
}

Objects::~Objects() = default;

Natural Objects::generateID() { return idCounter.fetch_add(1, std::memory_order_relaxed) + 1; }

void Objects::setPublicAddressTest(PublicAddressTest test) { publicAddressTest.store(test); }

const Object* Objects::getObject(const Name& n) const {
  ScopedRegistryLock hold(lock);
  const ObjectsInternal::ObjectLink* entry = items.findItem(n);
  return entry == items.getEnd() ? nullptr : entry->getTarget();
}

Object* Objects::editObject(const Name& n) { return const_cast<Object*>(getObject(n)); }

bool Objects::getIsOwner(const Name& n) const {
  const Name& own = getName();
  if (own.getListOwners().isEmpty()) return true;
  if (n.getOwnerHostPort() != own.getOwnerHostPort()) return false;
  String host = n.getOwnerHost();
  if (host == "127.0.0.1") return true;
  if (host == own.getOwnerHost()) return true;
  PublicAddressTest test = publicAddressTest.load();
  return test && test(host);
}

Status Objects::addObject(Object* object) {
  if (!object) return STATUS_SUCCESS;
  ScopedRegistryLock hold(lock);
  if (items.isOwned(object->getName())) {
    if (ObjectsInternal::ObjectLink* entry = items.editItem(object->getName())) {
      if (entry->isPlaceHolder() && entry->getTarget() != object) {
        Object* stale = entry->getTarget();
        object->links.replacePlaceHolder(stale);
        entry->replacePlaceHolder(object);
        // Its links and its entry have moved (a link of another class is left empty).
        if (PlaceHolder* left = asLeftPlaceHolder(stale); left && !left->links.hasLinks()) delete left;
      }
      return STATUS_SUCCESS;
    }
  }
  items.insertItem(ObjectsInternal::ObjectLink(object));
  return STATUS_SUCCESS;
}

void Objects::removeObject(Object* object) {
  if (!object) return;
  ScopedRegistryLock hold(lock);
  items.removeItem(object->getName(), object);
}

void Objects::deleteObject(Object* object) {
  if (!object) return;
  object->onUnload();
  removeObject(object);
  Objects* root = object->getRoot();
  if (root && root != this) removeEntryFrom(root, object);
  object->resetLinksAndEntries();
  delete object;
}

void Objects::removeEntryFrom(Objects* root, Object* object) {
  ScopedRegistryLock hold(root->lock);
  root->items.removeItem(object->getName(), object);
}

void Objects::deleteAllObjects() {
  deleteFlag.set(1);
  for (Integer n = items.firstOrdered(); n <= 0; n = items.nextOrdered(n)) {
    const Link<Object>* link = items.getOrdered(n);
    if (link && link->get()) link->edit()->onUnload();
  }
  for (;;) {
    lock.acquire();
    Link<Object>* last = items.editOrderedLast();
    if (!last) {
      lock.release();
      break;
    }
    Object* o = last->edit();
    if (!o || o == this) {
      items.removeOrderedLast();
      lock.release();
      continue;
    }
    lock.release();
    o->parent = nullptr;
    // A nested registry is its own root; its entry there goes too. The entry goes first, and
    // its history record with it while the record is still found by the object: removed from
    // the history first, the record was looked for again by that removal and not found, which
    // costs a walk over the whole history per object.
    if (Objects* root = o->getRoot()) removeEntryFrom(root, o);
    lock.acquire();
    // Still there when o's root is another registry, or its name there names another object.
    Link<Object>* still = items.editOrderedLast();
    if (still && still->get() == o) items.removeOrderedLast();
    lock.release();
    o->resetLinksAndEntries();
    delete o;
  }
  onUnload();
  removeObject(this);
  ScopedRegistryLock hold(lock);
  items.clear();
}

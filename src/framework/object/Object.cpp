#include "framework/object/Object.h"

#include <atomic>

#include "framework/object/Context.h"
#include "framework/object/Objects.h"
#include "framework/reflection/Descriptor.h"
#include "system/core/Log.h"

namespace {
Status reportFailure(const char* expression, const char* signature, int line) {
  return Log::report(STATUS_FAILURE, expression, signature, __FILE__, line);
}
}  // namespace

Object::Object() = default;

Object::Object(const String& text) { setName(Name(text)); }

Object::Object(const Object& other)
    : LinkTarget(other),
      transient(other.transient),
      notPersistent(other.notPersistent),
      notificationQuencherCount(other.notificationQuencherCount) {
  parent = other.parent;
}

Object& Object::operator=(const Object& other) {
  if (&other == this) return *this;
  LinkTarget::operator=(other);
  parent = other.parent;
  transient = other.transient;
  notPersistent = other.notPersistent;
  notificationQuencherCount.set(other.notificationQuencherCount.get());
  return *this;
}

Object::~Object() {
  if (Object* p = parent.edit()) {
    Objects* root = p->getRoot();
    if (root && root->getObject(name) == this)
      Log::report(STATUS_FAILURE, "A registered object has been deleted without safeDelete().",
                  "Object::~Object()", __FILE__, __LINE__);
  }
  // The base getRoot: the object is no longer of its subclass here.
  if (Object* p = parent.edit()) removeEntryFrom(p->getRoot());
  resetLinksAndEntries();
}

Objects* Object::getRoot() const {
  // A loop, not one call per level: a chain of objects may be deeper than the stack allows.
  for (const Object* p = parent.edit(); p; p = p->parent.edit())
    if (p->rootOfItsOwn) return p->getRoot();
  return nullptr;
}

const Object* Object::getObject(const Name& n) const {
  Objects* root = getRoot();
  return root ? root->getObject(n) : nullptr;
}

Object* Object::editObject(const Name& n) {
  Objects* root = getRoot();
  return root ? root->editObject(n) : nullptr;
}

Status Object::onNotify(Object* source) {
  Object* p = parent.edit();
  if (p && p->onNotify(source) == STATUS_FAILURE)
    return reportFailure("item->onNotify(source)", "Status Object::onNotify(Object *)", __LINE__);
  return STATUS_SUCCESS;
}

Status Object::setName(const Name& newName) {
  Object* p = parent.edit();
  if (!p) {
    name = newName;
    return STATUS_SUCCESS;
  }
  Context context;
  context.set(p, String());
  name = context.getObjectName(newName);
  Objects* root = p->getRoot();
  if (isRegistryRoot(root)) {
    root->addObject(this);
    if (onAddedToRoot() == STATUS_FAILURE)
      return reportFailure("onAddedToRoot()", "Status Object::setName(const Name &)", __LINE__);
  }
  return STATUS_SUCCESS;
}

Status Object::setName() {
  Object* p = parent.edit();
  Objects* root = p ? p->getRoot() : nullptr;
  if (!isRegistryRoot(root)) return STATUS_FAILURE;
  Natural id = Objects::generateID();
  name = Name(String::format("%0/%1", p->getName().toString(), id));
  root->addObject(this);
  if (onAddedToRoot() == STATUS_FAILURE) return reportFailure("onAddedToRoot()", "Status Object::setName()", __LINE__);
  return STATUS_SUCCESS;
}

PlaceHolder* asLeftPlaceHolder(Object* object) {
  // The flag alone is copied with an object's name; only a PlaceHolder is one.
  if (!object || !object->isPlaceHolder() || object->getDescriptor() != PlaceHolder::getClassDescriptor())
    return nullptr;
  auto* placeholder = static_cast<PlaceHolder*>(object);
  return placeholder->leftToRegistry ? placeholder : nullptr;
}

bool isLinkTargetOfClass(const LinkTarget* target, const Descriptor* type) {
  // Every link target is an object.
  const Descriptor* own = static_cast<const Object*>(target)->getDescriptor();
  return !own || !type || own->isADescriptor(type);
}

bool ParentLink::accepts(const LinkTarget* target) const {
  // Only objects are parents; owner is the object that holds this link.
  return !owner || owner->checkParent(static_cast<const Object*>(target)) == STATUS_SUCCESS;
}

Status Object::checkParent(const Object* candidate) const {
  // Only an object with children can be above candidate: without a parent link on its ring
  // there is nothing to climb for (a chain read from a file would climb once per level).
  bool hasChildren = false;
  for (const LinkNode* n = links.getNext(); !hasChildren && n != &links; n = n->getNext())
    hasChildren = n->linksToParent();
  if (candidate != this && !hasChildren) return STATUS_SUCCESS;
  for (const Object* above = candidate; above; above = above->getParent()) {
    if (above != this) continue;
    Log::warning("%0 cannot take %1 as its parent: it would be its own ancestor", name.getFullName(),
                 candidate->getName().getFullName());
    return STATUS_FAILURE;
  }
  return STATUS_SUCCESS;
}

Status Object::addToRoot(Object* newParent, const Name& newName) {
  if (checkParent(newParent) == STATUS_FAILURE)
    return reportFailure("checkParent(parent)", "Status Object::addToRoot(Object *, const Name &)", __LINE__);
  parent = newParent;
  if (setName(newName) == STATUS_FAILURE)
    return reportFailure("setName(name)", "Status Object::addToRoot(Object *, const Name &)", __LINE__);
  return STATUS_SUCCESS;
}

void Object::removeEntryFrom(Objects* root) const {
  if (!root) return;
  root->getLock().acquire();
  root->getItems().removeItem(name, this);
  root->getLock().release();
}

void Object::unregisterFromRoot() {
  removeEntryFrom(getRoot());
  resetLinksAndEntries();
}

bool Object::mayBeDestroyedFromOutside(const LinkNode* through) const {
  if (!createdByPeer || isPlaceHolder()) return false;
  const Descriptor* own = getDescriptor();
  if (!own || own->isADescriptor(Objects::getClassDescriptor())) return false;
  Integer holders = 0;
  for (const LinkNode* p = links.getNext(); p != &links; p = p->getNext())
    if (p != through) ++holders;
  const Objects* root = getRoot();
  if (isRegistryRoot(root)) holders -= root->getItems().countHistoryLinks(this);
  return holders == 0;
}

void Object::resetLinksAndEntries() {
  links.reset();
  mSelfLink.emptyRing();
}

const Object* Object::getChildObject(const Name& childName) const {
  String text = name.getBaseName();
  if (!text.isEmpty()) text.append("/");
  text.append(childName.getFullName());
  return getObject(Name(text));
}

Object* Object::editChildObject(const Name& childName) {
  String text = name.getBaseName();
  text.append("/");
  text.append(childName.getFullName());
  return editObject(Name(text));
}

void Object::addChildObjectImpl(Object* child, const Name& childName) const {
  if (!child || child->checkParent(this) == STATUS_FAILURE) return;
  child->removeEntryFrom(child->getRoot());
  child->parent = this;
  child->setName(childName);
}

Status Object::replaceWith(const Object* other) {
  links.replaceObject(other);
  return STATUS_SUCCESS;
}

Status Object::swapLinks(Object* other) {
  if (other) links.swap(other->links);
  return STATUS_SUCCESS;
}

Status Object::swapIdentity(Object* other) {
  if (!other || other == this) return STATUS_SUCCESS;
  Objects* mine = getRoot();
  Objects* theirs = other->getRoot();
  removeEntryFrom(mine);
  other->removeEntryFrom(theirs);
  Name myName = name;
  name = other->name;
  other->name = myName;
  Link<Object> myParent(parent);
  parent = other->parent;
  other->parent = myParent;
  if (mine) mine->addObject(this);
  if (theirs) theirs->addObject(other);
  return STATUS_SUCCESS;
}

Status Object::resolve(const ObjectsInternal::ObjectLink& entry) {
  if (!entry.isPlaceHolder()) return STATUS_SUCCESS;
  links.replacePlaceHolder(entry.getTarget());
  entry.replacePlaceHolder(this);
  return STATUS_SUCCESS;
}

bool operator<(const Object& a, const Object& b) { return a.getName() < b.getName(); }

void upgradeToTypeObject(Object* target, const Object* source) {
  if (!target || !source || target == source) return;
  Objects* root = source->getRoot();
  if (isRegistryRoot(root)) {
    root->getLock().acquire();
    root->getItems().removeItem(source->getName(), source);
    root->getLock().release();
  }
  target->parent = source->parent.edit();
  target->setName(source->getName());
  source->links.replaceObject(target);
}

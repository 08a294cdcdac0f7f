#pragma once
// Base class of every framework object: a hierarchical name, a weak link to its parent, the
// ring of links that point at it, the ring of registry entries that designate it, three
// flags and a notification-quench counter. The reflective side (class descriptor, fields,
// link walks) is added by the reflection layer through getDescriptor.
#include "framework/object/ObjectLink.h"
#include "framework/reflection/Instance.h"
#include "system/threads/Atomic.h"
#include "system/containers/Delegate.h"
#include "system/containers/Link.h"
#include "system/containers/List.h"

class Argument;
class Descriptor;
class ObjectRef;
class Objects;

// The link from an object to its parent. An object is never its own ancestor: a target that
// is the object itself or one of its descendants is refused (an assignment leaves the link
// as it was, a placeholder resolved to such a target leaves it empty), since every walk up
// the tree, getRoot first, would go round for ever.
class ParentLink : public Link<Object> {
 public:
  explicit ParentLink(Object* child) { owner = child; }
  ParentLink(const ParentLink&) = delete;
  ParentLink& operator=(const ParentLink& other) {
    set(other);
    return *this;
  }
  using Link<Object>::operator=;

  bool linksToParent() const override { return true; }

 protected:
  bool accepts(const LinkTarget* target) const override;
};

class Object : public LinkTarget {
 public:
  Object();
  explicit Object(const String& name);
  Object(const Object& other);
  // Copies name (no registration), parent, flags and quencher count; rings stay.
  Object& operator=(const Object& other);

  // The class descriptor (each reflected subclass returns its own).
  virtual const Descriptor* getDescriptor() const;
  // "Object": fields "name" (written through setName) and "parent".
  static const Descriptor* getClassDescriptor();
  virtual ~Object();
  virtual Objects* getRoot() const;
  virtual const Object* getObject(const Name& name) const;
  virtual Object* editObject(const Name& name);
  virtual void onLoad() {}
  virtual void onDeserialized() {}
  virtual void onUnload() {}
  virtual Status onAddedToRoot() { return STATUS_SUCCESS; }
  virtual Status onNotify(Object* source);

  // ---- naming and registration
  Status setName(const Name& name);
  // An automatic name "<parent>/<n>" from the process-wide counter; -1 without a registry.
  Status setName();
  // -1 when parent may not be this object's parent (see checkParent).
  Status addToRoot(Object* parent, const Name& name);
  // -1, with a warning, when candidate is this object or one of its descendants: it would
  // make the object its own ancestor. Null is always accepted.
  Status checkParent(const Object* candidate) const;
  // Out of the root's registry, every incoming link reset; the object lives on.
  void unregisterFromRoot();
  const Name& getName() const { return name; }
  bool isPlaceHolder() const { return placeholder; }
  void registerObjectLink(ObjectsInternal::ObjectLink* entry) { entry->joinRing(mSelfLink); }

  // ---- navigation
  Object* getParent() const { return parent.edit(); }
  const Object* getChildObject(const Name& childName) const;
  Object* editChildObject(const Name& childName);
  Object* edit() const { return const_cast<Object*>(this); }
  // This object when its class is type or derives from it (by descriptor name), else null.
  const Object* getAsObject(const Descriptor* type) const;
  Object* editAsObject(const Descriptor* type);

  // ---- children
  // A new instance of the reflected class type, named under this object; null when type
  // does not describe an object of the tree or creates nothing.
  Object* createChildObject(const Name& childName, const Descriptor* type) const;
  template <class T, class... A>
  T* createChildObject(const Name& childName, A&&... args) const {
    T* child = new T(std::forward<A>(args)...);
    child->parent = this;
    child->setName(childName);
    return child;
  }
  // Nothing changes when this object is child itself or one of its descendants.
  void addChildObjectImpl(Object* child, const Name& childName) const;

  // ---- reflection access (by field name or field path, methods by name)
  // The field from text: -1 without a word when there is no such field; a failed write is
  // reported and gives -1.
  Status setProperty(const String& fieldName, const String& value);
  // Reads (writes) the field at path into (from) data; a path that leads nowhere gives -1
  // without a word, a failed read or write is reported.
  Status getFieldInstance(const String& path, const Instance& data) const;
  Status setFieldInstance(const String& path, const Instance& data);
  // The method's result; -1 without a word when the class has no such method.
  Status callMethod(const String& methodName, const List<const Argument*>& args) const;
  // As callMethod, then deletes every argument and empties args, whatever the outcome.
  Status callMethodInner(const String& methodName, List<const Argument*>& args) const;
  // One debug line "<class>=<name>".
  void debug() const;
  // Runs the command "save <full name>"; the reply is dropped.
  Status save() const;

  // A local handle on this object (defined with the object pointers).
  ObjectRef getAsReference() const;

  // ---- identity
  // A copy of this object under newName in the same root, made by writing it out and
  // reading it back (the serialization layer builds it); null when that failed.
  Object* clone(const Name& newName) const;
  Status replaceWith(const Object* other);
  Status swapLinks(Object* other);
  Status swapIdentity(Object* other);
  Status resolve(const ObjectsInternal::ObjectLink& entry);

  // ---- link walk: change is called once for every Link<Object> met in the reflected value
  using LinkChange = Delegate<void(Link<Object>*)>;
  // Over this object's own reflected value; nothing when change is not bound.
  void applyChangeToLinks(LinkChange change);
  static void applyChangeToLinks(Instance value, LinkChange change);
  static void applyChangeToLinksToFields(Instance value, LinkChange change);
  static void applyChangeToLinksToList(Instance value, LinkChange change);

  // ---- notifications
  void addNotificationQuencher() { notificationQuencherCount.increment(); }
  void removeNotificationQuencher() { notificationQuencherCount.decrement(); }
  bool notificationQuench() const { return notificationQuencherCount.get() > 0; }

  // Resets every incoming link and empties every registry entry that designates the object
  // (what a registry does before destroying one).
  void resetLinksAndEntries();
  // Whether a command from outside may destroy this object through the link `through`: only
  // an object a peer made that is no registry and that nothing but `through` holds (a child's
  // parent link holds it too). What the program made it keeps, whatever a peer writes.
  bool mayBeDestroyedFromOutside(const LinkNode* through) const;
  // The entry ring's anchor; its own target is always null.
  const ObjectsInternal::ObjectLink& getSelfLink() const { return mSelfLink; }

  ParentLink parent{this};
  bool transient = false;
  bool notPersistent = false;
  // Made by a peer's "create": a later peer document may take its name over, which it may
  // not do to the process's own objects. Copies start without it.
  bool createdByPeer = false;
  // Set by a class whose getRoot answers for itself (a registry): the climb up the parents
  // asks it, and passes every other object by.
  bool rootOfItsOwn = false;
  Atomic notificationQuencherCount;

 protected:
  // Removes this object's entry from root's registry under its lock, only when the entry
  // designates this object.
  void removeEntryFrom(Objects* root) const;

 private:
  friend class ObjectsInternal::ObjectLink;
  ObjectsInternal::ObjectLink mSelfLink;
};

bool operator<(const Object& a, const Object& b);

// The pre-delete hook of safeDelete for objects of the tree: nothing to do.
inline void preSafeDelete(Object*) {}

// A substitute for a named object that does not exist yet; links to it read null.
class PlaceHolder : public Object {
 public:
  PlaceHolder() { placeholder = true; }
  explicit PlaceHolder(const String& name) : Object(name) { placeholder = true; }
  PlaceHolder(const PlaceHolder& other) : Object(other) { placeholder = true; }
  PlaceHolder& operator=(const PlaceHolder& other) {
    Object::operator=(other);
    type = other.type;
    placeholder = true;
    return *this;
  }

  const Descriptor* getDescriptor() const override;
  static const Descriptor* getClassDescriptor();

  const Descriptor* type = nullptr;
  // Left registered by a load that ended while links still waited on it: nobody else holds
  // it, and the registry deletes it once an object takes its name.
  bool leftToRegistry = false;
};

// object when it is a placeholder that a load left to the registry, else null.
PlaceHolder* asLeftPlaceHolder(Object* object);

// Puts target in the place of the registered source: its name, parent, entry and links.
void upgradeToTypeObject(Object* target, const Object* source);

#pragma once
// The registry of the named objects of a tree: every object whose parent chain leads here
// and that gets a name is entered under its full name, with the order of registration.
#include "framework/object/Object.h"
#include "system/containers/HistorySet.h"
#include "system/threads/Lock.h"

namespace ObjectsInternal {

// The entries (by full path) and the history (by registration number). Not locked: its
// owner's lock serialises all use.
class ObjectsList {
 public:
  using Entries = HashSet<ObjectLink>;

  void initialize(Objects* owner) { mOwner = owner; }

  void insertItem(const ObjectLink& entry);
  // Removes the entry of the name, whatever it designates.
  void removeItem(const Name& name);
  // Removes the entry of the name only when it designates object (removals made on behalf
  // of an object never take another object's entry).
  void removeItem(const Name& name, const Object* object);
  void removeItem(const ObjectLink* entry);
  const ObjectLink* findItem(const Name& name) const;
  ObjectLink* editItem(const Name& name);
  bool isOwned(const Name& name) const;
  String buildKeyName(const Name& name) const { return name.getObjectFullPath(); }

  const ObjectLink* getBegin() const { return mItems.getBegin(); }
  const ObjectLink* getEnd() const { return mItems.getEnd(); }
  Integer getCount() const { return mItems.getCount(); }
  const Entries& getEntries() const { return mItems; }

  // History, newest first: for (n = firstOrdered(); n <= 0; n = nextOrdered(n)).
  Integer firstOrdered() { return mOrderedItems.first(); }
  Integer nextOrdered(Integer n) const { return mOrderedItems.next(n); }
  // Null when n is not present.
  const Link<Object>* getOrdered(Integer n) const { return mOrderedItems.get(n); }
  Link<Object>* editOrderedLast() { return mOrderedItems.editLastItem(); }
  void removeOrderedLast() { mOrderedItems.removeLastItem(); }
  Integer getOrderedCount() const { return mOrderedItems.getCount(); }
  // How many links of the history point at object: its record is one link each way of the
  // history's two-way map, or none when it is not recorded. They record, they do not hold.
  Integer countHistoryLinks(const Object* object) const {
    return mOrderedItems.bimap.backward.hasItem(Link<Object>(object)) ? 2 : 0;
  }

  void clear();
  ObjectsList& operator=(const ObjectsList& other);

  static const Descriptor* getClassDescriptor();
  const Descriptor* getDescriptor() const { return getClassDescriptor(); }

 private:
  void removeAt(const ObjectLink* entry);

  HistorySet<Link<Object>> mOrderedItems;
  Entries mItems;
  Objects* mOwner = nullptr;
};

}  // namespace ObjectsInternal

class Objects : public Object {
 public:
  Objects();
  // Named, and registered in its own registry.
  explicit Objects(const String& name);
  // Entries leave their targets' rings; the registered objects are not deleted.
  ~Objects() override;

  const Descriptor* getDescriptor() const override;
  static const Descriptor* getClassDescriptor();
  Objects* getRoot() const override { return const_cast<Objects*>(this); }
  const Object* getObject(const Name& name) const override;
  Object* editObject(const Name& name) override;

  // Registers under the object's full name; a name held by a live object keeps its entry.
  // A placeholder under the name hands its links and entries to the object. Always 0.
  Status addObject(Object* object);
  bool getIsOwner(const Name& name) const;
  // Removes the object's entry (only when it designates this object).
  void removeObject(Object* object);
  // Unload, unregister, reset the links and destroy one object.
  void deleteObject(Object* object);
  // Unload and destroy every registered object, newest first.
  void deleteAllObjects();
  // An object, or a field of it: "<object name>$<field path>" (a "$" at position 0 belongs
  // to the name). The object itself for an empty path, else where the walk stopped.
  Instance getInstance(const String& path) const;
  // The next number of the process-wide counter shared with Object::setName(); the first is 1.
  static Natural generateID();

  const ObjectsInternal::ObjectsList& getItems() const { return items; }
  ObjectsInternal::ObjectsList& getItems() { return items; }
  Lock& getLock() const { return lock; }
  bool isDeleting() const { return deleteFlag.get() != 0; }

  // Whether an address is one of this machine's public addresses (the owner test for names
  // qualified by host); the network-interface layer installs it. None by default.
  using PublicAddressTest = bool (*)(const String& address);
  static void setPublicAddressTest(PublicAddressTest test);

 private:
  static void removeEntryFrom(Objects* root, Object* object);
  ObjectsInternal::ObjectsList items;
  mutable Lock lock;
  Atomic deleteFlag;
};

// Whether a root passes the registry test of registration: its class descriptor is, or
// derives from, the one named "Objects" (names compared, so a registry class of another
// library passes too).
bool isRegistryRoot(const Objects* root);

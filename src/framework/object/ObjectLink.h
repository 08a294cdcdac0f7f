#pragma once
// A registry entry: hooked on the entry ring of its target object (anchored in the
// object's mSelfLink), so the object's death empties every entry that designates it and a
// placeholder's entries move to the real object by ring operations.
#include "system/containers/HashSet.h"
#include "system/text/Name.h"

class Object;

namespace ObjectsInternal {

class ObjectLink {
 public:
  ObjectLink() = default;
  // A null target gives an empty entry with hash 0.
  explicit ObjectLink(Object* target) { set(target); }
  // Same target, hash recomputed from its current full path; an empty source's hash is kept.
  ObjectLink(const ObjectLink& other) { set(other); }
  ObjectLink& operator=(const ObjectLink& other);
  ~ObjectLink() { clear(); }

  // Off the ring and empty; the hash stays.
  void clear();
  // For an entry on no ring. set(null) empties it (hash 0 when it was empty already).
  void set(Object* target);
  void set(const ObjectLink& other);

  Natural getHash() const { return hashCode; }
  const Name& getName() const;
  bool isPlaceHolder() const;
  Object* getTarget() const { return data; }
  bool isOnRing() const { return next != nullptr; }

  // This entry's target p is a placeholder: every other entry of p's ring, then this one,
  // designates object instead (hash from object's full path); a null object empties them.
  void replacePlaceHolder(const Object* object) const;

  // Puts this unringed entry at the end of the ring anchored in anchor.
  void joinRing(ObjectLink& anchor);
  // Empties every entry on the ring of this anchor and takes them off it.
  void emptyRing();

  static Natural hashOf(const Object* target);

 private:
  void leaveRing();

  Natural hashCode = 0;
  ObjectLink* previous = nullptr;
  ObjectLink* next = nullptr;
  Object* data = nullptr;
};

}  // namespace ObjectsInternal

// The entry set hashes entries by their stored code and looks up by name.
template <>
struct HashSetTraits<ObjectsInternal::ObjectLink> : HashTraits {
  using ObjectLink = ObjectsInternal::ObjectLink;
  using ParameterType = const ObjectLink&;
  using ReturnType = ObjectLink&;
  static Natural getItemHash(const ObjectLink& link) { return link.getHash(); }
  static Natural getHash(const ObjectLink& link) { return link.getHash(); }
  static Natural getHash(const Name& name) { return name.getHash(); }
  static Natural getHash(const Name::PathKey& key) { return key.getHash(); }
  static Natural getHash(const String& path) { return Name::PathKey(path).getHash(); }
  // Entries without a target match nothing: a destroyed object's entry never blocks its
  // name and is never found. A lookup compares the stored code first, so an entry of another
  // name costs no read of its object; an entry whose object was renamed since it was filed
  // (its code is the old name's) is passed over, and the entry filed under the new name,
  // which designates the same object, is found instead.
  static bool isEqual(const ObjectLink& link, const ObjectLink& other) { return isSameTarget(link, other); }
  static bool isEqual(const ObjectLink& link, const Name& name) {
    return link.getHash() == name.getHash() && hasName(link, name);
  }
  static bool isEqual(const ObjectLink& link, const Name::PathKey& key) {
    return link.getHash() == key.getHash() && hasPath(link, key);
  }
  static bool isEqual(const ObjectLink& link, const String& path) { return isEqual(link, Name::PathKey(path)); }
  // Lookups by text go through one key made once, not a Name per comparison.
  using TextKey = Name::PathKey;
 private:
  static bool isSameTarget(const ObjectLink& link, const ObjectLink& other);
  static bool hasName(const ObjectLink& link, const Name& name);
  static bool hasPath(const ObjectLink& link, const Name::PathKey& key);
};

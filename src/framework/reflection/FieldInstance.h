#pragma once
// A cursor that walks a text path from an object or an instance: field names, list indices
// and text map keys separated by '/', through link and owned-item fields into the objects
// they refer to. It remembers where it ended: the value reached, the field and container it
// came through, the enclosing object of the tree and what a validator needs. Paths come
// from outside (commands, peers): every step is checked and a bad one only fails the walk.
#include "framework/reflection/Instance.h"
#include "system/text/String.h"

class Field;
class Object;

class FieldInstance {
 public:
  FieldInstance() = default;
  explicit FieldInstance(const Object* object);
  FieldInstance(const Object* object, const String& path);
  explicit FieldInstance(const Instance& instance);
  FieldInstance(const Instance& instance, const String& path);

  // On the object itself: field null, list index -1, other members unchanged.
  bool set(const Object* object);
  // set(object), then the walk (an empty path therefore fails).
  bool set(const Object* object, const String& path);
  // On the instance: object is its address when it is an object of the tree, else null;
  // a class instance becomes the generic parent.
  bool set(const Instance& instance);
  // Walks path from the current position. A failed walk leaves the members as far as it
  // had set them; use them only after success.
  bool moveToField(const String& path);

  const Object* getObject() const { return object; }
  const Field* getField() const { return field; }
  const Instance& getInstance() const { return instance; }
  const Instance& getInstanceField() const { return instanceField; }
  const Instance& getParent() const { return parent; }
  const Instance& getGenericParent() const { return genericParent; }
  Integer getListItemIndex() const { return listItemIndex; }
  const Field* getValidableField() const { return validableField; }
  const String& getValidableInstancePath() const { return validableInstancePath; }

  const Object* object = nullptr;
  Instance instance;
  Instance instanceField;
  Instance parent;
  const Field* field = nullptr;
  Integer listItemIndex = -1;
  Instance genericParent;
  const Field* validableField = nullptr;
  String validableInstancePath;

 private:
  bool walk(const String& path, int& validableFrom);
  // The last walk ended in a router, which owns the cursor from there on.
  bool routed = false;
};

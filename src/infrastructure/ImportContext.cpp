#include "infrastructure/ImportContext.h"

#include "system/core/Log.h"

namespace {
// A clashing name gets the copy suffix at most this many times; the last one is used even
// when still taken.
constexpr int maxCopyAppends = 10;
}  // namespace

// The loader gives every decoded object the context's parent and registers it there: the
// context's own registry collects the group that way.
ImportContext::ImportContext() { setParent(&items); }

ImportContext::ImportContext(Object* parent) : finalParent(parent) { setParent(&items); }

ImportContext::~ImportContext() = default;

Name ImportContext::targetOf(const Object* object, bool& local) {
  Name target = finalParent->getName();
  const Name& name = object->getName();
  local = name.getOwnerHost().isEmpty();
  if (!local) return name;
  target.append("/");
  String text = name.getFullName();
  if (!oldTopName.isEmpty() && !newName.isEmpty() && oldTopName != newName) {
    text.replace(oldTopName, newName);
    topNameReplaced = true;
  }
  target.append(text);
  return target;
}

void ImportContext::onAllObjectsDeserialized() {
  if (!finalParent) return;
  List<Object*> collected;
  items.getLock().acquire();
  for (const ObjectsInternal::ObjectLink& entry : items.getItems().getEntries()) {
    Object* object = entry.getTarget();
    if (object) object = object->editAsObject(Object::getClassDescriptor());
    if (object) collected.pushBackItem(object);
  }
  items.getLock().release();
  if (!collected.isEmpty() && oldTopName.isEmpty()) oldTopName = collected[0]->getName().getBaseName();

  for (Object* object : collected) {
    bool local = true;
    Name target = targetOf(object, local);
    Object* existing = finalParent->editObject(target);
    // An object already registered under its target clashes with nothing.
    if (existing && existing != object) {
      if (object->isPlaceHolder()) {
        object->replaceWith(existing);
        continue;
      }
      if (existing->isPlaceHolder()) {
        existing->replaceWith(object);
      } else if (!local && !target.getObjectPath().contains(finalParent->getName().getObjectPath())) {
        // A copy of an object that lives elsewhere: the one already there stands for it.
        object->replaceWith(existing);
        continue;
      } else {
        for (int i = 0; i < maxCopyAppends; ++i) {
          target.append(copyAppendix);
          if (!finalParent->getObject(target)) break;
        }
      }
    }
    // The loader's holding registry is not a parent of the object's own.
    Object* parent = object->getParent();
    if (!parent || parent == &items) object->parent = finalParent;
    object->setName(target);
  }

  items.getLock().acquire();
  items.getItems().clear();
  items.getLock().release();
}

void ImportContext::print() {
  Log::debug("Registered objects:");
  items.getLock().acquire();
  for (const ObjectsInternal::ObjectLink& entry : items.getItems().getEntries()) {
    const Object* object = entry.getTarget();
    if (!object) continue;
    Log::debug("  - %0 %1", object->getName().toString(), String(object->isPlaceHolder() ? " [placeholder]" : ""));
  }
  items.getLock().release();
}
